// Live annotation's windows on two offscreen screens (the second at twice the
// pixel density): overlays, the toolbar's state, fading, the download chooser
// and the download itself, with pictures for review.
#include "annotate/AnnotationToolbar.h"
#include "annotate/AnnotationView.h"
#include "annotate/AnnotationWindow.h"
#include "annotate/ColorSwatch.h"
#include "annotate/DownloadChooser.h"
#include "annotate/LiveAnnotation.h"
#include "design/IconButton.h"
#include "design/PanelWindow.h"
#include "design/Toast.h"
#include "design/TooltipTrigger.h"
#include "design/core/Typeface.h"
#include "platform/CaptureExclusion.h"
#include "platform/GlobalInput.h"
#include "platform/Screens.h"
#include "shell/core/CaptureLibrary.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace pelmar;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

QString out(const char* name) { return QString::fromStdString((test::outputDir() / name).string()); }

// Delivers the event straight to the widget, within the call, so neither window activation nor
// stacking matters. `held` is the button state after the event, which is why a release passes
// none.
void send(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A press, moves through `points` and a release, as the pointer would.
void drag(AnnotationView* view, const QList<QPointF>& points) {
    // Needs at least one point. With exactly one, the press and the release fall on the same spot,
    // which makes a click without a drag.
    send(view, QEvent::MouseButtonPress, points.front(), Qt::LeftButton);
    for (qsizetype i = 1; i < points.size(); ++i) send(view, QEvent::MouseMove, points[i], Qt::LeftButton);
    send(view, QEvent::MouseButtonRelease, points.back(), Qt::NoButton);
}

void key(QWidget* target, int code) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

QImage grab(QWidget* widget) {
    // Two pixels per point, so a bar 52 points high gives 104 rows whatever screen it stands on.
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    // Draws the children but not the window background, so what the widget leaves open stays
    // transparent and onDesktop can lay it over a ground.
    widget->render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// The toolbar over a strip of desktop, as it stands on screen.
QImage onDesktop(const QImage& bar) {
    // The bar's image carries a pixel ratio of 2, so its size is taken in points. The extra 48
    // leave 24 on each side, matching the offset at which it is drawn.
    const QSize size = bar.deviceIndependentSize().toSize() + QSize(48, 48);
    QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    QPainter painter(&image);
    QLinearGradient ground(0, 0, size.width(), size.height());
    ground.setColorAt(0, QColor(58, 97, 134));
    ground.setColorAt(1, QColor(137, 37, 62));
    painter.fillRect(QRect(QPoint(0, 0), size), ground);
    painter.drawImage(QPoint(24, 24), bar);
    return image;
}

class LiveAnnotationGui : public ::testing::Test {
protected:
    void SetUp() override {
        Typeface::registerFonts();
        const QList<QScreen*> qt = QGuiApplication::screens();
        // The overlays are real windows on these screens, so the tests need the platform to offer
        // exactly two, the second with ratio 2.
        ASSERT_EQ(qt.size(), 2) << "the test runs on two offscreen screens";
        ASSERT_EQ(qt[1]->devicePixelRatio(), 2);
        for (QScreen* s : qt) {
            // The work area is the frame less 40 points at the bottom, which lets the tests tell
            // the two rectangles apart.
            ScreenInfo info{s->name(), std::nullopt, s->geometry(), s->geometry().adjusted(0, 0, 0, -40),
                            s->devicePixelRatio(), s};
            screens.screens.push_back(info);
        }
        Screens::install(&screens);
        Clock::install(&clock);
        // Beeps are counted and alerts collected as “message | detail”. The callbacks capture the
        // fixture, so TearDown replaces them before it goes.
        LiveAnnotation::setFeedback({[this] { ++beeps; },
                                     [this](const QString& m, const QString& i) { alerts << m + " | " + i; }});
        // On the first screen. The toolbar opens on the screen under the pointer, so tests that
        // want the second move the pointer before start().
        QCursor::setPos(QPoint(300, 300));
    }

    void TearDown() override {
        // Stopped while the fake clock and screens are still installed, as the session works with
        // both.
        session.stop();
        // A toast outlives the session that raised it. Left alone, it would make the next test's
        // check of Toast::current() fail.
        if (Toast* toast = Toast::current()) delete toast;
        LiveAnnotation::setFeedback({});
        Clock::install(nullptr);
        Screens::install(nullptr);
        // Plain event processing can leave deleteLater() objects waiting for an outer loop, so
        // their deletion is forced here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    AnnotationView* view(int screen) { return session.overlays().at(screen)->view(); }
    // Whether the toolbar has risen into its place on a screen: centred, its
    // bottom 24 pt above the work area's.
    bool risen(const QWidget* bar, int screen) const {
        // QRect::bottom() is the last row inside, hence the + 1. For a work area from y 0 with
        // height 760, bottom() is 759 and the bar's top comes to 760 - 24 - 52 = 684. The bar
        // slides in, so its place is polled for.
        const QRect work = screens.screens[std::size_t(screen)].availableGeometry;
        const QRect target(int(std::lround(work.x() + work.width() / 2.0 - bar->width() / 2.0)),
                           work.bottom() + 1 - 24 - 52, bar->width(), 52);
        return test::waitUntil([&] { return bar->geometry() == target; });
    }
    std::vector<std::string> downloads() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code a missing folder gives an empty list and not an exception. Directory
        // order is unspecified, so the names are sorted before tests compare them.
        for (const auto& e : fs::directory_iterator(home / "Downloads", ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string stamped(const char* suffix = "") const {
        // Built from the fake clock, which stands still between advances, so the name a download
        // will get is known in advance.
        return "Annotation " + Capture::stamp(clock.now()).toStdString() + suffix + ".png";
    }

    test::TempHome home;
    FakeScreens screens;
    // A fixed moment, 20000 days after the clock's epoch, that moves when a test advances it.
    FakeClock clock{Clock::TimePoint{} + 24h * 20000};
    LiveAnnotation session;
    int beeps = 0;
    QStringList alerts;
};

TEST_F(LiveAnnotationGui, OneOverlayPerScreenOverItsWholeFrameThatScreenshotsShow) {
    session.start();
    ASSERT_TRUE(session.isActive());
    const QList<AnnotationWindow*> overlays = session.overlays();
    ASSERT_EQ(overlays.size(), 2);
    const std::vector<quintptr> excluded = CaptureExclusion::windows();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(overlays[i]->geometry(), screens.screens[i].geometry) << "the frame, not the work area";
        EXPECT_TRUE(overlays[i]->isVisible());
        EXPECT_EQ(PanelWindow::level(overlays[i]), 1000);
        // The window manager leaves such a window alone, so it can cover the whole frame, panels
        // included.
        EXPECT_TRUE(overlays[i]->windowFlags() & Qt::X11BypassWindowManagerHint);
        EXPECT_FALSE(overlays[i]->isActiveWindow()) << "shown, not given the keys";
        // Overlays are absent from the exclusion list, so a screenshot shows the drawing, while
        // the toolbar below is on it.
        EXPECT_EQ(std::count(excluded.begin(), excluded.end(), overlays[i]->winId()), 0);
    }
    AnnotationToolbar* bar = session.toolbar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->level(), 1001);
    EXPECT_EQ(std::count(excluded.begin(), excluded.end(), bar->winId()), 1) << "the toolbar stays out of captures";
    // The order runs from bottom to top. Other panels may lie underneath, so just the last three
    // entries are compared.
    EXPECT_EQ(PanelWindow::stackingOrder().mid(PanelWindow::stackingOrder().size() - 3),
              (QList<QWidget*>{overlays[0], overlays[1], bar}));

    session.start();  // running already: nothing changes
    EXPECT_EQ(session.overlays(), overlays);
    session.stop();
    EXPECT_FALSE(session.isActive());
    EXPECT_TRUE(session.overlays().isEmpty());
    EXPECT_FALSE(session.toolbar());
    // Stopping twice must do nothing, which TearDown relies on when a test has already ended its
    // session.
    session.stop();
}

TEST_F(LiveAnnotationGui, ToolbarLaysOutNineteenControlsAboveTheWorkAreaBottom) {
    QCursor::setPos(screens.screens[1].geometry.center());
    session.start();
    AnnotationToolbar* bar = session.toolbar();
    ASSERT_TRUE(bar);
    QHBoxLayout* row = qobject_cast<QHBoxLayout*>(bar->glass()->layout());
    ASSERT_TRUE(row);
    ASSERT_EQ(row->count(), 19);
    // Empty labels mark what is not a button: 4, 10 and 14 are separators and 5 to 9 the five
    // swatches. With 11 buttons that makes 19.
    const QStringList labels{"Pen", "Highlighter", "Arrow", "Rectangle", "", "", "", "", "", "", "",
                             "Line thickness", "Fade out after a few seconds", "Click through to the apps below",
                             "", "Undo", "Clear all", "Download the drawing", "Stop annotating"};
    for (int i = 0; i < 19; ++i) {
        QWidget* control = row->itemAt(i)->widget();
        if (auto* button = qobject_cast<IconButton*>(control)) {
            EXPECT_EQ(button->size(), QSize(34, 34));
            EXPECT_TRUE(button->hasImage()) << button->symbol().toStdString();
            EXPECT_TRUE(button->shortcut().isEmpty());
            const TooltipTrigger* tip = TooltipTrigger::of(button);
            ASSERT_TRUE(tip);
            EXPECT_EQ(tip->label(), labels[i]);
            EXPECT_EQ(tip->key(), std::nullopt) << "no key caption";
        } else if (auto* swatch = qobject_cast<ColorSwatch*>(control)) {
            EXPECT_EQ(swatch->size(), QSize(22, 34));
            // The first swatch is control 5, so control 7 shows palette entry 2.
            EXPECT_EQ(swatch->color(), LiveAnnotation::palette()[std::size_t(i - 5)]);
        } else {
            EXPECT_TRUE(labels[i].isEmpty()) << "control " << i;
            EXPECT_EQ(control->height(), 22) << "separator " << i;
        }
    }
    EXPECT_EQ(bar->height(), 52);
    EXPECT_EQ(row->itemAt(0)->widget()->x(), 12);
    // QRect::right() is the last column inside, so one more is taken off to get the true gap of
    // 12.
    EXPECT_EQ(bar->width() - row->itemAt(18)->widget()->geometry().right() - 1, 12);

    // On the screen under the pointer: centred, 24 pt above the work area's
    // bottom, once it has risen into place.
    EXPECT_TRUE(risen(bar, 1)) << bar->geometry().x() << ", " << bar->geometry().y();
}

// What the bar should show after a step. `tool` is empty while click-through is on, as no tool is
// highlighted then; `swatch` is an index into the palette, and the three flags are the highlights
// of their buttons.
struct BarState {
    std::optional<AnnotationTool> tool;  // the one highlighted tool
    int swatch;
    bool size, fade, pass;
};

TEST_F(LiveAnnotationGui, RefreshMirrorsTheSession) {
    session.start();
    AnnotationToolbar* bar = session.toolbar();
    const auto click = [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); };
    // Compares the whole bar after each step, so a step that wrongly changes another control fails
    // as well. The overlays are checked too, since click-through has to reach the windows and not
    // just its button.
    const auto check = [&](const char* step, const BarState& want) {
        // An empty optional equals no tool, so during click-through all the tool buttons must be
        // dark.
        for (const auto& [tool, button] : bar->toolButtons())
            EXPECT_EQ(button->isActive(), want.tool == tool) << step << ", tool " << int(tool);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(bar->swatches()[i]->isSelected(), i == want.swatch) << step << ", swatch " << i;
        EXPECT_EQ(bar->sizeButton()->isActive(), want.size) << step;
        EXPECT_EQ(bar->fadeButton()->isActive(), want.fade) << step;
        EXPECT_EQ(bar->passButton()->isActive(), want.pass) << step;
        for (AnnotationWindow* overlay : session.overlays()) {
            EXPECT_EQ(overlay->isPassingThrough(), want.pass) << step;
            // With this flag the window system passes the pointer on to whatever lies below the
            // overlay.
            EXPECT_EQ(bool(overlay->windowFlags() & Qt::WindowTransparentForInput), want.pass) << step;
            EXPECT_EQ(overlay->allowsKey(), !want.pass) << step;
        }
    };
    const auto pen = AnnotationTool::pen;
    check("defaults", {pen, 0, false, false, false});
    // The button steps through the widths 6, 11, 3 and back to 6. It is highlighted at any width
    // but the default 6.
    click(bar->sizeButton());
    EXPECT_EQ(session.style().width, 11);
    check("11 pt", {pen, 0, true, false, false});
    click(bar->sizeButton());
    EXPECT_EQ(session.style().width, 3);
    check("3 pt", {pen, 0, true, false, false});
    click(bar->sizeButton());
    check("6 pt", {pen, 0, false, false, false});
    grab(bar).save(out("live-toolbar-default.png"));

    click(bar->passButton());
    check("click-through", {std::nullopt, 0, false, false, true});
    // A press without a release: the swatch must act on the press itself.
    QTest::mousePress(bar->swatches()[2], Qt::LeftButton);
    EXPECT_EQ(session.color(), LiveAnnotation::palette()[2]);
    check("a swatch keeps click-through", {std::nullopt, 2, false, false, true});
    click(bar->fadeButton());
    click(bar->sizeButton());
    check("fade and 11 pt", {std::nullopt, 2, true, true, true});
    onDesktop(grab(bar)).save(out("live-toolbar-click-through.png"));
    click(bar->toolButtons().at(AnnotationTool::arrow));
    check("a tool ends click-through", {AnnotationTool::arrow, 2, true, true, false});
    // The colour, width and fading chosen during click-through were kept, and the new tool joins
    // them.
    EXPECT_EQ(session.style(), (StrokeStyle{AnnotationTool::arrow, LiveAnnotation::palette()[2], 11, true}));
}

TEST_F(LiveAnnotationGui, StrokesCommitOnOneOverlayAndUndoFollowsCommitOrder) {
    session.start();
    drag(view(0), {{100, 100}, {140, 120}, {200, 160}});
    session.setTool(AnnotationTool::arrow);
    // Leaves nothing behind: the second overlay ends up with one stroke, and the history with
    // three entries and not four.
    drag(view(1), {{300, 300}});  // an arrow without a drag
    drag(view(1), {{300, 300}, {400, 250}});
    drag(view(0), {{50, 400}, {60, 420}});
    EXPECT_EQ(view(0)->layer().strokes().size(), 2);
    ASSERT_EQ(view(1)->layer().strokes().size(), 1);
    EXPECT_EQ(view(1)->layer().strokes().front().points, (QList<QPointF>{{300, 300}, {400, 250}}));
    // In commit order: first overlay, second, first. Undo walks back through this one list across
    // screens, not through each overlay's own.
    EXPECT_EQ(session.state().history.size(), 3u);

    session.undo();
    EXPECT_EQ(view(0)->layer().strokes().size(), 1);
    session.undo();
    EXPECT_TRUE(view(1)->layer().strokes().isEmpty());
    // One stroke is left here. Clearing takes it and its history entry, so the undo that follows
    // finds nothing.
    session.clear();
    EXPECT_TRUE(view(0)->layer().strokes().isEmpty());
    session.undo();  // nothing left to undo
    EXPECT_TRUE(session.state().history.empty());
}

TEST_F(LiveAnnotationGui, FadingStrokesRunTheTimerUntilTheyAreGone) {
    session.start();
    session.setFades(true);
    drag(view(0), {{100, 100}, {200, 100}});
    // The timer belongs to the overlay and runs while that overlay has a fading stroke; the other
    // screen stays idle.
    EXPECT_TRUE(view(0)->isFadeTimerRunning());
    EXPECT_FALSE(view(1)->isFadeTimerRunning());
    session.setFades(false);  // strokes already drawn keep fading
    drag(view(0), {{100, 200}, {200, 200}});

    clock.advance(3400ms);
    // 3.4 s after the release. The ink's red is 255 at full strength, so half of it over black
    // gives about 128. The second stroke does not fade and still reads 255.
    const QImage half = view(0)->render(Qt::black);
    EXPECT_NEAR(qRed(half.pixel(150, 100)), 128, 6) << "half way through the fade";
    EXPECT_EQ(qRed(half.pixel(150, 200)), 255);
    // 4.1 s in all, past the end of the fade. The timer must notice on its own tick, drop the
    // stroke and stop, so this is polled.
    clock.advance(700ms);
    ASSERT_TRUE(test::waitUntil([&] { return !view(0)->isFadeTimerRunning(); }));
    ASSERT_EQ(view(0)->layer().strokes().size(), 1);
    EXPECT_FALSE(view(0)->layer().strokes().front().fades);
    EXPECT_EQ(session.state().history.size(), 2u) << "a faded stroke keeps its history entry";
}

TEST_F(LiveAnnotationGui, EscapeOnAnOverlayOrTheToolbarStops) {
    // The session is started anew for each receiver, because Escape has ended the round before.
    for (int target = 0; target < 2; ++target) {
        session.start();
        QWidget* receiver = target == 0 ? static_cast<QWidget*>(session.overlays().front()) : session.toolbar();
        // Another key must leave the session running, or the Escape check would prove little.
        key(receiver, Qt::Key_A);
        EXPECT_TRUE(session.isActive());
        key(receiver, Qt::Key_Escape);
        EXPECT_FALSE(session.isActive()) << target;
    }
}

TEST_F(LiveAnnotationGui, TheChooserTogglesClosesOnEscapeAndWithTheToolbar) {
    session.start();
    AnnotationToolbar* bar = session.toolbar();
    // The chooser is placed against the bar, so the bar has to finish rising before positions are
    // compared.
    ASSERT_TRUE(risen(bar, 0));
    const auto click = [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); };
    click(bar->downloadButton());
    DownloadChooser* chooser = bar->chooser();
    ASSERT_TRUE(chooser);
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_EQ(chooser->level(), 1002);
    ASSERT_EQ(chooser->rows().size(), 2);
    EXPECT_EQ(chooser->rows()[0]->text(), "Download on black");
    EXPECT_EQ(chooser->rows()[1]->text(), "Download on white");
    EXPECT_EQ(chooser->rows()[0]->symbol(), "arrow.down.circle.fill");
    // Centred over the download button, 8 pt above the bar, once in place.
    const QRect button(bar->downloadButton()->mapToGlobal(QPoint(0, 0)), bar->downloadButton()->size());
    EXPECT_TRUE(test::waitUntil([&] {
        // Centres are whole numbers and may be rounded by a point. The bottom edge, bottom() + 1,
        // must sit exactly 8 above the bar.
        return chooser->size() == QSize(188, 118) && std::abs(chooser->geometry().center().x() - button.center().x()) <= 1 &&
               chooser->geometry().bottom() + 1 == bar->geometry().top() - 8;
    })) << chooser->geometry().x() << ", " << chooser->geometry().y();
    grab(chooser).save(out("live-chooser.png"));

    click(bar->downloadButton());
    EXPECT_FALSE(chooser->isVisible()) << "the button toggles it";
    click(bar->downloadButton());
    // Asked for again after each opening, so the test does not assume that the same chooser object
    // is reused.
    chooser = bar->chooser();
    ASSERT_TRUE(chooser->isVisible());
    key(chooser, Qt::Key_Escape);
    EXPECT_FALSE(chooser->isVisible());
    EXPECT_TRUE(session.isActive());
    click(bar->downloadButton());
    chooser = bar->chooser();
    // The chooser is looked at after stop(), so it may be hidden but not deleted within that call.
    session.stop();
    EXPECT_FALSE(chooser->isVisible()) << "it goes with the toolbar";
}

// The press of the click that opened the chooser may reach the outside-press
// watch only after the chooser opened, read by a reader that had not yet
// been asked whether presses are over our windows: that press is not one
// outside. A later press outside closes the chooser; losing the keyboard
// does not.
TEST_F(LiveAnnotationGui, OnlyAPressOutsideAfterItOpenedClosesTheChooser) {
    FakeGlobalInput input;
    GlobalInput::install(&input);
    // Another watcher gets the input reader going before the chooser exists. The token is kept in
    // a variable so that this watch lasts through the test.
    const GlobalInput::Token others = input.watchButtons([](const PointerButton&) {});
    session.start();
    AnnotationToolbar* bar = session.toolbar();
    // From here presses count as read late, by a reader not yet asked whether they lie over our
    // windows.
    input.lag(true);
    QTest::mouseClick(bar->downloadButton(), Qt::LeftButton, {}, bar->downloadButton()->rect().center());
    DownloadChooser* chooser = bar->chooser();
    ASSERT_TRUE(chooser && chooser->isVisible());
    input.press(1);  // the download button's own press, read late
    input.release(1);
    EXPECT_TRUE(chooser->isVisible());
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(chooser, &deactivate);
    EXPECT_TRUE(chooser->isVisible()) << "the keyboard went elsewhere";
    input.lag(false);
    // The same kind of press, now read in time and after the opening, does count as outside.
    input.press(1);
    EXPECT_FALSE(chooser->isVisible()) << "a press outside";
    EXPECT_TRUE(session.isActive());
    // Uninstalled while `input` still exists, as it is a local and goes at the end of the test.
    GlobalInput::install(nullptr);
}

// ---- download

TEST_F(LiveAnnotationGui, TwoDisplaysGiveTwoFilesWithOneStampAndTheDenseOneHasTwiceThePoints) {
    session.start();
    drag(view(0), {{100, 100}, {300, 200}});
    drag(view(1), {{100, 100}, {300, 200}});
    session.download(DownloadBackground::black);
    EXPECT_FALSE(session.isActive()) << "a download that writes ends the session";
    // A space sorts before a dot, so the “ 2” file comes ahead of the plain name.
    EXPECT_EQ(downloads(), (std::vector<std::string>{stamped(" 2"), stamped()})) << "sorted by name";
    const QImage first((home / "Downloads" / stamped()).c_str());
    const QImage second((home / "Downloads" / stamped(" 2")).c_str());
    EXPECT_EQ(first.size(), screens.screens[0].geometry.size());
    EXPECT_EQ(second.size(), screens.screens[1].geometry.size() * 2);
    // (200, 150) is the middle of the stroke from (100, 100) to (300, 200); at two pixels per
    // point it lies at (400, 300).
    EXPECT_EQ(second.pixel(400, 300), first.pixel(200, 150)) << "the same stroke at twice the pixels";
    EXPECT_EQ(first.pixel(5, 5), qRgb(0, 0, 0));
    ASSERT_TRUE(Toast::current());
    EXPECT_EQ(Toast::current()->message(), "Downloaded");
    EXPECT_EQ(Toast::current()->detail(), "2 displays, in Downloads");
    EXPECT_EQ(Toast::current()->level(), 25) << "the session has stopped: an ordinary toast";
    EXPECT_EQ(beeps, 0);
    first.save(out("live-download-black.png"));
}

TEST_F(LiveAnnotationGui, ASecondDisplayAloneGivesOneFileNamedAfterAFreeNumber) {
    // Takes the name the download would get. It must survive untouched while the download moves on
    // to “-2”.
    test::writeFile(home / "Downloads" / stamped(), "an earlier download in the same second");
    session.start();
    drag(view(1), {{10, 10}, {20, 20}});
    session.download(DownloadBackground::white);
    // Here a hyphen marks a taken name, where a space and number mark a further display. It too
    // sorts before the dot.
    EXPECT_EQ(downloads(), (std::vector<std::string>{stamped("-2"), stamped()})) << "sorted by name";
    EXPECT_EQ(test::readFile(home / "Downloads" / stamped()), "an earlier download in the same second");
    ASSERT_TRUE(Toast::current());
    EXPECT_EQ(Toast::current()->detail().toStdString(), stamped("-2"));
}

TEST_F(LiveAnnotationGui, WhiteInkOnWhiteIsAllWhite) {
    session.start();
    // The last palette entry is white. Neither the highlighter's blending nor smoothed edges may
    // darken a single pixel of the white ground.
    session.setColor(LiveAnnotation::palette()[4]);
    session.setTool(AnnotationTool::highlighter);
    drag(view(0), {{100, 100}, {300, 200}, {500, 100}});
    session.setTool(AnnotationTool::rect);
    // Dragged up and to the left, so the rectangle's corners arrive in reverse order.
    drag(view(0), {{600, 600}, {400, 500}});
    session.download(DownloadBackground::white);
    ASSERT_EQ(downloads().size(), 1u);
    const QImage image((home / "Downloads" / stamped()).c_str());
    ASSERT_FALSE(image.isNull());
    // RGB32 has a fixed alpha of 255, the same as qRgb() gives, so whole pixels can be compared.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            ASSERT_EQ(line[x], qRgb(255, 255, 255)) << x << ", " << y;
    }
}

TEST_F(LiveAnnotationGui, NothingDrawnBeepsAndTheSessionGoesOn) {
    session.start();
    session.setFades(true);
    drag(view(0), {{100, 100}, {300, 200}});
    clock.advance(5s);
    // Advancing the fake clock fires no timer, so one tick is run by hand to drop the stroke, now
    // past its fade.
    view(0)->tick();  // faded away
    session.toolbar()->showDownload();
    // Picks through the chooser and not session.download(), because closing the chooser is part of
    // what is checked.
    session.toolbar()->chooser()->pick(DownloadBackground::black);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(downloads().empty());
    EXPECT_TRUE(session.isActive());
    EXPECT_TRUE(session.toolbar()->isVisible());
    EXPECT_FALSE(session.toolbar()->chooser()->isVisible()) << "the pick closed the chooser";
    EXPECT_FALSE(Toast::current());
}

TEST_F(LiveAnnotationGui, AFailedWriteAlertsAndTheSessionGoesOn) {
    // With a plain file named Downloads in the way, the folder can be neither made nor entered,
    // and the system's reason ends up in the alert.
    test::writeFile(home / "Downloads", "a file where the folder belongs");
    session.start();
    drag(view(0), {{100, 100}, {300, 200}});
    session.download(DownloadBackground::black);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.front().toStdString(),
              "“" + stamped() + "” could not be saved in the folder “Downloads”. | Not a directory.");
    EXPECT_TRUE(session.isActive());
    EXPECT_EQ(view(0)->layer().strokes().size(), 1) << "the drawing is kept";
    EXPECT_FALSE(Toast::current());
}

TEST_F(LiveAnnotationGui, DemoToolbarShowsTheStateItWasGiven) {
    const std::unique_ptr<GlassView> demo = LiveAnnotation::demoToolbar(AnnotationTool::highlighter, 3, true);
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->pos(), QPoint(0, 0));
    EXPECT_EQ(demo->height(), 52);
    const auto buttons = demo->findChildren<IconButton*>();
    const auto swatches = demo->findChildren<ColorSwatch*>();
    ASSERT_EQ(buttons.size(), 11);
    ASSERT_EQ(swatches.size(), 5);
    QStringList active;
    for (IconButton* b : buttons)
        if (b->isActive()) active << b->symbol();
    // The highlighter as the chosen tool and the timer for fading, the two states asked for; no
    // other button may be lit.
    EXPECT_EQ(active, (QStringList{"highlighter", "timer"}));
    EXPECT_TRUE(swatches[3]->isSelected());
    EXPECT_FALSE(session.isActive()) << "the demo has its own session";
    onDesktop(grab(demo.get())).save(out("live-toolbar-demo.png"));
}

// Every tool at every width, a click of each path tool, and a stroke at its
// fade's half-way point, over a light and a dark screen.
TEST_F(LiveAnnotationGui, StrokeSheetForReview) {
    AnnotationLayer layer;
    const auto t = clock.now();
    int row = 0;
    for (int thickness = 0; thickness < 3; ++thickness) {
        const double w = LiveAnnotationState::strokeWidth(thickness);
        int column = 0;
        // One column per tool and one row per width, 12 strokes in all. The ink follows the
        // column, so a tool keeps its colour down the sheet.
        for (AnnotationTool tool : kAllAnnotationTools) {
            const QPointF at(40 + column * 150, 40 + row * 110);
            const QColor ink = LiveAnnotation::palette()[std::size_t(column)];
            layer.press(at, {tool, ink, w, false}, t);
            if (tool == AnnotationTool::arrow || tool == AnnotationTool::rect) {
                // Arrows and rectangles need just an end point; the path tools get 20 points along
                // a wave, 100 wide like the others.
                layer.drag(at + QPointF(100, 60));
            } else {
                for (int i = 1; i <= 20; ++i) layer.drag(at + QPointF(i * 5, 30 + 25 * std::sin(i / 3.0)));
            }
            layer.release(t);
            ++column;
        }
        ++row;
    }
    // Press and release without a drag: with the path tools this still leaves a stroke, unlike the
    // arrow in the commit test.
    layer.press({640, 60}, {AnnotationTool::pen, LiveAnnotation::palette()[0], 11, false}, t);
    layer.release(t);
    layer.press({700, 60}, {AnnotationTool::highlighter, LiveAnnotation::palette()[1], 11, false}, t);
    layer.release(t);
    // Pressed and released 3.4 s in the past, so that painting at t catches it half way through
    // its fade.
    layer.press({640, 160}, {AnnotationTool::pen, LiveAnnotation::palette()[3], 11, true}, t - 3400ms);
    layer.drag({760, 200});
    layer.release(t - 3400ms);
    // Never released, so it is painted as a draft but stays out of strokes().
    layer.press({640, 260}, {AnnotationTool::arrow, LiveAnnotation::palette()[2], 6, false}, t);  // a draft
    QImage sheet(800 * 2, 360, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&sheet);
    // The two fills cover all of the 1600 × 360 sheet, whose pixels are not initialised when it is
    // made.
    painter.fillRect(QRect(0, 0, 800, 360), QColor(236, 236, 240));
    painter.fillRect(QRect(800, 0, 800, 360), QColor(30, 30, 34));
    layer.paint(painter, t);
    // Shifts the same drawing by 800 on to the dark half, so both grounds show identical strokes.
    painter.translate(800, 0);
    layer.paint(painter, t);
    // Ends the painting before the image is saved.
    painter.end();
    sheet.save(out("live-strokes.png"));
    // 12 from the grid, 2 clicks and the fading stroke; the draft does not count.
    EXPECT_EQ(layer.strokes().size(), 15);
}

}  // namespace
