// The programs' top: the application the viewport makes, without starting its
// interfaces.
#include "app/bootstrap.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/kontext_zorbe_webbase.h"
#include "core/console.h"
#include "framework/pages/start_kontext_n.h"
#include "framework/shell/viewport.h"

namespace {

TEST(Bootstrap, TheViewportsStorageReachesTheDefaultContextAndTheCheckerPages) {
    zorbel::ConsoleCapture banner;
    // The viewport is made from a name and a null second field, and it must own a storage before
    // any application or context is made from it.
    std::unique_ptr<RZAppViewportBase> viewport = RZCreateZorbelViewport({"Zorbel", nullptr});
    ASSERT_NE(viewport->GetStorage(), nullptr);
    RZLyraxApplication* application = viewport->CreateApplication(false);
    // The default context's page context must use the very storage object of the viewport; the
    // pointers are compared, not the contents.
    std::shared_ptr<RZHTMLStartKontextN> einzig =
        zorbel::PageContextOf(application->DefaultContext());
    EXPECT_EQ(einzig->GetStorage(), viewport->GetStorage());

    RZHTMLinHeader request;
    RZHTMLoutHeader response;
    // Forwarding "/" must attach a new child context to the response. That child must be the
    // checker page kind and reach the same storage.
    einzig->ForwardToNewChild(request, response, "/");
    std::shared_ptr<RZHTMLStartKontext> child = response.AttachedContext();
    ASSERT_NE(std::dynamic_pointer_cast<RZHTMLKontextZorbeWEBbase>(child), nullptr);
    EXPECT_EQ(zorbel::PageContextOf(child)->GetStorage(), viewport->GetStorage());
    // The captured console must show the banner that was printed while the viewport and
    // application were built.
    EXPECT_NE(banner.Text().find("Zorbe++ "), std::string::npos);
}

}  // namespace
