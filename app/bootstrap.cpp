#include "app/bootstrap.h"

#include <exception>
#include <map>
#include <vector>

#include "app/kontext_zorbe_webbase.h"
#include "app/limits.h"
#include "core/console.h"
#include "core/platform/memory.h"
#include "core/platform/process.h"
#include "core/url.h"
#include "framework/pages/start_kontext_n.h"
#include "framework/server/application.h"
#include "framework/shell/cl_app_add_on.h"
#include "framework/shell/viewport.h"

std::string RZReleaseNumber() { return "63"; }

std::unique_ptr<RZHTMLStartKontext> RZCreateZorbeKontext(RZHTMLStartKontext* parent,
                                                         RZLyraxApplication* application) {
    return std::make_unique<RZHTMLKontextZorbeWEBbase>(application, 1, "zorbel",
                                                       zorbel::PageContextOf(parent)->GetSettings(),
                                                       nullptr, "zorbelserver");
}

std::unique_ptr<RZLyraxApplication> RZCreateZorbelApplication(RZAppViewportBase* viewport,
                                                              bool /*windowed*/,
                                                              zorbel::HttpsSetup https) {
    zorbel::Print("Zorbe++ ", kRZZorbelVersion, " based on LyraxFrame ", kRZLyraxFrameVersion,
                  " release#: ", RZReleaseNumber(), "\n");
    std::vector<RZLyraxInterfaceDescriptor> interfaces;
    interfaces.emplace_back("127.0.0.1", 0, RZ_PROTOCOL_HTTP);
    std::map<std::int32_t, zorbel::InterfaceDeviceMaker> deviceMakers;
    // A null setup leaves HTTP alone. The setup fills both containers before they are moved into
    // the application.
    if (https) https(interfaces, deviceMakers);
    // The viewport owns the storage; the default context answers from it and
    // hands it to the checker pages it makes.
    auto application = std::make_unique<RZLyraxApplication>(
        std::move(interfaces), RZCreateZorbeKontext, std::map<std::string, std::string>{},
        zorbel::DefaultContextWithStorage(viewport->GetStorage()), std::move(deviceMakers));
    // The server finds an upload's room on its head, by the check's figure.
    zorbel::ContextLimits limits = application->GetContextLimits();
    // Only this field changes; the other limits keep the application's defaults. It uses the same
    // factor as the check's reservation and memory give-back, so those amounts agree.
    limits.checkPeakPerBodyByte = kRZCheckPeakBytesPerDocumentByte;
    application->SetContextLimits(limits);
    return application;
}

std::unique_ptr<RZAppViewportBase> RZCreateZorbelViewport(const zorbel::Edition& edition) {
    zorbel::HttpsSetup https = edition.https;
    return std::make_unique<RZAppViewportBase>(
        [https](RZAppViewportBase* viewport, bool windowed) {
            return RZCreateZorbelApplication(viewport, windowed, https);
        },
        [](RZPersistentAppStorage&) {});
}

namespace zorbel {

int RunProgram(const Edition& edition, const std::function<int(RZAppViewportBase*)>& shell) {
    try {
        IgnoreSigpipeOnce();
        (void)KeepArenasWarm();
        std::unique_ptr<RZAppViewportBase> viewport = RZCreateZorbelViewport(edition);
        const int code = shell(viewport.get());
        // The reset happens inside the try, so a throw during server shutdown is still reported
        // and gives 1.
        viewport.reset();  // shuts the server down
        return code;
    } catch (const std::exception& e) {
        zorbel::PrintError(edition.name, ": ", zorbel::EscapeControlBytes(e.what()), "\n");
    } catch (...) {
        zorbel::PrintError(edition.name, ": start-up failed\n");
    }
    return 1;
}

int RunConsoleProgram(const Edition& edition) {
    // The console shell always returns 0. A throw from Run reaches RunProgram's handlers instead.
    return RunProgram(edition, [](RZAppViewportBase* viewport) {
        RZLyraxCLAppAddOn shell(viewport);
        shell.BeforeRun();
        shell.Run();
        shell.AfterRun();
        return 0;
    });
}

}  // namespace zorbel
