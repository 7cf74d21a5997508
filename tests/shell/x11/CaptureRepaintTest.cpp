#include "platform/CaptureExclusion.h"
#include "platform/Screens.h"
#include "shell/CaptureScreen.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFutureWatcher>
#include <QPainter>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace pelmar {
namespace {

class Filled : public QWidget {
public:
    Filled(QColor color, Qt::WindowFlags flags) : QWidget(nullptr, flags), color_(color) {}
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), color_);
    }

private:
    QColor color_;
};

// A Qt window has no server-side background: when a panel kept out of
// captures is unmapped, the window below must repaint before the grab, or
// the panel's old pixels end up in the screenshot.
TEST(CaptureRepaint, WindowUnderAHiddenPanelIsRepaintedBeforeTheGrab) {
    Filled below(Qt::green, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    below.setGeometry(300, 300, 400, 300);
    below.show();
    Filled panel(Qt::red, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                              Qt::WindowStaysOnTopHint);
    panel.setGeometry(400, 350, 120, 120);
    panel.show();
    ASSERT_TRUE(test::waitUntil([&] { return below.paints > 0 && panel.paints > 0; }));
    panel.raise();

    // The panel shows while it is not registered…
    const QRectF primary = Screens::shared().all().front().geometry;
    const QRectF area = Screens::toScreenSpace(QRectF(420, 370, 80, 80), primary);
    auto before = Capture::region(area);
    ASSERT_TRUE(before) << before.error().message().toStdString();
    ASSERT_EQ(before->pixelColor(40, 40), QColor(Qt::red));

    // …and is gone, with the window below repainted, once it is.
    CaptureExclusion::add(panel.winId());
    auto future = QtConcurrent::run([area] { return Capture::region(area); });
    ASSERT_TRUE(test::waitUntil([&] { return future.isFinished(); }));
    CaptureExclusion::remove(panel.winId());
    auto after = future.result();
    ASSERT_TRUE(after) << after.error().message().toStdString();
    EXPECT_EQ(after->pixelColor(40, 40), QColor(Qt::green));
}

}  // namespace
}  // namespace pelmar
