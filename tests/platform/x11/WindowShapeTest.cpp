// Where a translucent window takes input (its X input shape) and the notice
// that another window was stacked over it, on the test's X server.
#include "platform/WindowHints.h"
#include "support/TestSupport.h"
#include "support/X11TestWindow.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace pelmar {
namespace {

using namespace std::chrono_literals;

// This is Qt's own connection, so it must not be closed here. nativeInterface() gives null when Qt
// does not run on its X11 platform, so these tests need that one.
Display* shapeTestDisplay() { return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display(); }

std::vector<QRect> inputShape(quintptr window) {
    int count = 0, ordering = 0;
    // The rectangles are relative to the window, and the caller has to free them. If the answer is
    // null, count stays 0 and the list is empty.
    XRectangle* rects = XShapeGetRectangles(shapeTestDisplay(), Window(window), ShapeInput, &count, &ordering);
    std::vector<QRect> result;
    for (int i = 0; i < count; ++i) result.emplace_back(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    if (rects) XFree(rects);
    return result;
}

// A translucent window that bypasses the window manager, as the shelf's.
std::unique_ptr<QWidget> translucentWindow(const QRect& rect) {
    auto window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setGeometry(rect);
    window->show();
    // gtest's ASSERT macros work only in functions that return void, hence EXPECT; after a timeout
    // the window is returned all the same.
    EXPECT_TRUE(test::waitUntil([&] { return window->windowHandle()->isExposed(); }, 10s));
    return window;
}

TEST(WindowShape, TheInputShapeIsTheRegionGivenOrTheWholeWindow) {
    const auto window = translucentWindow({100, 100, 200, 100});
    WindowHints::setInputShape(window->winId(), QRegion(10, 0, 50, 20));
    EXPECT_EQ(inputShape(window->winId()), std::vector{QRect(10, 0, 50, 20)});
    WindowHints::setInputShape(window->winId(), std::nullopt);
    EXPECT_EQ(inputShape(window->winId()), std::vector{QRect(0, 0, 200, 100)});
}

TEST(WindowShape, AWindowStackedOverItIsNoticed) {
    const auto window = translucentWindow({300, 0, 200, 40});
    int obscured = 0;
    WindowHints::watchObscured(window->windowHandle(), [&] { ++obscured; });
    test::X11Window elsewhere({700, 500, 50, 50}, test::X11Window::solid({50, 50}, 0xff0000));
    ASSERT_TRUE(elsewhere.show());
    // A condition that never holds turns this into a plain wait of 300 ms, long enough for a
    // mistaken notice to arrive.
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(obscured, 0) << "a window beside it covers nothing";
    // Covers x 350 to 409 and y 10 to 39 of the watched window, so it is obscured only in part.
    test::X11Window over({350, 10, 60, 60}, test::X11Window::solid({60, 60}, 0x0000ff));
    ASSERT_TRUE(over.show());
    EXPECT_TRUE(test::waitUntil([&] { return obscured > 0; }, 10s));
    // Raised again, it is on top: the next restack elsewhere tells nothing.
    window->raise();
    test::waitUntil([] { return false; }, 300ms);
    // The number of notices so far is not fixed, as the check above asks just for more than zero;
    // what counts is that it stops growing.
    const int before = obscured;
    test::X11Window later({800, 600, 40, 40}, test::X11Window::solid({40, 40}, 0x00ff00));
    ASSERT_TRUE(later.show());
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(obscured, before);
}

}  // namespace
}  // namespace pelmar
