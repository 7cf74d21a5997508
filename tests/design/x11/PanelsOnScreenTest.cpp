#include "design/FloatingPanel.h"
#include "design/Toast.h"
#include "design/core/Typeface.h"
#include "shell/Capture.h"
#include "platform/CaptureExclusion.h"
#include "platform/Screens.h"
#include "platform/WindowHints.h"
#include "support/TestSupport.h"

#include <QFuture>
#include <QGuiApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace pelmar;

namespace {

Display* display() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
}

// Where the X server has the window: root coordinates and size, as xwininfo reads them.
QRect serverGeometry(quintptr id) {
    Display* dpy = display();
    XSync(dpy, False);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(dpy, id, &attributes))
        return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, id, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

bool viewable(quintptr id) {
    Display* dpy = display();
    XSync(dpy, False);
    XWindowAttributes attributes{};
    return XGetWindowAttributes(dpy, id, &attributes) && attributes.map_state == IsViewable;
}

// A full-screen capture of the primary screen, read at one point. It runs off
// the main thread, as the program runs it, so that our own windows beneath an
// unmapped panel can repaint meanwhile.
QColor grabbedAt(QPoint point) {
    const auto screens = Screens::shared().all();
    if (screens.empty())
        return {};
    const ScreenInfo screen = screens.front();
    QFuture<QColor> future = QtConcurrent::run([screen, point] {
        auto image = Capture::fullScreen(screen);
        return image ? image->pixelColor(point - screen.geometry.topLeft()) : QColor();
    });
    test::waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(30));
    return future.result();
}

bool isBackdrop(const QColor& c) { return c.red() > 200 && c.green() < 80; }

}  // namespace

TEST(PanelsOnScreen, FloatingPanelStandsWhereItIsPutWithItsHints) {
    FloatingPanel panel(QSize(240, 90), 14, GlassMaterial::underWindowBackground);
    panel.move(300, 200);
    panel.present(true);
    const quintptr id = panel.winId();
    ASSERT_TRUE(test::waitUntil([&] { return viewable(id); }));
    ASSERT_TRUE(test::waitUntil([&] { return serverGeometry(id) == QRect(300, 200, 240, 90); }))
        << serverGeometry(id).x() << "," << serverGeometry(id).y() << " "
        << serverGeometry(id).width() << "x" << serverGeometry(id).height();

    const QStringList state = WindowHints::netWmState(id);
    for (const char* atom : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                             "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"})
        EXPECT_TRUE(state.contains(QLatin1String(atom))) << atom;
    EXPECT_EQ(WindowHints::desktop(id), 0xFFFFFFFFu);

    panel.dismiss();
    ASSERT_TRUE(test::waitUntil([&] { return !viewable(id); }));
}

TEST(PanelsOnScreen, ScreenshotsLeaveOutPanelsKeptOutOfCaptures) {
    // A plain X window with a red background pixel: the server itself paints
    // what a hidden panel uncovers, so no client repaint is raced.
    Display* dpy = display();
    const Window backdrop = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 600, 400, 300, 200, 0,
                                                0, 0xE62828);
    XSetWindowAttributes override{};
    override.override_redirect = True;
    XChangeWindowAttributes(dpy, backdrop, CWOverrideRedirect, &override);
    XMapRaised(dpy, backdrop);
    XSync(dpy, False);
    struct Destroy {
        Display* dpy;
        Window w;
        ~Destroy() { XDestroyWindow(dpy, w); XSync(dpy, False); }
    } destroy{dpy, backdrop};
    ASSERT_TRUE(test::waitUntil([&] { return isBackdrop(grabbedAt(QPoint(750, 500))); }));

    FloatingPanel panel(QSize(200, 120), 14, GlassMaterial::underWindowBackground);
    panel.move(650, 440);
    panel.present(false);
    const quintptr id = panel.winId();
    ASSERT_TRUE(test::waitUntil([&] { return viewable(id); }));
    ASSERT_TRUE(test::waitUntil([&] { return serverGeometry(id) == QRect(650, 440, 200, 120); }));

    // Registered while shown: the grab sees the red window beneath.
    const auto excluded = CaptureExclusion::windows();
    ASSERT_NE(std::find(excluded.begin(), excluded.end(), id), excluded.end());
    const QColor seen = grabbedAt(QPoint(750, 500));
    EXPECT_TRUE(isBackdrop(seen)) << seen.name().toStdString();
    EXPECT_TRUE(viewable(id));  // and the panel is back after the grab

    // Once no longer kept out, the same grab shows the dark glass.
    CaptureExclusion::remove(id);
    ASSERT_TRUE(test::waitUntil([&] { return grabbedAt(QPoint(750, 500)).red() < 120; }));
    // With no compositing manager the panel is cut to its rounded shape, so
    // its corner shows the window beneath rather than black.
    EXPECT_TRUE(test::waitUntil([&] { return isBackdrop(grabbedAt(QPoint(650, 440))); }));
}

TEST(PanelsOnScreen, ToastSettlesSixteenPointsInsideTheWorkAreasCorner) {
    Typeface::registerFonts();
    const auto screens = Screens::shared().all();
    ASSERT_FALSE(screens.empty());
    const QRect work = screens.front().availableGeometry;

    Toast::show("Saved", "Screenshot.png", "arrow.down.to.line", 30);
    QPointer<Toast> toast = Toast::current();
    ASSERT_TRUE(toast);
    const quintptr id = toast->winId();
    const int w = Toast::widthFor("Saved", "Screenshot.png");
    const QRect expected(work.right() + 1 - 16 - w, work.bottom() + 1 - 16 - 32, w, 32);
    ASSERT_TRUE(test::waitUntil([&] { return viewable(id) && serverGeometry(id) == expected; }))
        << serverGeometry(id).x() << "," << serverGeometry(id).y() << " "
        << serverGeometry(id).width() << "x" << serverGeometry(id).height();

    // What the X server shows (Qt's own grab knows nothing of our exclusions).
    ASSERT_TRUE(test::waitUntil([&] { return toast->windowOpacity() == 1.0; }));
    const QPixmap onScreen = QGuiApplication::primaryScreen()->grabWindow(
        0, expected.x() - 20, expected.y() - 20, expected.width() + 40, expected.height() + 40);
    onScreen.save(QString::fromStdString((test::outputDir() / "toast-on-x11.png").string()));

    // A click sends it away.
    QTest::mouseClick(toast.data(), Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(test::waitUntil([&] { return toast.isNull(); }));
    EXPECT_FALSE(viewable(id));
}
