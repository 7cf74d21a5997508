#include "design/FloatingPanel.h"
#include "platform/CaptureExclusion.h"
#include "platform/ScreenGrabber.h"
#include "platform/WindowHints.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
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

QColor grabbedAt(QPoint point) {
    auto image = ScreenGrabber::grab(QRect(point, QSize(1, 1)));
    return image ? image->pixelColor(0, 0) : QColor();
}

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
    QWidget backdrop;
    backdrop.setWindowFlags(Qt::FramelessWindowHint);
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, QColor(230, 40, 40));
    backdrop.setPalette(palette);
    backdrop.setGeometry(600, 400, 300, 200);
    backdrop.show();
    ASSERT_TRUE(test::waitUntil([&] { return viewable(backdrop.winId()); }));
    ASSERT_TRUE(test::waitUntil([&] { return grabbedAt(QPoint(750, 500)).red() > 200; }));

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
    EXPECT_GT(seen.red(), 200);
    EXPECT_LT(seen.green(), 80);
    EXPECT_TRUE(viewable(id));  // and the panel is back after the grab

    // Once no longer kept out, the same grab shows the dark glass.
    CaptureExclusion::remove(id);
    ASSERT_TRUE(test::waitUntil([&] { return grabbedAt(QPoint(750, 500)).red() < 120; }));
}
