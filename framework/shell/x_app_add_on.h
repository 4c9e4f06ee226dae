// The windowed shell: a small fixed-size window with the program's name, the
// menus "Datei" -> "Beenden" and "Hilfe" -> "Info...", Alt+"?" and Alt+"/" for
// the About box, and the key 'q' to quit. It runs the viewport, then keeps the
// main thread in the window's event loop until the user quits; a start page that
// the browser could not be asked to open is named in the window.
#pragma once

#include <atomic>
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

    // Shows "please, open document at " and the address in the window, below the
    // lines before: the program's standard output, where the same line goes, is
    // not seen when it was started from a desktop. Safe from any thread. Run
    // has the application call it for each start page the browser was not
    // asked to open.
    void ShowOpenByHand(const std::string& address);

    zorbel::PlatformWindow& Window() { return *window; }
    bool Done() const { return done; }

  private:
    RZAppViewportBase* viewport;
    std::string programName;
    std::unique_ptr<zorbel::PlatformWindow> window;
    bool done = false;
    int exitCode = 0;
    std::atomic<int> addressesShown{0};
};
