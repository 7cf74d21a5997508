// The editor's small controls, its backdrop bar and its staged demo windows,
// on the offscreen platform.
#include "annotate/CanvasView.h"
#include "annotate/Editor.h"
#include "annotate/EditorLayout.h"
#include "annotate/EditorToolbar.h"
#include "annotate/InkSwatches.h"
#include "annotate/SegmentedBar.h"
#include "annotate/SwatchButton.h"
#include "annotate/ThicknessPicker.h"
#include "annotate/ThinSliderCell.h"
#include "design/Accessibility.h"
#include "design/IconButton.h"
#include "design/TooltipTrigger.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "platform/Workspace.h"

#include "Golden.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QWheelEvent>
#include <QScrollBar>
#include <QPainter>
#include <QSlider>
#include <QTest>

namespace pelmar {
namespace {

namespace fs = std::filesystem;

// Clicks the controls at fixed points and collects what their callbacks report, so both a wrong
// cell and an extra or missing report fail the test.
TEST(EditorControls, PressesMapToCells) {
    std::vector<double> widths;
    ThicknessPicker picker([&](double w) { widths.push_back(w); });
    // Left of the first cell, the 2-point gap after it, right of the last.
    for (int x : {0, 27, 81}) QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(x, 13));
    // No press is lost at the edges: x 0 and the gap at x 27 both report the first cell's 6, and x
    // 81, past the last cell, reports its 21.
    EXPECT_EQ(widths, (std::vector<double>{6, 6, 21}));

    std::vector<QColor> inks;
    InkSwatches swatches([&](const QColor& c) { inks.push_back(c); });
    // Dot 0 spans x 4...26 and dot 1 34...56: x 29 is within 4 of dot 0,
    // x 30 exactly midway, x 31 within 4 of dot 1.
    QTest::mouseClick(&swatches, Qt::LeftButton, {}, QPoint(30, 15));
    EXPECT_TRUE(inks.empty()) << "midway chooses neither";
    QTest::mouseClick(&swatches, Qt::LeftButton, {}, QPoint(31, 15));
    QTest::mouseClick(&swatches, Qt::LeftButton, {}, QPoint(29, 15));
    QTest::mouseClick(&swatches, Qt::LeftButton, {}, QPoint(29, 15));
    // Three reports are due: dot 1 from x 31, then dot 0 twice from x 29. The assertion stops the
    // test before the indexing below could run past the end.
    ASSERT_EQ(inks.size(), 3u) << "the chosen ink reports again";
    EXPECT_EQ(inks[0], InkSwatches::inks()[1].color);
    EXPECT_EQ(inks[1], InkSwatches::inks()[0].color);

    std::vector<int> picked;
    SegmentedBar bar({"Auto", "16:9", "4:3", "1:1", "1.91:1"}, [&](int i) { picked.push_back(i); });
    ASSERT_EQ(bar.cells().size(), 5);
    EXPECT_EQ(bar.height(), 34);
    // Cell edges can be fractional, so the width is the last right edge plus the 3-point margin,
    // rounded up: an edge at 200.4 would need 204.
    EXPECT_EQ(bar.width(), int(std::ceil(bar.cells().back().right() + 3)));
    double x = 3;
    for (const QRectF& cell : bar.cells()) {
        EXPECT_EQ(cell.left(), x) << "cells touch";
        EXPECT_EQ(cell.top(), 3);
        EXPECT_EQ(cell.height(), 28);
        x = cell.right();
    }
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(1, 17));  // the 3-point margin
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.cells()[0].center().toPoint());  // already chosen
    // Unlike the ink swatches above, the bar stays silent when the chosen cell is pressed again.
    EXPECT_TRUE(picked.empty());
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.cells()[3].center().toPoint());
    // Index 3 is the fourth title, "1:1", which the bar then also gives as its accessible value.
    EXPECT_EQ(picked, std::vector<int>{3});
    EXPECT_EQ(Accessibility::value(&bar), QString("1:1"));

    // Sliders count fractions in steps of 1e-4.
    QSlider* slider = ThinSliderCell::slider(0, 0.22, 0.08);
    // 0.22 / 0.0001 is 2200 steps, and the starting 0.08 is step 800.
    EXPECT_EQ(slider->maximum(), 2200);
    EXPECT_EQ(slider->value(), 800);
    ThinSliderCell::setValue(slider, 0.5);
    // 0.5 would be step 5000; the slider stops at 2200, which reads back as 0.22.
    EXPECT_DOUBLE_EQ(ThinSliderCell::value(slider), 0.22);
    // The slider was made without a parent, so the test has to delete it.
    delete slider;
}

// A swatch drawn at twice its size on the bar's ground.
QImage swatchPicture(SwatchButton& swatch) {
    // The picture is 68 x 68 pixels, but at a device pixel ratio of 2 the swatch still draws in
    // its own 34 x 34 points.
    QImage picture(QSize(34, 34) * 2, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(2);
    picture.fill(QColor(0x12, 0x12, 0x12));
    // DrawChildren without DrawWindowBackground keeps the widget from painting its window
    // background over the fill above.
    swatch.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

TEST(EditorControls, SwatchLooks) {
    Typeface::registerFonts();
    SwatchButton none(Backdrop::presets().front(), false);
    EXPECT_EQ(none.size(), QSize(34, 34));
    EXPECT_EQ(none.accessibleName(), QString("None backdrop"));
    EXPECT_EQ(TooltipTrigger::of(&none)->label(), QString("None"));
    test::expectMatchesGolden(swatchPicture(none), "swatch-none");

    // The custom swatch is pictured first with no colour, then with one and active, which also
    // shows that setPreset changes the look of an existing button.
    SwatchButton custom(Backdrop::Preset{"Custom colour", {}, 0}, true);
    test::expectMatchesGolden(swatchPicture(custom), "swatch-custom");
    custom.setPreset({"Custom colour", {QColor(0x5B, 0x7B, 0xE8)}, 0});
    custom.setActive(true);
    test::expectMatchesGolden(swatchPicture(custom), "swatch-custom-active");

    SwatchButton dusk(*Backdrop::presetNamed(u"Dusk"), false);
    dusk.setActive(true);
    const QImage active = swatchPicture(dusk);
    // The pixel read below, (34, 3) at two pixels a point, is the point (17, 1.5): the middle of
    // the top edge, on the ring.
    test::expectMatchesGolden(active, "swatch-dusk-active");
    // The ring lies 1 point inside the bounds, outside the 3.5-point tile.
    EXPECT_EQ(active.pixelColor(34, 3), Palette::green());
}

// A framed picture painted by a widget that sits inside its window: grabbing
// the window puts the image where the painter was told, not moved twice by
// the widget's offset.
TEST(EditorControls, AFramedPictureLandsInPlaceWhenTheWindowIsGrabbed) {
    // Keeps the rectangle that draw() returns, in the widget's own coordinates, so the test can
    // compare where the image was said to go with where its pixels are.
    class Framed final : public QWidget {
    public:
        QImage image{120, 80, QImage::Format_RGB32};
        Backdrop backdrop;
        QRectF placed;

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            placed = backdrop.draw(image, painter, rect());
        }
    };
    QWidget window;
    window.resize(400, 300);
    auto* framed = new Framed;
    framed->setParent(&window);
    framed->setGeometry(30, 76, 300, 200);
    framed->image.fill(Qt::red);
    framed->backdrop.preset = Backdrop::presetNamed(u"Night");
    // Square corners keep the probes 3 points inside the image's corners on red; a large rounding
    // could cut them off.
    framed->backdrop.cornerRadius = 0;
    // Grabbing paints the child even though the window is never shown. It has to come before
    // `placed` is read, because paintEvent fills that in.
    const QImage shot = window.grab().toImage();
    const QRectF image = framed->placed.translated(30, 76);
    ASSERT_FALSE(image.isEmpty());
    // The inner probes must be red and the outer ones, 4 points above and below, must not. Were
    // the offset applied twice, the image would sit 76 points too low and the top left probe would
    // miss it.
    EXPECT_EQ(shot.pixelColor((image.topLeft() + QPointF(3, 3)).toPoint()), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor((image.bottomRight() - QPointF(3, 3)).toPoint()), QColor(Qt::red));
    EXPECT_NE(shot.pixelColor((image.topLeft() - QPointF(0, 4)).toPoint()), QColor(Qt::red));
    EXPECT_NE(shot.pixelColor((image.bottomRight() + QPointF(0, 4)).toPoint()), QColor(Qt::red));
}

// Gives each test a temporary home and a fake workspace, and cancels the editors it leaves open.
// The helpers rely on Editor::openEditors() listing the newest editor last.
class BackdropBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        Typeface::registerFonts();
        Workspace::install(&workspace);
    }
    void TearDown() override {
        // Loops over a copy of the list, so an editor that leaves the open list when cancelled
        // cannot upset the iteration.
        for (Editor* e : QList<Editor*>(Editor::openEditors())) e->cancel();
        QCoreApplication::processEvents();
        // Uninstalled last, so the cancelled editors and their queued events still find a
        // workspace, but before the fixture's member is destroyed and the pointer would dangle.
        Workspace::install(nullptr);
    }
    Editor* open(const QImage& image) {
        Editor::open(image, home / "shot.png");
        return Editor::openEditors().back();
    }
    static QStringList swatchNames(Editor* editor) {
        QStringList names;
        for (SwatchButton* s : demoDescendants<SwatchButton>(editor->backdropBar())) names.append(s->preset().name);
        return names;
    }
    // Returns null when no swatch has the name. The tests use the result unchecked, so a renamed
    // preset crashes them rather than failing an expectation.
    static SwatchButton* swatch(Editor* editor, const QString& name) {
        for (SwatchButton* s : demoDescendants<SwatchButton>(editor->backdropBar()))
            if (s->preset().name == name) return s;
        return nullptr;
    }
    static QColorDialog* colorPanel() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* panel = qobject_cast<QColorDialog*>(w)) return panel;
        return nullptr;
    }

    test::TempHome home;
    FakeWorkspace workspace;
};

TEST_F(BackdropBarTest, SwatchesComeInOrderWithAndWithoutAuto) {
    const QStringList solids{"Sand", "White", "Slate", "Sage", "Mint", "Violet",
                             "Coral", "Blue", "Peach", "Black", "Lilac"};
    Editor* editor = open(Backdrop::sampleImage({400, 200}));
    EXPECT_EQ(swatchNames(editor), QStringList({"None", "Auto", "Custom colour", "Sage gradient", "Dusk", "Ember",
                                                "Ocean", "Apricot", "Blush", "Night"}) +
                                       solids);
    // The row has 21 swatches, 10 before the solids and 11 solids; the custom one is not a preset
    // option, which leaves 20.
    EXPECT_EQ(editor->presetOptions().size(), 20);
    EXPECT_TRUE(swatch(editor, "None")->isActive());

    // No automatic preset for an image that cannot be sampled: the tags
    // still index the offered presets.
    Editor* plain = open(QImage());
    // Custom colour stays third in both rows: without Auto, Sage gradient moves up to second
    // place, ahead of it.
    EXPECT_EQ(swatchNames(plain), QStringList({"None", "Sage gradient", "Custom colour", "Dusk", "Ember", "Ocean",
                                               "Apricot", "Blush", "Night"}) +
                                      solids);
    // A tag is an index into this editor's own options, so it must shift along when Auto is
    // absent. The custom swatch has no entry there and is left out.
    for (SwatchButton* s : demoDescendants<SwatchButton>(plain->backdropBar()))
        if (s != plain->customSwatch()) EXPECT_EQ(plain->presetOptions()[s->tag()].name, s->preset().name);

    // The starting backdrop: sliders at 0.08 and 0.018, the ratio on Auto.
    QList<QSlider*> sliders = demoDescendants<QSlider>(editor->backdropBar());
    // Padding comes first and corners second; later tests take the front slider as the padding.
    ASSERT_EQ(sliders.size(), 2);
    EXPECT_EQ(sliders[0]->accessibleName(), QString("Padding"));
    EXPECT_DOUBLE_EQ(ThinSliderCell::value(sliders[0]), 0.08);
    EXPECT_EQ(sliders[0]->maximum(), ThinSliderCell::steps(0.22));
    EXPECT_EQ(sliders[1]->accessibleName(), QString("Corners"));
    EXPECT_DOUBLE_EQ(ThinSliderCell::value(sliders[1]), 0.018);
    EXPECT_EQ(sliders[1]->maximum(), ThinSliderCell::steps(0.06));
    EXPECT_EQ(editor->ratioBar()->selected(), 0);
    EXPECT_EQ(editor->ratioBar()->titles(), QStringList({"Auto", "16:9", "4:3", "1:1", "1.91:1"}));
    EXPECT_EQ(TooltipTrigger::of(editor->ratioBar())->label(),
              QString("Canvas aspect ratio. Always grows the background, never crops the shot."));
}

// Takes one editor through three rounds of the chooser: cancelled with no backdrop, accepted from
// Night, cancelled from Ember. State carries over, so the order matters: the third round expects
// the colour accepted in the second.
TEST_F(BackdropBarTest, TheCustomColourPreviewsLiveAndCancelPutsTheBackdropBack) {
    Editor* editor = open(Backdrop::sampleImage({400, 200}));
    // Sums up the backdrop as its name and first colour, such as "Custom colour #204060", or
    // nullopt when none is set, so one comparison covers both.
    const auto shown = [editor]() -> std::optional<QString> {
        const std::optional<Backdrop::Preset>& preset = editor->canvas()->model().backdrop().preset;
        if (!preset) return std::nullopt;
        return preset->name + " " + (preset->colors.isEmpty() ? QString() : CanvasModel::hex(preset->colors.front()));
    };
    QTest::mouseClick(editor->customSwatch(), Qt::LeftButton);
    QColorDialog* chooser = editor->colorChooser();
    ASSERT_TRUE(chooser);
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_EQ(chooser->windowTitle(), QString("Custom colour"));
    EXPECT_FALSE(chooser->testOption(QColorDialog::NoButtons)) << "OK and Cancel";
    EXPECT_FALSE(chooser->testOption(QColorDialog::ShowAlphaChannel));
    EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
    EXPECT_EQ(chooser->currentColor(), QColor(0x7D, 0xB3, 0x94)) << "green the first time";
    EXPECT_EQ(shown(), std::nullopt) << "opening changes nothing yet";
    EXPECT_TRUE(swatch(editor, "None")->isActive());

    // Live: the backdrop follows the chooser; Escape puts it back.
    chooser->setCurrentColor(QColor(0x20, 0x40, 0x60));
    EXPECT_EQ(shown(), QString("Custom colour #204060"));
    // Saved for a person to look at; nothing compares it.
    chooser->grab().save(QString::fromStdString((test::outputDir() / "editor-custom-colour.png").string()));
    EXPECT_TRUE(editor->customSwatch()->isActive());
    EXPECT_FALSE(swatch(editor, "None")->isActive());
    QTest::keyClick(chooser, Qt::Key_Escape);
    // Lets queued events run, so the closed chooser is gone before the editor is asked for it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(editor->colorChooser());
    EXPECT_EQ(shown(), std::nullopt);
    EXPECT_TRUE(swatch(editor, "None")->isActive());
    EXPECT_FALSE(editor->customSwatch()->isActive());
    EXPECT_TRUE(editor->customSwatch()->preset().colors.isEmpty()) << "the swatch as it was too";

    // From a preset, the chooser starts on its colour; OK keeps the choice.
    QTest::mouseClick(swatch(editor, "Night"), Qt::LeftButton);
    const std::optional<QString> night = shown();
    QTest::mouseClick(editor->customSwatch(), Qt::LeftButton);
    // Fetched anew for each round, since the earlier pointer went stale when that chooser closed.
    chooser = editor->colorChooser();
    ASSERT_TRUE(chooser);
    // section(' ', 1) drops everything up to the first space and leaves the hex colour. That works
    // because "Night" is one word; "Sage gradient" would leave "gradient" in front.
    EXPECT_EQ(CanvasModel::hex(chooser->currentColor()), night->section(' ', 1));
    chooser->setCurrentColor(QColor(0xAA, 0x33, 0x22));
    chooser->accept();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), QString("Custom colour #AA3322"));
    EXPECT_TRUE(editor->customSwatch()->isActive());

    // Cancel after a preset: that preset comes back, the custom colour stays on its swatch.
    QTest::mouseClick(swatch(editor, "Ember"), Qt::LeftButton);
    const std::optional<QString> ember = shown();
    QTest::mouseClick(editor->customSwatch(), Qt::LeftButton);
    chooser = editor->colorChooser();
    ASSERT_TRUE(chooser);
    // Once a custom colour has been accepted, the chooser starts on it and no longer on the
    // current preset's colour, as it did with Night.
    EXPECT_EQ(chooser->currentColor(), QColor(0xAA, 0x33, 0x22)) << "the last custom colour";
    chooser->setCurrentColor(QColor(0x10, 0x10, 0x10));
    chooser->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), ember);
    EXPECT_TRUE(swatch(editor, "Ember")->isActive());
    // The swatch keeps the accepted #AA3322, not the #101010 that was only previewed.
    EXPECT_EQ(editor->customSwatch()->preset().colors, QList<QColor>{QColor(0xAA, 0x33, 0x22)});

    // Each editor has a chooser of its own.
    Editor* second = open(Backdrop::sampleImage({300, 300}));
    QTest::mouseClick(second->customSwatch(), Qt::LeftButton);
    ASSERT_TRUE(second->colorChooser());
    second->colorChooser()->setCurrentColor(QColor(0x33, 0x66, 0x99));
    // The lambda reads the first editor, which must still show Ember while the second previews its
    // own colour.
    EXPECT_EQ(ember, shown());
    second->colorChooser()->reject();
}

// The swatch row at the editor's usual width shows a few swatches and
// scrolls: by the wheel either way, by a drag that clicks nothing, and by the
// chevrons, with a fade at each end that has more. A chosen swatch shows whole.
TEST_F(BackdropBarTest, ThePresetRowScrollsWithFadesAndChevrons) {
    Editor* editor = open(Backdrop::sampleImage({800, 500}));
    // The size is fixed and the window shown, with events run, so the layout has settled before
    // any width is measured.
    editor->window()->resize(840, 680);
    editor->window()->show();
    QCoreApplication::processEvents();
    EditorLayout::ScrollingStrip* strip = editor->backdropBar()->swatches();
    QScrollBar* bar = strip->horizontalScrollBar();
    // Everything below needs a row too wide for its strip; if the swatches ever all fit, the test
    // stops here instead of failing confusingly later.
    ASSERT_LT(strip->width(), strip->contentWidth());
    ASSERT_GT(bar->maximum(), 0);
    // One character for each side: "<" or ">" where that end's chevron shows, "-" where it is
    // hidden. "->" is thus the start of the row and "<-" its end.
    const auto ends = [strip] {
        return QString(strip->end(false)->isVisibleTo(strip) ? "<" : "-") + (strip->end(true)->isVisibleTo(strip) ? ">" : "-");
    };
    EXPECT_EQ(ends(), "->") << "more only after";

    // The wheel, down or sideways, scrolls the row onwards (what reaches
    // the row from over a swatch is the x11 test's).
    for (QPoint notch : {QPoint(0, -120), QPoint(-120, 0)}) {
        // 120 units are one notch of a mouse wheel. The second notch continues from where the
        // first left the row, so each is compared with its own starting value.
        const int before = bar->value();
        QWheelEvent wheel(QPointF(10, 10), strip->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), notch,
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(strip->viewport(), &wheel);
        EXPECT_GT(bar->value(), before) << notch.x() << "," << notch.y();
    }
    EXPECT_EQ(ends(), "<>") << "more on both sides";
    bar->setValue(bar->maximum());
    EXPECT_EQ(ends(), "<-");

    // A drag that starts on a swatch scrolls and does not pick it.
    bar->setValue(bar->maximum());
    SwatchButton* under = swatch(editor, "Sage");
    // The start is kept in screen coordinates, because the swatch itself slides along under the
    // pointer during the drag.
    const QPoint at = under->rect().center(), start = under->mapToGlobal(at);
    QTest::mousePress(under, Qt::LeftButton, {}, at);
    // The pointer moves on the screen; the swatch moves with the row.
    for (int dx = 10; dx <= 60; dx += 10) QTest::mouseMove(under, under->mapFromGlobal(start + QPoint(dx, 0)));
    QTest::mouseRelease(under, Qt::LeftButton, {}, under->mapFromGlobal(start + QPoint(60, 0)));
    // Pulling the row 60 to the right lowers the scroll value by 60. The whole distance counts,
    // with nothing lost to a threshold before the drag begins.
    EXPECT_EQ(bar->value(), bar->maximum() - 60);
    EXPECT_FALSE(editor->canvas()->model().backdrop().isActive()) << "the drag picked nothing";
    EXPECT_TRUE(swatch(editor, "None")->isActive());
    // A plain click still picks.
    QTest::mouseClick(under, Qt::LeftButton, {}, under->rect().center());
    EXPECT_EQ(editor->canvas()->model().backdrop().preset->name, QString("Sage"));

    // The chevron pages back; a swatch chosen at the far end glides into view, clear of the fade.
    const int from = strip->target();  // the pick may still be gliding
    QTest::mouseClick(strip->end(false), Qt::LeftButton);
    // A page is the viewport's width less 60, so some swatches stay in sight, and it stops at 0:
    // from 500 with a viewport of 400, the row goes to 160. The move is animated, hence the wait.
    EXPECT_TRUE(test::waitUntil([&] { return bar->value() == std::max(0, from - (strip->viewport()->width() - 60)); }));
    bar->setValue(0);
    SwatchButton* last = demoDescendants<SwatchButton>(strip).back();
    // click() needs no pointer position, so it works on a swatch that is scrolled out of sight.
    last->click();
    EXPECT_TRUE(test::waitUntil([&] { return bar->value() == bar->maximum(); })) << "the last one shows whole";
    SwatchButton* middle = swatch(editor, "Night");
    bar->setValue(0);
    middle->click();
    EXPECT_TRUE(test::waitUntil([&] {
        // Measured again at each poll, because the swatch moves while the row glides.
        const QRect r(middle->mapTo(strip, QPoint()), middle->size());
        // QRect::right() is left + width - 1. In a strip 400 wide with a 30-wide chevron, right
        // may reach 370, so a swatch 34 wide may start at 337 at the latest.
        return r.left() >= 0 && r.right() < strip->width() - strip->end(true)->width() + 1;
    })) << "clear of the fade";
    bar->setValue(bar->maximum() / 2);
    QCoreApplication::processEvents();
    editor->backdropBar()->grab().save(QString::fromStdString((test::outputDir() / "editor-preset-row.png").string()));
}

// Records one mark, then changes preset, ratio and padding. The undo at the end must take back the
// mark, though the backdrop changes came after it.
TEST_F(BackdropBarTest, RatioPaddingAndUndo) {
    Editor* editor = open(Backdrop::sampleImage({400, 200}));
    CanvasView* canvas = editor->canvas();
    canvas->setMarks({});
    // A mark, recorded in the history.
    editor->pickTool(Mark::Kind::rect);
    const CanvasGeometry& g = canvas->model().geometry();
    // Maps image pixels to view points, so the drag can be given in the image's coordinates
    // whatever scale the canvas shows it at.
    const QTransform t = CanvasGeometry::imageTransform(g.imageRect(), g.imageSize, g.crop);
    QTest::mousePress(canvas, Qt::LeftButton, {}, t.map(QPointF(50, 50)).toPoint());
    QTest::mouseMove(canvas, t.map(QPointF(150, 120)).toPoint());
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, t.map(QPointF(150, 120)).toPoint());
    ASSERT_EQ(canvas->model().marks().size(), 1);

    QTest::mouseClick(swatch(editor, "Dusk"), Qt::LeftButton);
    const QSize framed = editor->flatten().size();
    // The default padding of 0.08 is taken of the 400-pixel side: 32 pixels, so 400 + 64 by 200 +
    // 64.
    EXPECT_EQ(framed, QSize(464, 264)) << "32 pixels of padding each side";
    QTest::mouseClick(editor->ratioBar(), Qt::LeftButton, {}, editor->ratioBar()->cells()[3].center().toPoint());
    EXPECT_EQ(canvas->model().backdrop().ratio, Backdrop::Ratio::square);
    // The frame is already 464 wide, so squaring it raises the height from 264 to 464 and leaves
    // the width alone.
    EXPECT_EQ(editor->flatten().size(), QSize(464, 464)) << "1:1 grows the height only";

    QSlider* padding = demoDescendants<QSlider>(editor->backdropBar()).front();
    padding->setValue(padding->maximum() + 500);
    // The slider was asked for step 2700 and stopped at 2200, which reaches the model as 0.22.
    EXPECT_DOUBLE_EQ(canvas->model().backdrop().padding, 0.22);

    editor->undo();
    EXPECT_TRUE(canvas->model().marks().isEmpty());
    const Backdrop after = canvas->model().backdrop();
    EXPECT_EQ(after.preset->name, QString("Dusk")) << "undo leaves the backdrop";
    EXPECT_EQ(after.ratio, Backdrop::Ratio::square);
    EXPECT_DOUBLE_EQ(after.padding, 0.22);
    // One undo empties the history, so the three backdrop changes had left no entries in it.
    EXPECT_TRUE(canvas->model().history().isEmpty());
}

// After the image and path, demo() takes a tool, marks, a preset's name and a padding. The first
// editor leaves them all out to pin the defaults; the later ones check what each sets.
TEST_F(BackdropBarTest, DemoEditorsAreStagedThroughTheirControls) {
    const QImage image = Backdrop::sampleImage({640, 400});
    QWidget* plain = Editor::demo(image, home / "a.png", std::nullopt, {}, std::nullopt, std::nullopt);
    ASSERT_TRUE(plain);
    Editor* editor = Editor::openEditors().back();
    EXPECT_EQ(editor->window(), plain);
    EXPECT_FALSE(plain->isVisible()) << "never shown by the editor";
    // Having no tool is a choice with its own toolbar button, and that button is the active one.
    EXPECT_TRUE(editor->toolbar()->toolButton(std::nullopt)->isActive());
    EXPECT_EQ(editor->canvas()->model().tool(), std::nullopt);
    EXPECT_FALSE(editor->canvas()->model().backdrop().isActive());

    const Mark arrow{.kind = Mark::Kind::arrow, .from = {20, 20}, .to = {200, 100}, .color = Qt::red, .width = 12};
    QWidget* staged = Editor::demo(image, home / "b.png", Mark::Kind::counter, {arrow}, QString("Dusk"), 0.5);
    editor = Editor::openEditors().back();
    EXPECT_EQ(editor->canvas()->model().marks(), QList<Mark>{arrow});
    // Staged marks are the starting state, so there is nothing to undo.
    EXPECT_TRUE(editor->canvas()->model().history().isEmpty());
    EXPECT_EQ(editor->canvas()->model().tool(), Mark::Kind::counter);
    EXPECT_EQ(editor->canvas()->model().backdrop().preset->name, QString("Dusk"));
    EXPECT_TRUE(swatch(editor, "Dusk")->isActive());
    EXPECT_DOUBLE_EQ(editor->canvas()->model().backdrop().padding, 0.22) << "the slider's range limits it";
    EXPECT_DOUBLE_EQ(ThinSliderCell::value(demoDescendants<QSlider>(staged).front()), 0.22);

    Editor::demo(image, home / "c.png", std::nullopt, {}, QString("Auto"), std::nullopt);
    EXPECT_EQ(Editor::openEditors().back()->canvas()->model().backdrop().preset->name, QString("Auto"));
    Editor::demo(image, home / "d.png", std::nullopt, {}, QString("Nowhere"), std::nullopt);
    // An unknown preset name is not an error: the editor still opens, just without a backdrop.
    EXPECT_FALSE(Editor::openEditors().back()->canvas()->model().backdrop().isActive());
    // One for each demo() call above, a.png to d.png; staging a new editor leaves the earlier ones
    // open.
    EXPECT_EQ(Editor::openEditors().size(), 4);

    // Depth first, each before its own children; not the root itself.
    QWidget root;
    auto* outer = new SwatchButton(Backdrop::presets()[1], false, &root);
    auto* inner = new SwatchButton(Backdrop::presets()[2], false, outer);
    auto* second = new SwatchButton(Backdrop::presets()[3], false, &root);
    // `inner` sits inside `outer`, so it comes before `second`; a search level by level would put
    // it last. The buttons belong to `root`, which deletes them at the end of the test.
    EXPECT_EQ(demoDescendants<SwatchButton>(&root), (QList<SwatchButton*>{outer, inner, second}));
    EXPECT_TRUE(demoDescendants<SwatchButton>(inner).isEmpty());
}

}  // namespace
}  // namespace pelmar
