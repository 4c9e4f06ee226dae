// The windowed shell on a real X server (the suite runs under Xvfb): a second
// connection plays the user, sending keys, clicks and the close request to the
// shell's window while the shell's event loop runs on the main thread.
#include "framework/shell/x_app_add_on.h"

// gtest before Xlib: Xlib defines macros (None, Bool) that gtest's names clash with.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// clang-format on

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/window.h"

namespace {

using namespace std::chrono_literals;

// The user's side: its own display connection, so it never touches the shell's.
class User {
  public:
    User() : display(XOpenDisplay(nullptr)) {}
    ~User() {
        if (display) XCloseDisplay(display);
    }
    bool Ok() const { return display != nullptr; }

    void Key(unsigned long window, KeySym sym, unsigned int state = 0) {
        XEvent event{};
        event.xkey.type = KeyPress;
        event.xkey.display = display;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(display);
        event.xkey.state = state;
        event.xkey.keycode = XKeysymToKeycode(display, sym);
        event.xkey.same_screen = True;
        XSendEvent(display, window, True, KeyPressMask, &event);
        XFlush(display);
    }

    void Click(unsigned long window, int x, int y) {
        XEvent event{};
        event.xbutton.type = ButtonPress;
        event.xbutton.display = display;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow(display);
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        XSendEvent(display, window, True, ButtonPressMask, &event);
        XFlush(display);
    }

    void Close(unsigned long window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }

    std::string Title(unsigned long window) {
        char* name = nullptr;
        std::string title;
        if (XFetchName(display, window, &name) && name) title = name;
        if (name) XFree(name);
        return title;
    }

    std::string ClassName(unsigned long window) {
        XClassHint hint{};
        std::string cls;
        if (XGetClassHint(display, window, &hint)) {
            cls = hint.res_class ? hint.res_class : "";
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        return cls;
    }

    void Size(unsigned long window, unsigned& width, unsigned& height) {
        Window root;
        int x, y;
        unsigned border, depth;
        XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth);
    }

    bool Viewable(unsigned long window) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display, window, &attributes) &&
               attributes.map_state == IsViewable;
    }

    // Which pixels of the drawable's area are black (a window must be viewable).
    std::vector<bool> BlackPixels(unsigned long drawable, int x, int y, unsigned width,
                                  unsigned height) {
        std::vector<bool> black;
        XImage* image = XGetImage(display, drawable, x, y, width, height, AllPlanes, ZPixmap);
        if (!image) return black;
        const unsigned long blackPixel = BlackPixel(display, DefaultScreen(display));
        for (unsigned row = 0; row < height; ++row)
            for (unsigned column = 0; column < width; ++column)
                black.push_back(XGetPixel(image, static_cast<int>(column), static_cast<int>(row)) ==
                                blackPixel);
        XDestroyImage(image);
        return black;
    }

    // The black pixels of a band width x height with the text drawn at (x,
    // baseline) in the window's font, black on white: what the window must show.
    std::vector<bool> TextAsDrawn(const std::string& text, int x, int baseline, unsigned width,
                                  unsigned height) {
        const int screen = DefaultScreen(display);
        Pixmap band = XCreatePixmap(display, DefaultRootWindow(display), width, height,
                                    static_cast<unsigned>(DefaultDepth(display, screen)));
        GC gc = XCreateGC(display, band, 0, nullptr);
        XFontStruct* font = XLoadQueryFont(display, "fixed");
        if (font) XSetFont(display, gc, font->fid);
        XSetForeground(display, gc, WhitePixel(display, screen));
        XFillRectangle(display, band, gc, 0, 0, width, height);
        XSetForeground(display, gc, BlackPixel(display, screen));
        XDrawString(display, band, gc, x, baseline, text.data(), static_cast<int>(text.size()));
        std::vector<bool> black = BlackPixels(band, 0, 0, width, height);
        if (font) XFreeFont(display, font);
        XFreeGC(display, gc);
        XFreePixmap(display, band);
        return black;
    }

    Display* display;
};

// Runs the shell's loop on this thread while `drive` plays the user on another;
// fails instead of hanging when the loop does not end within a few seconds.
template <typename Drive>
bool RunLoop(RZLyraxXAppAddOn& shell, Drive drive,
             std::chrono::steady_clock::time_point* loopEnded = nullptr) {
    auto driver = std::async(std::launch::async, drive);
    bool ended = shell.ProcessEvents();
    if (loopEnded) *loopEnded = std::chrono::steady_clock::now();
    driver.get();
    return ended && shell.Done();
}

// Waits (bounded) until the About box of the shell is up, and returns its id.
unsigned long WaitForAboutBox(RZLyraxXAppAddOn& shell) {
    for (int i = 0; i < 300 && shell.Window().AboutBoxId() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    return shell.Window().AboutBoxId();
}

}  // namespace

TEST(XShell, WindowHasItsTitleClassAndFixedSize) {
    User user;
    ASSERT_TRUE(user.Ok()) << "no X display; run under xvfb-run";
    RZLyraxXAppAddOn shell(nullptr, "XZorbel");
    unsigned long id = shell.Window().NativeId();
    EXPECT_EQ(user.Title(id), "XZorbel");
    EXPECT_EQ(user.ClassName(id), "XZORBEL");
    unsigned width = 0, height = 0;
    user.Size(id, width, height);
    EXPECT_EQ(width, 300u);
    EXPECT_EQ(height, 400u);
}

TEST(XShell, WaysToQuitEndTheLoopWithCodeZero) {
    User user;
    ASSERT_TRUE(user.Ok());
    struct Case {
        const char* what;
        void (*act)(User&, unsigned long);
    } cases[] = {
        {"key q", [](User& u, unsigned long w) { u.Key(w, XK_Q | 0x20); }},
        {"close box", [](User& u, unsigned long w) { u.Close(w); }},
        // "Datei" opens at the left of the menu bar, "Beenden" is its first item.
        {"menu Datei/Beenden",
         [](User& u, unsigned long w) {
             u.Click(w, 10, 10);
             u.Click(w, 10, 30);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RZLyraxXAppAddOn shell(nullptr, "XZorbel");
        unsigned long id = shell.Window().NativeId();
        EXPECT_TRUE(RunLoop(shell, [&] { c.act(user, id); }));
        EXPECT_EQ(shell.ExitCode(), 0);
    }
}

TEST(XShell, CapitalQDoesNotQuitButLowerQDoes) {
    User user;
    ASSERT_TRUE(user.Ok());
    RZLyraxXAppAddOn shell(nullptr, "Zorbel");
    unsigned long id = shell.Window().NativeId();
    std::chrono::steady_clock::time_point lowerSent, loopEnded;
    EXPECT_TRUE(RunLoop(
        shell,
        [&] {
            user.Key(id, XK_Q, ShiftMask);
            std::this_thread::sleep_for(200ms);
            lowerSent = std::chrono::steady_clock::now();
            user.Key(id, XK_q);
        },
        &loopEnded));
    // Had 'Q' quit, the loop would have ended before 'q' was sent.
    EXPECT_GE(loopEnded, lowerSent);
}

TEST(XShell, AboutBoxOpensByAcceleratorsAndMenuAndClosesByEscapeOkAndCloseBox) {
    User user;
    ASSERT_TRUE(user.Ok());
    RZLyraxXAppAddOn shell(nullptr, "XZorbel_ssl");
    unsigned long id = shell.Window().NativeId();
    std::string aboutTitle;
    EXPECT_TRUE(RunLoop(shell, [&] {
        user.Key(id, XK_question, Mod1Mask | ShiftMask);
        unsigned long box = WaitForAboutBox(shell);
        ASSERT_NE(box, 0u);
        aboutTitle = user.Title(box);
        user.Key(box, XK_Escape);
        for (int i = 0; i < 300 && shell.Window().AboutBoxId() != 0; ++i)
            std::this_thread::sleep_for(10ms);

        user.Key(id, XK_slash, Mod1Mask);
        box = WaitForAboutBox(shell);
        ASSERT_NE(box, 0u);
        user.Click(box, 200, 70);  // the OK button
        for (int i = 0; i < 300 && shell.Window().AboutBoxId() != 0; ++i)
            std::this_thread::sleep_for(10ms);

        // "Hilfe" stands right of "Datei"; "Info..." is its first item.
        user.Click(id, 60, 10);
        user.Click(id, 60, 30);
        box = WaitForAboutBox(shell);
        ASSERT_NE(box, 0u);
        user.Close(box);
        for (int i = 0; i < 300 && shell.Window().AboutBoxId() != 0; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(shell.Window().AboutBoxId(), 0u);
        user.Key(id, XK_q);
    }));
    EXPECT_EQ(aboutTitle, "Info about XZorbel_ssl");
}

TEST(XShell, NoDisplayIsRefusedWithAClearMessage) {
    std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    try {
        RZLyraxXAppAddOn shell(nullptr, "XZorbel");
        ADD_FAILURE() << "a window without a display";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("can't initialise instance"), std::string::npos);
    }
    setenv("DISPLAY", saved.c_str(), 1);
}

TEST(XShell, AnAddressToOpenByHandIsDrawnBelowTheTwoTexts) {
    User user;
    ASSERT_TRUE(user.Ok());
    RZLyraxXAppAddOn shell(nullptr, "XZorbel_ssl");
    unsigned long id = shell.Window().NativeId();
    const std::string lines[] = {"please, open document at http://127.0.0.1:65535",
                                 "please, open document at https://127.0.0.1:8001"};
    // Each line's band of the client area: base lines at 120 and 140, the menu
    // bar's 20 pixels included, the font's ascent and descent within it.
    constexpr unsigned kWidth = 300, kHeight = 18;
    const int bandTops[] = {106, 126};
    constexpr int kBaseline = 14;
    std::vector<bool> before[2], expected[2], shown[2];
    EXPECT_TRUE(RunLoop(shell, [&] {
        // Painted once mapped; the bands stay empty until an address comes.
        for (int i = 0; i < 300 && !user.Viewable(id); ++i) std::this_thread::sleep_for(10ms);
        if (!user.Viewable(id)) {
            ADD_FAILURE() << "the window was never mapped";
            user.Key(id, XK_q);
            return;
        }
        for (int i = 0; i < 300 && user.BlackPixels(id, 0, 0, kWidth, 40) ==
                                       std::vector<bool>(kWidth * 40, false);
             ++i)
            std::this_thread::sleep_for(10ms);
        for (int k = 0; k < 2; ++k) {
            before[k] = user.BlackPixels(id, 0, bandTops[k], kWidth, kHeight);
            expected[k] = user.TextAsDrawn(lines[k], 5, kBaseline, kWidth, kHeight);
        }
        shell.ShowOpenByHand("http://127.0.0.1:65535");
        shell.ShowOpenByHand("https://127.0.0.1:8001");
        for (int i = 0; i < 300; ++i) {
            for (int k = 0; k < 2; ++k)
                shown[k] = user.BlackPixels(id, 0, bandTops[k], kWidth, kHeight);
            if (shown[0] == expected[0] && shown[1] == expected[1]) break;
            std::this_thread::sleep_for(10ms);
        }
        user.Key(id, XK_q);
    }));
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(lines[k]);
        EXPECT_EQ(before[k], std::vector<bool>(kWidth * kHeight, false));
        EXPECT_NE(expected[k], before[k]);
        EXPECT_EQ(shown[k], expected[k]);
    }
    std::vector<zorbel::WindowText> texts = shell.Window().Texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2].text, lines[0]);
    EXPECT_EQ(texts[2].y, 100);
    EXPECT_EQ(texts[3].text, lines[1]);
    EXPECT_EQ(texts[3].y, 120);
}
