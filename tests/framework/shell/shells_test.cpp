/*
 * Checks the console shell add-on and the viewport. The shell reads whitespace-separated words
 * from a given stream until one equals "quit" or the input ends. The viewport runs its storage
 * initializer once when it is built and makes the application on Run. Each shell case reads back
 * what is left in the stream, which shows exactly where the loop stopped.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/exception.h"
#include "framework/server/application.h"
#include "framework/shell/cl_app_add_on.h"
#include "framework/shell/viewport.h"

TEST(ConsoleShell, StopsAtTheWordQuitOrTheEndOfInput) {
    // The leftovers show that leading blanks are skipped and that reading stops right after the
    // word "quit", so the blank and the words after it stay unread.
    struct {
        const char* input;
        const char* leftUnread;  // what the loop did not consume
    } cases[] = {
        {"quit", ""},
        {"a b quit c d", " c d"},
        {"  \n\tquit\n", "\n"},
        {"Quit quitx xquit", ""},  // none is the word: the end of input stops it
        {"", ""},                  // started without input: stops at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream input(c.input);
        RZLyraxCLAppAddOn shell(nullptr, input);
        EXPECT_TRUE(shell.ProcessEvents());
        EXPECT_TRUE(shell.Done());
        // Hitting the end of input sets the stream's eof and fail bits; without clear() the read
        // of the rest would return nothing.
        input.clear();
        std::string rest((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rest, c.leftUnread);
    }
}

namespace {

// Creator given to the viewport. It ignores both arguments and builds an application with no
// interfaces, a default factory and no settings.
std::unique_ptr<RZLyraxApplication> NoInterfaces(RZAppViewportBase*, bool) {
    return std::make_unique<RZLyraxApplication>(std::vector<RZLyraxInterfaceDescriptor>{},
                                                RZKontextFactory{},
                                                std::map<std::string, std::string>{});
}

}  // namespace

TEST(Viewport, RunMakesTheApplicationOnceAndTheConsoleShellStopsIt) {
    int initialized = 0;
    RZAppViewportBase viewport(NoInterfaces, [&](RZPersistentAppStorage&) { ++initialized; });
    EXPECT_EQ(initialized, 1);
    ASSERT_NE(viewport.GetStorage(), nullptr);

    std::istringstream input("quit");
    RZLyraxCLAppAddOn shell(&viewport, input);
    // Run makes the application through the viewport and then loops over the input, which stops at
    // once on "quit".
    shell.Run();
    ASSERT_NE(viewport.GetApplication(), nullptr);
    // A second run would make a second application beside the first.
    EXPECT_THROW(viewport.Run(false), RZException);
}

TEST(Viewport, ACreatorWithoutApplicationIsRefused) {
    RZAppViewportBase viewport([](RZAppViewportBase*, bool) { return nullptr; }, nullptr);
    try {
        viewport.Run(false);
        FAIL() << "ran without an application";
    } catch (const RZException& e) {
        EXPECT_STREQ(e.what(), "Can't create the app.");
    }
}
