// Body of the windowed programs' main; it stands apart from the app library so
// that only the windowed programs link the X11 window.
#include "app/bootstrap.h"
#include "framework/shell/viewport.h"
#include "framework/shell/x_app_add_on.h"

namespace zorbel {

int RunWindowedProgram(const Edition& edition) {
    return RunProgram(edition, [&edition](RZAppViewportBase* viewport) {
        RZLyraxXAppAddOn shell(viewport, edition.name);
        shell.BeforeRun();
        shell.Run();
        shell.AfterRun();
        return shell.ExitCode();
    });
}

}  // namespace zorbel
