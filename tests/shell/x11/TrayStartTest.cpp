// The tray application started on a bare X server: no tray to hold its icon,
// and no feature installed behind four of its shortcuts.
#include "platform/core/Defaults.h"
#include "platform/GlobalShortcuts.h"
#include "platform/HotKeys.h"
#include "shell/AppDelegate.h"
#include "shell/NoTrayNotice.h"
#include "shell/StatusItem.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>
#include <gtest/gtest.h>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace pelmar {
namespace {

// Another program on the same display, trying to take keys for itself.
class OtherProgram {
public:
    OtherProgram() : display_(XOpenDisplay(nullptr)) {}
    ~OtherProgram() {
        if (display_)
            XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }

    // XGrabKey of the combination on the root window; true when allowed.
    bool grab(KeySym key, uint16_t modifiers) {
        xcb_connection_t* c = XGetXCBConnection(display_);
        XFlush(display_);
        const auto cookie =
            xcb_grab_key_checked(c, 1, DefaultRootWindow(display_), modifiers, XKeysymToKeycode(display_, key),
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(c, cookie);
        std::free(error);
        return error == nullptr;
    }

private:
    Display* display_;
};

constexpr uint16_t ctrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
constexpr uint16_t superShift = XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT;

TEST(TrayStartX11, WithoutATrayOrUnbuiltFeatures) {
    test::TempHome home;
    Defaults defaults(home / ".config/pelmar/defaults.json");
    ASSERT_TRUE(defaults.set(QStringLiteral("onboardingDone"), true));
    Defaults::install(&defaults);
    // Keys of its own, so that they are given back when the test ends.
    X11HotKeys keys;
    ASSERT_TRUE(keys.isOpen());
    GlobalShortcuts shortcuts(defaults, keys);
    GlobalShortcuts::install(&shortcuts);

    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the test X server has no tray";
    auto delegate = std::make_unique<AppDelegate>();
    delegate->applicationDidFinishLaunching(LaunchRequest::read({"pelmar"}, home.path()));

    // Live annotation, recording and the clipboard optimiser are not
    // installed: their keys stay free for other programs; the capture keys
    // are the program's.
    OtherProgram other;
    ASSERT_TRUE(other.open());
    EXPECT_TRUE(other.grab(XK_7, ctrlShift)) << "live annotation";
    EXPECT_TRUE(other.grab(XK_6, ctrlShift)) << "recording";
    EXPECT_TRUE(other.grab(XK_c, superShift)) << "clipboard optimiser";
    EXPECT_TRUE(other.grab(XK_a, superShift)) << "clipboard optimiser, strong";
    EXPECT_FALSE(other.grab(XK_8, ctrlShift)) << "region capture is held by the program";

    // No tray: the notice says how to reach the program.
    NoTrayNotice* notice = NoTrayNotice::current();
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(test::waitUntil([&] {
        return notice->windowHandle() && notice->windowHandle()->isExposed() && notice->windowOpacity() == 1.0;
    }));
    const QRect area = notice->geometry().adjusted(-40, -40, 16, 16);
    QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(QString::fromStdString((test::outputDir() / "no-tray-notice-x11.png").string()));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(notice->geometry().right(), screen.right() - 16);
    EXPECT_EQ(notice->geometry().bottom(), screen.bottom() - 16);

    delete notice;
    delegate.reset();
    GlobalShortcuts::install(nullptr);
    Defaults::install(nullptr);
}

}  // namespace
}  // namespace pelmar
