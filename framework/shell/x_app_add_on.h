// The windowed shell: a small fixed-size window with the program's name, the
// menus "Datei" -> "Beenden" and "Hilfe" -> "Info...", Alt+"?" and Alt+"/" for
// the About box, and the key 'q' to quit. It runs the viewport, then keeps the
// main thread in the window's event loop until the user quits.
#pragma once

#include <memory>
#include <string>

class RZAppViewportBase;
namespace zorbel {
class PlatformWindow;
}

inline constexpr int kRZCommandAbout = 104;
inline constexpr int kRZCommandQuit = 105;

class RZLyraxXAppAddOn {
  public:
    // Shows the window; throws RZException "can't initialise instance" when it
    // cannot (no display among the reasons).
    RZLyraxXAppAddOn(RZAppViewportBase* viewport, const std::string& programName);
    virtual ~RZLyraxXAppAddOn();

    virtual bool ProcessEvents();
    virtual void BeforeRun();
    virtual void Run();
    virtual void AfterRun();
    virtual int ExitCode();

    zorbel::PlatformWindow& Window() { return *window; }
    bool Done() const { return done; }

  private:
    RZAppViewportBase* viewport;
    std::string programName;
    std::unique_ptr<zorbel::PlatformWindow> window;
    bool done = false;
    int exitCode = 0;
};
