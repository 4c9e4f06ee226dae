#include "framework/shell/x_app_add_on.h"

#include "core/platform/window.h"
#include "framework/server/application.h"
#include "framework/shell/viewport.h"

namespace {

// Where the shell's lines go: the program's name and the hint to quit, then the
// addresses to open by hand, one below the other.
constexpr int kTextX = 5;
constexpr int kFirstAddressY = 100;
constexpr int kLineStep = 20;

zorbel::WindowSpec MainWindowSpec(const std::string& name) {
    zorbel::WindowSpec spec;
    spec.title = name;
    spec.className = "XZORBEL";
    spec.width = 300;
    spec.height = 400;
    spec.menus = {{"Datei", {{"Beenden", kRZCommandQuit}}},
                  {"Hilfe", {{"Info...", kRZCommandAbout}}}};
    spec.texts = {{kTextX, 20, name}, {kTextX, 60, "press 'q' to quit"}};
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

void RZLyraxXAppAddOn::ShowOpenByHand(const std::string& address) {
    const int y = kFirstAddressY + addressesShown.fetch_add(1) * kLineStep;
    window->AddText({kTextX, y, "please, open document at " + address});
}

void RZLyraxXAppAddOn::Run() {
    viewport->Run(true);
    RZLyraxApplication* application = viewport->GetApplication();
    // Stopped before the window can go, on every way out of the loop.
    struct Listening {
        RZLyraxApplication* application;
        ~Listening() {
            if (application) application->OnDocumentNotOpened({});
        }
    } listening{application};
    if (application)
        application->OnDocumentNotOpened(
            [this](const std::string& address) { ShowOpenByHand(address); });
    while (!done) ProcessEvents();
    viewport->Stop();
}

void RZLyraxXAppAddOn::AfterRun() {}

int RZLyraxXAppAddOn::ExitCode() { return exitCode; }
