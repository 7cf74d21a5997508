/*
 * Drives the small panel controls with hand-made hover events and QTest clicks and keys, then
 * compares their sizes, colours, glass and tooltip texts with expected values. Three helpers carry
 * the shared work: hover() sends enter and leave events, grabAt2x() paints a widget into an image,
 * and fileCell() builds a picture cell with its action bar. State is mostly read straight after
 * the event; animated or delayed results are waited for with test::waitUntil(). The last two tests
 * also save pictures in test::outputDir().
 */
#include "design/ActionTile.h"
#include "design/DragHandle.h"
#include "design/FileActionBar.h"
#include "design/GlassView.h"
#include "design/IconButton.h"
#include "design/KeycapView.h"
#include "design/core/Palette.h"
#include "design/TooltipTrigger.h"
#include "design/TrafficCloseButton.h"
#include "design/core/Typeface.h"
#include "platform/Screens.h"
#include "support/TestSupport.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

class PanelControls : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. KeyCapSizes measures its expected widths with
    // the same typeface, so the fonts have to be there by then.
    static void SetUpTestSuite() { Typeface::registerFonts(); }
};

// sendEvent() delivers before it returns, so a test may read the new state on the next line. The
// real pointer is not moved.
void hover(QWidget* widget, bool inside) {
    if (inside) {
        QEnterEvent event(QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)));
        QCoreApplication::sendEvent(widget, &event);
    } else {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &event);
    }
}

// The image has four pixels for each point of the widget's area, so a pixel coordinate is twice
// the widget's own.
QImage grabAt2x(QWidget* widget, QColor ground) {
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    // Set before render() so that the widget still paints in points and comes out twice as large.
    image.setDevicePixelRatio(2);
    image.fill(ground);
    // DrawWindowBackground is left out: `ground` then shows through wherever a widget does not
    // fill its own background.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// A 98 pt shelf cell over a blue picture with its action bar of four buttons.
ActionBar* fileCell(QWidget* cell) {
    cell->resize(98, 98);
    QPalette palette = cell->palette();
    palette.setColor(QPalette::Window, QColor(70, 110, 160));
    cell->setPalette(palette);
    cell->setAutoFillBackground(true);
    ActionBar* bar = FileActionBar::make();
    FileActionBar::install(bar, cell);
    // The order counts: RenderedControls hovers entry 1, "Edit", and the wording test takes entry
    // 2, "Show in Folder".
    for (auto [symbol, label] : {std::pair{"doc.on.doc", "Copy"}, {"pencil.tip", "Edit"},
                                 {"folder", "Show in Folder"}, {"trash", "Move to Trash"}}) {
        auto* button = new IconButton(symbol, label, "", 14, QSize(49, 49));
        // A tint override keeps the symbols white over the picture, hovered or not.
        button->setTintOverride(QColor(Qt::white));
        // Replaces the height of 49 given to the constructor; 34 is also the button height the
        // bar's self test reports.
        button->setFixedHeight(34);
        bar->addArrangedView(button);
    }
    return bar;
}

}  // namespace

TEST_F(PanelControls, KeyCapSizes) {
    EXPECT_EQ(KeycapView::intrinsicSize("A", KeycapView::Size::small), QSize(18, 18));
    EXPECT_EQ(KeycapView::intrinsicSize("A", KeycapView::Size::regular), QSize(24, 24));
    const qreal wide = QFontMetricsF(Typeface::sans(12, QFont::DemiBold)).horizontalAdvance("Space");
    // A regular cap is its text width rounded up plus 12, and 24 high.
    EXPECT_EQ(KeycapView::intrinsicSize("Space", KeycapView::Size::regular),
              QSize(int(std::ceil(wide)) + 12, 24));
    const qreal small = QFontMetricsF(Typeface::sans(10, QFont::Bold)).horizontalAdvance("Esc");
    // A small cap adds 8 to the rounded width but is never narrower than its height: text 10.2
    // wide gives 11 + 8 = 19, while text 8 wide gives 16 and is raised to 18.
    EXPECT_EQ(KeycapView::intrinsicSize("Esc", KeycapView::Size::small),
              QSize(std::max(18, int(std::ceil(small)) + 8), 18));
    KeycapView cap("Ctrl+K", KeycapView::Size::small);
    // The widget's own hint has to agree with the static calculation, which needs no widget.
    EXPECT_EQ(cap.sizeHint(), KeycapView::intrinsicSize("Ctrl+K", KeycapView::Size::small));
}

TEST_F(PanelControls, IconButtonLooksFollowItsState) {
    struct Case {
        bool active, hovered, restsAsKey;
        // No value stands for a button with no glass state, the look of a plain button at rest.
        std::optional<GlassState> glass;
        QColor ink;
    } cases[] = {
        {false, false, false, std::nullopt, Palette::ink2()},
        {false, false, true, GlassState::rest, Palette::ink2()},
        {false, true, false, GlassState::hover, Palette::ink()},
        {true, false, false, GlassState::active, Palette::ink()},
        {true, true, true, GlassState::active, Palette::ink()},
    };
    // The rows show the order of precedence: active wins over hover and over resting as a key, as
    // the last row has all three set and still expects the active glass.
    for (const Case& c : cases) {
        IconButton button("pencil", "Edit", "", 14, QSize(34, 34));
        button.setActive(c.active);
        button.setRestsAsKey(c.restsAsKey);
        hover(&button, c.hovered);
        // The expected layer is built with the same GlassStyle::apply(), so this test pins which
        // state the button picks and its corner radius of 10, not the colours of each state.
        GlassLayer expected;
        expected.cornerRadius = 10;
        GlassStyle::apply(&expected, c.glass);
        EXPECT_EQ(button.glassLayer(), expected) << c.active << c.hovered << c.restsAsKey;
        EXPECT_EQ(button.symbolColor(), c.ink) << c.active << c.hovered << c.restsAsKey;
    }
    // A fixed tint stays through hover and activation while the glass changes.
    IconButton tinted("pencil", "Edit", "", 14, QSize(34, 34));
    // Set before the hover and the activation, so that both get a chance to change the symbol
    // colour.
    tinted.setTintOverride(QColor(Qt::white));
    hover(&tinted, true);
    tinted.setActive(true);
    EXPECT_EQ(tinted.symbolColor(), QColor(Qt::white));
    // The border shows that the glass did react although the symbol colour stayed.
    EXPECT_EQ(tinted.glassLayer().border, Palette::hairlineStrong());
}

TEST_F(PanelControls, IconButtonCaptionFollowsActiveAndPressSprings) {
    IconButton button("pencil", "Edit", "", 14, QSize(34, 34));
    KeycapView cap("E", KeycapView::Size::small);
    // From here on the button passes its active state to the cap; the test never sets the cap
    // itself.
    button.setCaption(&cap);
    button.setActive(true);
    EXPECT_TRUE(cap.isActive());
    button.setActive(false);
    EXPECT_FALSE(cap.isActive());

    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    // (17, 17) is the middle of the 34 point button. The release has to land inside the button as
    // well, or Qt sends no clicked signal.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(17, 17));
    // Read with no wait, so the press has to shrink the button at once.
    EXPECT_LT(button.pressScale(), 0.95);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(17, 17));
    EXPECT_EQ(clicked.count(), 1);
    // The way back is animated, hence the wait. It has to end on exactly 1.0, not close to it.
    ASSERT_TRUE(test::waitUntil([&] { return button.pressScale() == 1.0; }));
}

TEST_F(PanelControls, IconButtonKeyTextAndShortcut) {
    // Without a key there is no text at all, even when modifiers are given.
    EXPECT_EQ(IconButton::keyText("", Qt::ControlModifier), std::nullopt);
    EXPECT_EQ(IconButton::keyText("s", Qt::ControlModifier), QString("Ctrl+S"));
    EXPECT_EQ(IconButton::keyText("e", {}), QString("E"));
    EXPECT_EQ(IconButton::keyText("z", Qt::ControlModifier | Qt::ShiftModifier), QString("Ctrl+Shift+Z"));
    // The spoken order is fixed by keyText(): Alt comes before Super although the flags are
    // written the other way round here. The letter is put in upper case.
    EXPECT_EQ(IconButton::keyText("k", Qt::MetaModifier | Qt::AltModifier), QString("Alt+Super+K"));

    // One key and modifier given to the constructor feed both the shortcut and the tooltip's key
    // text, which the checks below compare.
    IconButton save("square.and.arrow.down", "Save", "s", 16, QSize(52, 52), Qt::ControlModifier);
    EXPECT_EQ(save.shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    TooltipTrigger* trigger = TooltipTrigger::of(&save);
    // Stops the test here when no trigger is attached, because the next lines dereference it.
    ASSERT_TRUE(trigger);
    EXPECT_EQ(trigger->label(), "Save");
    EXPECT_EQ(trigger->key(), QString("Ctrl+S"));
    EXPECT_EQ(save.accessibleName(), "Save");

    IconButton unknown("no.such.symbol", "Nothing", "", 14, QSize(34, 34));
    EXPECT_FALSE(unknown.hasImage());
    QSignalSpy clicked(&unknown, &QAbstractButton::clicked);
    QTest::mouseClick(&unknown, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicked.count(), 1);  // works without an image
}

TEST_F(PanelControls, FileActionBarSelfTest) {
    // Capturing starts before the call because layoutSelfTest() prints its line as well as
    // returning it.
    testing::internal::CaptureStdout();
    const QString line = FileActionBar::layoutSelfTest();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(line, "action bar ok: cell 98.0pt, 4 buttons of 23.0x34.0pt");
    // The printed text is the returned line plus one newline, and nothing else may reach standard
    // output.
    EXPECT_EQ(out, line.toStdString() + "\n");

    // Whole numbers keep one decimal, as in the "98.0pt" of the line above.
    EXPECT_EQ(FileActionBar::formatNumber(98), "98.0");
    EXPECT_EQ(FileActionBar::formatNumber(23.5), "23.5");
    EXPECT_EQ(FileActionBar::formatNumber(0.1), "0.1");
}

TEST_F(PanelControls, FileActionBarCoversTheCellBottomAsItResizes) {
    QWidget cell;
    cell.resize(98, 98);
    ActionBar* bar = FileActionBar::make();
    FileActionBar::install(bar, &cell);
    // Qt holds back the resize event of a hidden widget until it is shown, so the cell must be
    // visible for the second check.
    cell.show();
    // The bar is 42 high and sits at the bottom: 98 - 42 = 56, and after the resize 120 - 42 = 78.
    EXPECT_EQ(bar->geometry(), QRect(0, 56, 98, 42));
    cell.resize(150, 120);
    // No events are processed between the resize and this check, so the bar has to follow within
    // the resize itself.
    EXPECT_EQ(bar->geometry(), QRect(0, 78, 150, 42));
}

TEST_F(PanelControls, DragHandleDotsStayCentred) {
    for (QRectF bounds : {QRectF(0, 0, 28, 14), QRectF(0, 0, 60, 30)}) {
        // Two rows of four, the first row at indexes 0 to 3. In the 28 by 14 area even spacing
        // puts them at x = 5, 11, 17, 23 and y = 4.5, 9.5.
        const QList<QPointF> dots = DragHandle::dotCentres(bounds);
        ASSERT_EQ(dots.size(), 8);
        QPointF sum;
        for (const QPointF& d : dots)
            sum += d;
        // The mean of the dots is the middle of the group.
        EXPECT_EQ(sum / 8, bounds.center());
        // The gaps of 6 and 5 are the same for both areas: a larger handle gets more space around
        // its dots, not wider gaps.
        EXPECT_EQ(dots[1].x() - dots[0].x(), 6);
        EXPECT_EQ(dots[4].y() - dots[0].y(), 5);
    }
}

TEST_F(PanelControls, CloseLightShowsItsCrossOnHover) {
    TrafficCloseButton close;
    EXPECT_EQ(close.size(), QSize(14, 14));
    EXPECT_EQ(TooltipTrigger::of(&close)->label(), "Close");
    // Paints afresh on each call, so it sees the current hover state. The 14 point button becomes
    // 28 pixels wide, which puts its centre at pixel 14.
    auto centre = [&] { return grabAt2x(&close, Qt::black).pixelColor(14, 14); };
    EXPECT_GT(centre().red(), 200);  // plain red disc
    hover(&close, true);
    EXPECT_TRUE(close.showsCross());
    EXPECT_LT(centre().red(), 200);  // the dark cross runs through the middle
    hover(&close, false);
    EXPECT_FALSE(close.showsCross());
}

TEST_F(PanelControls, ActionTileIsOneButtonWithItsKey) {
    QWidget card;
    auto* tile = new ActionTile("doc.on.doc", "Copy", "C", &card);
    tile->setGeometry(10, 10, 80, 76);
    card.resize(100, 100);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    EXPECT_EQ(tile->height(), 76);
    EXPECT_EQ(tile->shortcut(), QKeySequence(Qt::Key_C));
    EXPECT_EQ(tile->keycap()->text(), "C");
    EXPECT_EQ(TooltipTrigger::of(tile)->key(), QString("C"));

    QSignalSpy clicked(tile, &QAbstractButton::clicked);
    // On the key cap: the tile takes the click.
    const QPoint onCap = tile->keycap()->geometry().center();
    // QTest sends the event straight to the widget it is given, so this click and the next try the
    // same spot by way of the cap and by way of the tile. The count may therefore be 1 or 2.
    QTest::mouseClick(tile->keycap(), Qt::LeftButton, {}, tile->keycap()->rect().center());
    QTest::mouseClick(tile, Qt::LeftButton, {}, onCap);
    EXPECT_GE(clicked.count(), 1);
    // childAt() skips children that let the mouse through. Null at a point covered by the cap
    // means that a real click there goes to the tile.
    EXPECT_EQ(tile->childAt(onCap), nullptr);

    // The plain lower-case letter fires it while its card's window is active.
    card.activateWindow();
    // A window shortcut fires only in the active window, so the key must not be sent earlier.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&card));
    // Counts from here because the clicks above may have added one or two.
    const int before = clicked.count();
    // The key goes to the card, not to the tile, so it can reach the tile only as a shortcut.
    QTest::keyClick(&card, Qt::Key_C);
    EXPECT_TRUE(test::waitUntil([&] { return clicked.count() == before + 1; }));  // an animated click

    hover(tile, true);
    EXPECT_EQ(tile->background(), Palette::hairline());
    hover(tile, false);
    // At rest only the alpha is checked, since the colour of a fully transparent background cannot
    // be seen.
    EXPECT_EQ(tile->background().alpha(), 0);
}

TEST_F(PanelControls, RenderedControls) {
    // Key caps.
    QWidget caps;
    auto* row = new QHBoxLayout(&caps);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    // Made ahead of the list so it can be activated; its place in the row, second, comes from the
    // order of the list.
    auto* active = new KeycapView("E", KeycapView::Size::small, &caps);
    active->setActive(true);
    for (QWidget* w : std::initializer_list<QWidget*>{
             new KeycapView("A", KeycapView::Size::small, &caps), active,
             new KeycapView("Ctrl+K", KeycapView::Size::small, &caps),
             new KeycapView("C", KeycapView::Size::regular, &caps),
             new KeycapView("Space", KeycapView::Size::regular, &caps)})
        row->addWidget(w, 0, Qt::AlignVCenter);
    // The widget is never shown, so nothing else gives it the size its layout asks for.
    caps.resize(caps.sizeHint());
    grabAt2x(&caps, QColor(22, 22, 24)).save(QString::fromStdString((test::outputDir() / "keycaps.png").string()));

    // A file cell with its action bar over a picture.
    QWidget cell;
    ActionBar* bar = fileCell(&cell);
    // The cell is not shown either, so the layout is run by hand to place the buttons before they
    // are painted.
    bar->layout()->activate();
    hover(bar->arrangedViews()[1], true);
    grabAt2x(&cell, Qt::black).save(QString::fromStdString((test::outputDir() / "file-action-bar.png").string()));

    // Icon buttons on glass: plain, rests as key, hovered, active; close light and a tile.
    GlassView glass(14, GlassMaterial::underWindowBackground);
    auto* buttons = new QHBoxLayout(&glass);
    buttons->setContentsMargins(10, 10, 10, 10);
    buttons->setSpacing(6);
    auto* plain = new IconButton("pencil.tip", "Pen", "p", 15, QSize(34, 34));
    auto* key = new IconButton("rectangle.dashed", "Region", "", 15, QSize(34, 34));
    // Idle like the plain button beside it, but drawn with the resting glass.
    key->setRestsAsKey(true);
    auto* hovered = new IconButton("doc.on.doc", "Copy", "", 15, QSize(34, 34));
    auto* on = new IconButton("arrow.up.and.down.text.horizontal", "Scroll", "", 15, QSize(34, 34));
    on->setActive(true);
    auto* close = new TrafficCloseButton();
    auto* tile = new ActionTile("doc.on.doc", "Copy", "C");
    tile->setFixedWidth(76);
    for (QWidget* w : std::initializer_list<QWidget*>{plain, key, hovered, on})
        buttons->addWidget(w);
    // Added outside the loop because it needs its own alignment to stay centred in the taller row.
    buttons->addWidget(close, 0, Qt::AlignVCenter);
    buttons->addWidget(tile);
    glass.resize(glass.sizeHint());
    // Comes after the resize, so that the buttons are laid out in the final size.
    glass.layout()->activate();
    hover(hovered, true);
    hover(tile, true);
    grabAt2x(&glass, QColor(58, 72, 96)).save(QString::fromStdString((test::outputDir() / "icon-buttons.png").string()));
    // The pictures are for the eye; no check here looks at their content.
    SUCCEED();
}

// The words a Linux user reads: "Show in Folder" on the action bar, and
// modifier names rather than Mac symbols in the key caps of tooltips. The
// bar's buttons are made before the bar adopts them: their tooltips must
// survive the move.
TEST_F(PanelControls, ActionBarAndKeyCapsUseTheDesktopsWords) {
    // One made-up screen of 1920 by 1080 gives the tooltips the same room on any machine. Screens
    // is handed the address of this local object, hence the install(nullptr) that ends the test.
    FakeScreens screens;
    ScreenInfo main;
    main.name = "DP-1";
    main.geometry = main.availableGeometry = QRect(0, 0, 1920, 1080);
    screens.screens = {main};
    Screens::install(&screens);

    QWidget window;
    window.setGeometry(600, 400, 300, 190);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(40, 46, 60));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto* cell = new QWidget(&window);
    ActionBar* bar = fileCell(cell);
    cell->move(16, 16);
    // value() gives null when the bar has fewer than three views; the check further down stops the
    // test before that is used.
    QWidget* folder = bar->arrangedViews().value(2);
    auto* save = new IconButton("square.and.arrow.down", "Save", "s", 16, QSize(52, 52),
                                Qt::ControlModifier, &window);
    save->move(180, 30);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    bar->layout()->activate();

    // Each tooltip as the user sees it, and where it stands in the window.
    auto tooltipOf = [&](QWidget* host) -> std::pair<QImage, QPoint> {
        // Gives back a null image when the host has no trigger or its panel does not appear in
        // time, and the callers check for that.
        TooltipTrigger* trigger = TooltipTrigger::of(host);
        if (!trigger)
            return {};
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), host->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(host, &enter);
        // The panel does not have to be there right after the enter event, so it is polled for.
        if (!test::waitUntil([&] { return trigger->panel() != nullptr; }))
            return {};
        QWidget* panel = trigger->panel();
        // The panel is placed in screen coordinates; taking off the window's position gives the
        // offset used to draw it into the window's picture.
        const QPoint at = panel->pos() - window.pos();
        // Painted before the leave event, which tells the trigger that the pointer has gone and
        // its tooltip is no longer wanted.
        QImage image = grabAt2x(panel, Qt::transparent);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(host, &leave);
        return {image, at};
    };
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(TooltipTrigger::of(folder)->label(), "Show in Folder");
    EXPECT_EQ(TooltipTrigger::of(save)->key(), QString("Ctrl+S"));
    const auto [folderTip, folderAt] = tooltipOf(folder);
    const auto [saveTip, saveAt] = tooltipOf(save);
    ASSERT_FALSE(folderTip.isNull());
    ASSERT_FALSE(saveTip.isNull());

    // The picture keeps a device pixel ratio of 2, so the painter works in points: a tooltip at
    // offset 10 lands 20 pixels in, and its own 2x image is drawn at the matching size.
    QImage picture = grabAt2x(&window, QColor(40, 46, 60));
    {
        QPainter p(&picture);
        p.drawImage(folderAt, folderTip);
        p.drawImage(saveAt, saveTip);
    }
    picture.save(QString::fromStdString((test::outputDir() / "action-bar-words.png").string()));
    Screens::install(nullptr);
}
