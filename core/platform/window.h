// The little windowing the windowed programs need, behind one interface: a
// fixed-size top-level window with a menu bar, a few painted text lines,
// Alt-key accelerators, a modal About box, and its input turned into the
// shell's commands. The X11 form lives in window_x11.cpp (library
// platform_window); the shell owns the window it creates.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorbel {

struct WindowMenuItem {
    std::string caption;
    int command = 0;
};

struct WindowMenu {
    std::string caption;
    std::vector<WindowMenuItem> items;
};

struct WindowText {
    int x = 0;  // in the client area, below the menu bar
    int y = 0;  // base line
    std::string text;
};

struct WindowAccelerator {
    char character = 0;  // typed together with Alt
    int command = 0;
};

struct WindowSpec {
    std::string title;
    std::string className;
    int width = 0;
    int height = 0;
    std::vector<WindowMenu> menus;
    std::vector<WindowText> texts;
    std::vector<WindowAccelerator> accelerators;
};

enum class WindowEventKind { Command, Character, Close };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Close;
    int command = 0;     // Command: the menu item's or accelerator's command
    char character = 0;  // Character: the typed character (without Alt)
};

class PlatformWindow {
  public:
    // Opens the display named by the environment and shows the window; throws
    // RZException when there is no display or the window cannot be made.
    static std::unique_ptr<PlatformWindow> Create(const WindowSpec& spec);

    virtual ~PlatformWindow() = default;

    // Blocks until the user does something the shell acts on. Repainting and
    // opening menus are handled inside.
    virtual WindowEvent NextEvent() = 0;

    // Modal box with a caption, one line of text and a default "OK" button.
    // Returns 1 for OK (click or Return) and 2 for Escape or the close box.
    virtual int ShowAboutBox(const std::string& caption, const std::string& text) = 0;

    // Takes the window off the screen; NextEvent then reports Close.
    virtual void Destroy() = 0;

    // Paints one more line of text, from now on. Safe from any thread, also while
    // NextEvent waits on the main thread: the window repaints at once.
    virtual void AddText(const WindowText& line) = 0;
    // The lines the window paints: those it was made with, then those added.
    virtual std::vector<WindowText> Texts() const = 0;

    // The native window id, for tests that drive the window from outside.
    virtual unsigned long NativeId() const = 0;
    // The About box's native id while it is shown, else 0.
    virtual unsigned long AboutBoxId() const = 0;
};

}  // namespace zorbel
