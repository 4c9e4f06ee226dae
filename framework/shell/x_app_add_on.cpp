#include "framework/shell/x_app_add_on.h"

#include "core/platform/window.h"
#include "framework/shell/viewport.h"

namespace {

zorbel::WindowSpec MainWindowSpec(const std::string& name) {
    zorbel::WindowSpec spec;
    spec.title = name;
    spec.className = "XZORBEL";
    spec.width = 300;
    spec.height = 400;
    spec.menus = {{"Datei", {{"Beenden", kRZCommandQuit}}},
                  {"Hilfe", {{"Info...", kRZCommandAbout}}}};
    spec.texts = {{5, 20, name}, {5, 60, "press 'q' to quit"}};
    spec.accelerators = {{'?', kRZCommandAbout}, {'/', kRZCommandAbout}};
    return spec;
}

}  // namespace

RZLyraxXAppAddOn::RZLyraxXAppAddOn(RZAppViewportBase* viewport_, const std::string& name)
    : viewport(viewport_),
      programName(name),
      window(zorbel::PlatformWindow::Create(MainWindowSpec(name))) {}

RZLyraxXAppAddOn::~RZLyraxXAppAddOn() = default;

bool RZLyraxXAppAddOn::ProcessEvents() {
    for (;;) {
        zorbel::WindowEvent event = window->NextEvent();
        if (event.kind == zorbel::WindowEventKind::Close) break;
        // Only the lower-case 'q' quits; the window stays until the shell ends.
        if (event.kind == zorbel::WindowEventKind::Character && event.character == 'q') break;
        if (event.kind != zorbel::WindowEventKind::Command) continue;
        if (event.command == kRZCommandAbout)
            window->ShowAboutBox("Info about " + programName, programName + ", Version 0.967.0");
        if (event.command == kRZCommandQuit) window->Destroy();
    }
    exitCode = 0;
    done = true;
    return true;
}

void RZLyraxXAppAddOn::BeforeRun() {}

void RZLyraxXAppAddOn::Run() {
    viewport->Run(true);
    while (!done) ProcessEvents();
    viewport->Stop();
}

void RZLyraxXAppAddOn::AfterRun() {}

int RZLyraxXAppAddOn::ExitCode() { return exitCode; }
