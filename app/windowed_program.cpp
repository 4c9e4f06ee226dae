// Body of the windowed programs' main; it stands apart from the app library so
// that only the windowed programs link the X11 window.
#include <exception>
#include <iostream>
#include <memory>

#include "app/bootstrap.h"
#include "core/platform/process.h"
#include "framework/shell/viewport.h"
#include "framework/shell/x_app_add_on.h"

namespace zorbel {

int RunWindowedProgram(const Edition& edition) {
    try {
        RZIgnoreSigpipeOnce();
        std::unique_ptr<RZAppViewportBase> viewport = RZCreateZorbelViewport(edition);
        int code = 0;
        {
            RZLyraxXAppAddOn shell(viewport.get(), edition.name);
            shell.BeforeRun();
            shell.Run();
            shell.AfterRun();
            code = shell.ExitCode();
        }
        viewport.reset();
        return code;
    } catch (const std::exception& e) {
        std::cerr << edition.name << ": " << e.what() << std::endl;
    } catch (...) {
        std::cerr << edition.name << ": start-up failed" << std::endl;
    }
    return 1;
}

}  // namespace zorbel
