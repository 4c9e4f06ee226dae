// X11 form of the platform window: plain Xlib, core fonts, no toolkit. The
// menu bar is painted inside the window (X has none of its own); a dropdown is
// painted below its title while it is open. The About box is a second window,
// transient for the first, with its own small event loop while it is shown.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/platform/window.h"

namespace zorbel {
namespace {

// Layout in pixels: the menu bar strip across the top, the padding added to each menu title's text
// width, and the size of one dropdown row. When painted, WindowText y values are moved down by
// kMenuBarHeight.
constexpr int kMenuBarHeight = 20;
constexpr int kMenuTitleGap = 16;
constexpr int kMenuItemHeight = 20;
constexpr int kMenuItemWidth = 110;
constexpr int kAboutWidth = 255;  // 170 x 62 dialog units at the usual 1.5 px a unit
constexpr int kAboutHeight = 100;
// The OK button's rectangle in the About box's own coordinates. The same Rect is used to paint the
// button and to test clicks, so a click counts exactly where the frame is drawn.
constexpr int kOkX = 170, kOkY = 62, kOkWidth = 75, kOkHeight = 22;

// Half-open rectangle: the left and top edges are inside, the right and bottom edges are not. For
// x 0 and width 40, px 39 is inside and px 40 belongs to the next menu title.
struct Rect {
    int x, y, width, height;
    bool Holds(int px, int py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

// Holds one Xlib connection, used only by the thread in NextEvent or ShowAboutBox. Other threads
// reach that thread through AddText's own short connection. The open dropdown and the window's
// liveness are kept here, beside a locked copy of the painted lines.
class X11Window final : public PlatformWindow {
  public:
    // XOpenDisplay(nullptr) takes the display from the environment. The connection is closed again
    // if the window cannot be made. If the "fixed" font fails to load, font stays null, the GC
    // keeps its default font and TextWidth estimates widths.
    explicit X11Window(const WindowSpec& windowSpec) : spec(windowSpec), texts(windowSpec.texts) {
        display = XOpenDisplay(nullptr);
        if (!display) throw RZException("can't initialise instance (no X display)", 170, "src");
        // Kept so that AddText can open a connection of its own to the same display.
        displayName = DisplayString(display);
        int screen = DefaultScreen(display);
        black = BlackPixel(display, screen);
        white = WhitePixel(display, screen);
        font = XLoadQueryFont(display, "fixed");
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                     static_cast<unsigned>(spec.width),
                                     static_cast<unsigned>(spec.height), 1, black, white);
        if (!window) {
            XCloseDisplay(display);
            throw RZException("can't initialise instance", 170, "src");
        }
        SetTitleAndClass(window, spec.title);
        // Fixed size: the window has no sizing border.
        XSizeHints* hints = XAllocSizeHints();
        hints->flags = PPosition | PMinSize | PMaxSize;
        hints->min_width = hints->max_width = spec.width;
        hints->min_height = hints->max_height = spec.height;
        XSetWMNormalHints(display, window, hints);
        XFree(hints);
        // With WM_DELETE_WINDOW registered, the close box arrives as a ClientMessage, which
        // NextEvent turns into Close.
        deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display, window, &deleteAtom, 1);
        // StructureNotifyMask brings DestroyNotify, which is how NextEvent learns that the window
        // is gone.
        XSelectInput(display, window,
                     ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask);
        gc = XCreateGC(display, window, 0, nullptr);
        if (font) XSetFont(display, gc, font->fid);
        // The flush sends the map request now. The first Expose then starts the first Paint inside
        // NextEvent.
        XMapWindow(display, window);
        XFlush(display);
    }

    // The window is not destroyed a second time if Destroy already took it down. The display is
    // closed last because every other handle belongs to it.
    ~X11Window() override {
        if (gc) XFreeGC(display, gc);
        if (font) XFreeFont(display, font);
        if (window && !destroyed) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    // Reads events from the shared connection and returns only for a command, a character or a
    // close. Events for other windows are dropped. An exposure that arrives in several rectangles
    // is painted once, on the last one, whose count is 0.
    WindowEvent NextEvent() override {
        for (;;) {
            // After Destroy this returns Close at once instead of waiting on a window that sends
            // nothing more.
            if (destroyed) return {WindowEventKind::Close, 0, 0};
            XEvent event;
            XNextEvent(display, &event);
            if (event.xany.window != window) continue;
            switch (event.type) {
                case Expose:
                    if (event.xexpose.count == 0) Paint();
                    break;
                case ClientMessage:
                    if (static_cast<Atom>(event.xclient.data.l[0]) == deleteAtom)
                        return {WindowEventKind::Close, 0, 0};
                    break;
                case DestroyNotify:
                    // Marks the window gone, so that Destroy and the destructor leave its id
                    // alone.
                    destroyed = true;
                    return {WindowEventKind::Close, 0, 0};
                case KeyPress: {
                    WindowEvent result;
                    if (TranslateKey(event.xkey, result)) return result;
                    break;
                }
                case ButtonPress: {
                    // Click returns 0 when it only opened or closed a dropdown, and then the loop
                    // keeps waiting.
                    int command = Click(event.xbutton.x, event.xbutton.y);
                    if (command != 0) return {WindowEventKind::Command, command, 0};
                    break;
                }
                default:
                    break;
            }
        }
    }

    // Makes a second top-level window, transient for the main one, and runs its own loop on the
    // same connection until result is set. While it runs, the main window's events are discarded,
    // apart from exposures, so clicks and keys there are lost. aboutId publishes the box's id for
    // other threads while it is shown.
    int ShowAboutBox(const std::string& caption, const std::string& text) override {
        int screen = DefaultScreen(display);
        Window box = XCreateSimpleWindow(display, RootWindow(display, screen), 40, 40, kAboutWidth,
                                         kAboutHeight, 1, black, white);
        SetTitleAndClass(box, caption);
        XSetTransientForHint(display, box, window);
        XSizeHints* hints = XAllocSizeHints();
        hints->flags = PMinSize | PMaxSize;
        hints->min_width = hints->max_width = kAboutWidth;
        hints->min_height = hints->max_height = kAboutHeight;
        XSetWMNormalHints(display, box, hints);
        XFree(hints);
        // Uses the main window's delete atom, so the box's close box also arrives as a
        // ClientMessage carrying it, which gives result 2.
        XSetWMProtocols(display, box, &deleteAtom, 1);
        XSelectInput(display, box, ExposureMask | KeyPressMask | ButtonPressMask);
        XMapRaised(display, box);
        XFlush(display);
        aboutId.store(box);

        const Rect ok{kOkX, kOkY, kOkWidth, kOkHeight};
        int result = 0;
        // result stays 0 until a handler below sets 1 for OK or 2 for cancel.
        while (result == 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.xany.window == window) {
                // The owner stays disabled while the box is up; it only repaints.
                if (event.type == Expose && event.xexpose.count == 0) Paint();
                continue;
            }
            if (event.xany.window != box) continue;
            switch (event.type) {
                case Expose:
                    if (event.xexpose.count == 0) {
                        XClearWindow(display, box);
                        DrawText(box, 63, 28, text);
                        XDrawRectangle(display, box, gc, ok.x, ok.y, ok.width, ok.height);
                        // The default button carries a second frame.
                        XDrawRectangle(display, box, gc, ok.x + 2, ok.y + 2, ok.width - 4,
                                       ok.height - 4);
                        DrawText(box, ok.x + 30, ok.y + 15, "OK");
                    }
                    break;
                case ClientMessage:
                    if (static_cast<Atom>(event.xclient.data.l[0]) == deleteAtom) result = 2;
                    break;
                case KeyPress: {
                    // Index 0 gives the unshifted keysym, so modifiers do not change which key
                    // matches. Return, keypad Enter and space all confirm.
                    KeySym key = XLookupKeysym(&event.xkey, 0);
                    if (key == XK_Escape) result = 2;
                    if (key == XK_Return || key == XK_KP_Enter || key == XK_space) result = 1;
                    break;
                }
                case ButtonPress:
                    if (ok.Holds(event.xbutton.x, event.xbutton.y)) result = 1;
                    break;
                default:
                    break;
            }
        }
        // Cleared before the box is destroyed, so AboutBoxId never returns the id of a box already
        // taken down.
        aboutId.store(0);
        XDestroyWindow(display, box);
        XFlush(display);
        return result;
    }

    void Destroy() override {
        // Under the text lock, so that no AddText sends to a window that is gone
        // (an X error ends the program).
        std::lock_guard<std::mutex> guard(textLock);
        // A second call does nothing, because the window id is no longer valid.
        if (destroyed) return;
        XDestroyWindow(display, window);
        XFlush(display);
        destroyed = true;
    }

    void AddText(const WindowText& line) override {
        std::lock_guard<std::mutex> guard(textLock);
        // The line is recorded before the destroyed check, so Texts includes it even when nothing
        // is painted any more.
        texts.push_back(line);
        if (destroyed) return;
        // The display connection belongs to the thread in NextEvent, and Xlib is
        // not told of threads; a connection of this call's own asks that thread
        // to repaint, as an exposure of the whole window.
        Display* own = XOpenDisplay(displayName.c_str());
        // If the extra connection cannot be opened, the line is still kept and shows at the
        // window's next repaint.
        if (!own) return;
        XEvent event{};
        event.xexpose.type = Expose;
        event.xexpose.window = window;
        event.xexpose.width = spec.width;
        event.xexpose.height = spec.height;
        // The event is zero-initialised, so its count is 0 and NextEvent repaints at once. The
        // event goes to the clients that selected exposures on the window, which means the main
        // connection.
        XSendEvent(own, window, False, ExposureMask, &event);
        XFlush(own);
        XCloseDisplay(own);
    }

    std::vector<WindowText> Texts() const override {
        std::lock_guard<std::mutex> guard(textLock);
        // Returns a copy under the lock, so Paint walks a snapshot while other threads append.
        return texts;
    }

    unsigned long NativeId() const override { return window; }
    unsigned long AboutBoxId() const override { return aboutId.load(); }

  private:
    // Sets both WM_NAME and the UTF-8 _NET_WM_NAME, so window managers that read either one show
    // the title. The class hint always takes the main spec's title and class name, for the About
    // box as well. Local copies are made because the hint's fields are non-const char pointers.
    void SetTitleAndClass(Window target, const std::string& title) {
        XStoreName(display, target, title.c_str());
        Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
        XChangeProperty(display, target, netName, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        XClassHint* hint = XAllocClassHint();
        std::string name = spec.title;
        std::string cls = spec.className;
        hint->res_name = name.data();
        hint->res_class = cls.data();
        XSetClassHint(display, target, hint);
        XFree(hint);
    }

    void DrawText(Window target, int x, int y, const std::string& text) {
        XDrawString(display, target, gc, x, y, text.data(), static_cast<int>(text.size()));
    }

    int TextWidth(const std::string& text) const {
        // Without a font, each byte counts as 6 pixels, so "File" is 24 pixels wide.
        if (!font) return static_cast<int>(text.size()) * 6;
        return XTextWidth(font, text.data(), static_cast<int>(text.size()));
    }

    // Titles run left to right, each as wide as its text plus kMenuTitleGap. With the fallback
    // widths, titles "File" and "Help" give title 0 at x 0, width 40, and title 1 at x 40, width
    // 40. index must be below spec.menus.size().
    Rect TitleRect(std::size_t index) const {
        int x = 0;
        for (std::size_t i = 0; i < index; ++i)
            x += TextWidth(spec.menus[i].caption) + kMenuTitleGap;
        return {x, 0, TextWidth(spec.menus[index].caption) + kMenuTitleGap, kMenuBarHeight};
    }

    // Items hang under their menu's title, one row each below the bar. Item 2 of a menu whose
    // title starts at x 40 covers x 40 to 149 and y 60 to 79.
    Rect ItemRect(std::size_t menu, std::size_t item) const {
        Rect title = TitleRect(menu);
        return {title.x, kMenuBarHeight + static_cast<int>(item) * kMenuItemHeight, kMenuItemWidth,
                kMenuItemHeight};
    }

    // Repaints everything from state: it clears the window, draws the bar's bottom line, centres
    // each title in its padding, and draws the text lines below the bar. Any open dropdown is
    // drawn last, so its rows cover the lines underneath.
    void Paint() {
        XClearWindow(display, window);
        XDrawLine(display, window, gc, 0, kMenuBarHeight - 1, spec.width, kMenuBarHeight - 1);
        for (std::size_t i = 0; i < spec.menus.size(); ++i) {
            Rect title = TitleRect(i);
            DrawText(window, title.x + kMenuTitleGap / 2, 14, spec.menus[i].caption);
        }
        for (const WindowText& line : Texts())
            DrawText(window, line.x, line.y + kMenuBarHeight, line.text);
        if (openMenu >= 0) {
            const WindowMenu& menu = spec.menus[static_cast<std::size_t>(openMenu)];
            for (std::size_t j = 0; j < menu.items.size(); ++j) {
                Rect r = ItemRect(static_cast<std::size_t>(openMenu), j);
                // The fill needs the background colour. The foreground is set back to black
                // afterwards because the frame, the item text and all later drawing share this GC.
                XSetForeground(display, gc, white);
                XFillRectangle(display, window, gc, r.x, r.y, static_cast<unsigned>(r.width),
                               static_cast<unsigned>(r.height));
                XSetForeground(display, gc, black);
                XDrawRectangle(display, window, gc, r.x, r.y, static_cast<unsigned>(r.width),
                               static_cast<unsigned>(r.height));
                DrawText(window, r.x + 6, r.y + 14, menu.items[j].caption);
            }
        }
        XFlush(display);
    }

    // A click opens or closes a dropdown, or picks one of its items.
    int Click(int x, int y) {
        // The items of an open dropdown are tested first, because they lie over the client area
        // and not in the bar.
        if (openMenu >= 0) {
            const WindowMenu& menu = spec.menus[static_cast<std::size_t>(openMenu)];
            for (std::size_t j = 0; j < menu.items.size(); ++j) {
                if (ItemRect(static_cast<std::size_t>(openMenu), j).Holds(x, y)) {
                    openMenu = -1;
                    Paint();
                    return menu.items[j].command;
                }
            }
        }
        // Any other click toggles. Clicking the open menu's title closes it, clicking another
        // title opens that menu instead, and a click outside every title (clicked stays -1) closes
        // any open dropdown.
        int clicked = -1;
        for (std::size_t i = 0; i < spec.menus.size(); ++i)
            if (TitleRect(i).Holds(x, y)) clicked = static_cast<int>(i);
        openMenu = (clicked == openMenu) ? -1 : clicked;
        Paint();
        return 0;
    }

    // With Alt held, only a single typed byte that equals an accelerator's character gives a
    // command, and every other Alt key is swallowed. Without Alt, Escape closes an open dropdown
    // and is swallowed. Any other key that yields exactly one byte becomes a Character event, and
    // keys that yield none, such as arrows or Shift, are ignored.
    bool TranslateKey(XKeyEvent& key, WindowEvent& result) {
        char text[8] = {};
        KeySym sym = 0;
        int n = XLookupString(&key, text, sizeof text, &sym, nullptr);
        if (key.state & Mod1Mask) {
            for (const WindowAccelerator& accelerator : spec.accelerators) {
                if (n == 1 && text[0] == accelerator.character) {
                    result = {WindowEventKind::Command, accelerator.command, 0};
                    return true;
                }
            }
            return false;
        }
        if (sym == XK_Escape && openMenu >= 0) {
            openMenu = -1;
            Paint();
            return false;
        }
        if (n == 1) {
            result = {WindowEventKind::Character, 0, text[0]};
            return true;
        }
        return false;
    }

    WindowSpec spec;
    mutable std::mutex textLock;
    std::vector<WindowText> texts;  // guarded by textLock
    std::string displayName;
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    Atom deleteAtom = 0;
    unsigned long black = 0, white = 0;
    // Index into spec.menus of the open dropdown, or -1 for none. It changes only on the event
    // thread.
    int openMenu = -1;
    // Atomic because AddText and outside callers read these fields from other threads.
    std::atomic<bool> destroyed{false};
    std::atomic<unsigned long> aboutId{0};
};

}  // namespace

// Errors thrown by the constructor reach the caller, so Create never returns an empty pointer.
std::unique_ptr<PlatformWindow> PlatformWindow::Create(const WindowSpec& spec) {
    return std::make_unique<X11Window>(spec);
}

}  // namespace zorbel
