/*
 * Checks where a tooltip is placed, as arithmetic, and when it comes and goes, on a real window.
 * The fixture shows a window with one child, and a test attaches a trigger to that child and sends
 * it enter and leave events instead of moving the pointer. Entering starts a wait, at whose end
 * the trigger has a panel; leaving, a click or hiding the window takes the panel away at once. The
 * window has to be active and settled before a test enters, since a change of activation also ends
 * a tooltip.
 */
#include "design/KeycapView.h"
#include "design/PanelWindow.h"
#include "design/TooltipTrigger.h"
#include "design/core/Typeface.h"
#include "platform/Screens.h"
#include "support/TestSupport.h"

#include <QEnterEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace pelmar;

// Screen space throughout: y grows upwards, a rectangle's y is its bottom.
TEST(TooltipPlacement, BelowAboveAndKeptInside) {
    const QRectF visible(0, 0, 1920, 1050);
    const QSizeF panel(120, 28);
    // The first case: the anchor's centre is 920, less half of 120 gives 860, and 500 - 6 - 28 =
    // 466 is the panel's bottom. An anchor at 10 would put it at -24, so it goes above, at 10 + 20
    // + 6 = 36; one at 34 gives exactly 0, which still counts as inside. At the left edge 15 - 60
    // = -45 is held at 4.
    struct Case {
        const char* name;
        QRectF anchor;
        QPointF expected;
    } cases[] = {
        {"below, centred", QRectF(900, 500, 40, 40), QPointF(860, 500 - 28 - 6)},
        {"near the bottom: above", QRectF(900, 10, 40, 20), QPointF(860, 30 + 6)},
        {"just fits below", QRectF(900, 34, 40, 20), QPointF(860, 0)},
        {"left edge", QRectF(0, 500, 30, 30), QPointF(4, 466)},
        {"right edge", QRectF(1900, 500, 20, 30), QPointF(1920 - 120 - 4, 466)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TooltipTrigger::placement(panel, c.anchor, visible), c.expected) << c.name;
    // Wider than the frame: the right-side clamp wins, 4 pt inside it.
    EXPECT_EQ(TooltipTrigger::placement(QSizeF(300, 20), QRectF(100, 500, 20, 20), QRectF(0, 0, 200, 800)).x(),
              200 - 300 - 4);
}

namespace {

class TooltipTest : public ::testing::Test {
protected:
    void SetUp() override {
        Typeface::registerFonts();
        ScreenInfo main;
        main.name = "DP-1";
        main.geometry = QRect(0, 0, 1920, 1080);
        main.availableGeometry = main.geometry;
        screens_.screens = {main};
        // The screens are in place before the window is shown and a tooltip can ask for them.
        Screens::install(&screens_);
        window_.setGeometry(600, 400, 200, 100);
        // A child of window_, which deletes it; the trigger is in turn a child of the host.
        host_ = new QWidget(&window_);
        host_->setGeometry(50, 30, 40, 40);
        window_.show();
        // Settle activation first: the application turning inactive hides tooltips.
        window_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
        // The condition is never true, so this is simply a pause of 50 ms in which events are
        // handled.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    void TearDown() override { Screens::install(nullptr); }

    // sendEvent delivers before it returns, so a test can look at the trigger's state on the very
    // next line.
    void enter() {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), host_->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(host_, &event);
    }
    void leave() {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(host_, &event);
    }


    FakeScreens screens_;
    QWidget window_;
    QWidget* host_ = nullptr;
};

}  // namespace

TEST_F(TooltipTest, AttachingTwiceKeepsOneTriggerWithTheNewTexts) {
    TooltipTrigger* first = TooltipTrigger::attach(host_, "Copy", QString("C"));
    TooltipTrigger* second = TooltipTrigger::attach(host_, "Save", std::nullopt);
    EXPECT_EQ(first, second);
    // Counted among the host's children: a second trigger left beside the first would wait and
    // show a panel of its own.
    EXPECT_EQ(host_->findChildren<TooltipTrigger*>().size(), 1);
    EXPECT_EQ(second->label(), "Save");
    // Attaching without a key clears the earlier one instead of keeping it.
    EXPECT_EQ(second->key(), std::nullopt);
}

TEST_F(TooltipTest, ShowsHalfASecondAfterEnteringBelowTheControl) {
    TooltipTrigger* trigger = TooltipTrigger::attach(host_, "Copy", QString("C"));
    enter();
    EXPECT_TRUE(trigger->isWaiting());
    EXPECT_EQ(trigger->panel(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return trigger->panel() != nullptr; }));
    QWidget* panel = trigger->panel();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(PanelWindow::level(panel), WindowLevel::status);
    // The panel lets the mouse through, so it cannot take a click meant for what lies under it.
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowTransparentForInput));
    // Host at (650, 430) 40 x 40: the panel's top is 6 pt under its bottom, centred.
    EXPECT_EQ(panel->y(), 430 + 40 + 6);
    EXPECT_EQ(panel->x() + panel->width() / 2, 670);

    // A click anywhere ends it, and still goes where it was going.
    QPointer<QWidget> gone = panel;
    // (10, 10) lies outside the host, which begins at (50, 30), so the trigger must notice clicks
    // that are not its own.
    QTest::mouseClick(&window_, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(trigger->panel(), nullptr);
    // The panel may be deleted or merely hidden by now; either will do.
    EXPECT_TRUE(!gone || !gone->isVisible());
}

TEST_F(TooltipTest, LeavingEarlyShowsNothingAndEnteringRestartsTheDelay) {
    TooltipTrigger* trigger = TooltipTrigger::attach(host_, "Copy");
    enter();
    leave();
    EXPECT_FALSE(trigger->isWaiting());
    // 700 ms outlasts the half second of delay, so a wait that was not cancelled would have shown
    // its panel by the end.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(700));
    EXPECT_EQ(trigger->panel(), nullptr);

    enter();
    ASSERT_TRUE(test::waitUntil([&] { return trigger->panel() != nullptr; }));
    leave();
    EXPECT_EQ(trigger->panel(), nullptr);
}

TEST_F(TooltipTest, AnEmptyLabelNeverShows) {
    TooltipTrigger* trigger = TooltipTrigger::attach(host_, "", QString("K"));
    enter();
    test::waitUntil([] { return false; }, std::chrono::milliseconds(700));
    EXPECT_EQ(trigger->panel(), nullptr);
    // With no label the wait is not left running either; a key alone is not enough to show.
    EXPECT_FALSE(trigger->isWaiting());
}

TEST_F(TooltipTest, KeyCapNarrowsTheRightInset) {
    // Attaches again with the given key, measures the panel once it shows, and leaves, so that the
    // next call starts with none. ASSERT_TRUE cannot be used in a lambda that returns a value, so
    // a panel that never comes is reported by ADD_FAILURE and an empty size.
    auto panelFor = [&](std::optional<QString> key) {
        TooltipTrigger* trigger = TooltipTrigger::attach(host_, "Copy", key);
        enter();
        if (!test::waitUntil([&] { return trigger->panel() != nullptr; })) {
            ADD_FAILURE() << "no tooltip for key " << key.value_or("none").toStdString()
                          << " waiting " << trigger->isWaiting();
            return std::pair(QSize(), false);
        }
        const QSize size = trigger->panel()->size();
        const bool hasCap = trigger->panel()->findChild<KeycapView*>() != nullptr;
        leave();
        return std::pair(size, hasCap);
    };
    const auto [plain, plainCap] = panelFor(std::nullopt);
    const auto [empty, emptyCap] = panelFor(QString());
    const auto [keyed, keyedCap] = panelFor(QString("Ctrl+C"));
    EXPECT_FALSE(plainCap);
    EXPECT_FALSE(emptyCap);
    EXPECT_TRUE(keyedCap);
    // An empty key counts as no key: no cap and no room kept for one.
    EXPECT_EQ(empty, plain);
    const int cap = KeycapView::intrinsicSize("Ctrl+C", KeycapView::Size::small).width();
    // The right inset of 10 gives way to a gap of 8, the cap and an inset of 6, so the panel grows
    // by the cap's width plus 4.
    EXPECT_EQ(keyed.width(), plain.width() - 10 + 8 + cap + 6);
    EXPECT_EQ(keyed.height(), 18 + 10);  // the cap is the tallest piece
}

TEST_F(TooltipTest, TakesTheLevelOfAHigherPanelAndHidesWithItsWindow) {
    PanelWindow::setLevel(&window_, WindowLevel::overlayToolbar);
    TooltipTrigger* trigger = TooltipTrigger::attach(host_, "Pen");
    enter();
    ASSERT_TRUE(test::waitUntil([&] { return trigger->panel() != nullptr; }));
    // On a plain window the panel has the status level; here it takes the window's own, or it
    // would open beneath the window it belongs to.
    EXPECT_EQ(PanelWindow::level(trigger->panel()), WindowLevel::overlayToolbar);
    // No leave event is sent here, so hiding the window has to be enough.
    window_.hide();
    EXPECT_EQ(trigger->panel(), nullptr);
}
