// Text typed on the editor's canvas and crop mode, in an editor window on the
// offscreen platform.
#include "annotate/CanvasView.h"
#include "annotate/CropBar.h"
#include "annotate/Editor.h"
#include "annotate/EditorToolbar.h"
#include "annotate/TextEntry.h"
#include "design/IconButton.h"
#include "design/TooltipTrigger.h"
#include "design/core/Typeface.h"
#include "platform/Workspace.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

namespace pelmar {
namespace {

namespace fs = std::filesystem;

// Opens one editor on a 600 x 400 picture for each test and drives it with synthetic mouse and key
// events. Tests give points in image coordinates; view() turns them into canvas positions.
class TextAndCrop : public ::testing::Test {
protected:
    void SetUp() override {
        Typeface::registerFonts();
        Workspace::install(&workspace);
        file = home / "shot.png";
        ASSERT_TRUE(Backdrop::sampleImage({600, 400}).save(QString::fromStdString(file.string())));
        Editor::open(QImage(QString::fromStdString(file.string())), file);
        editor = Editor::openEditors().back();
        editor->window()->resize(1100, 700);
        editor->window()->activateWindow();
        // Keys are sent to QApplication::focusWidget(), and without an active window there may be
        // no focused widget to receive them.
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor->window()));
        canvas = editor->canvas();
    }
    void TearDown() override {
        // The loop runs over its own copy of the list, so an editor leaving the open list cannot
        // disturb the iteration.
        for (Editor* e : QList<Editor*>(Editor::openEditors())) e->cancel();
        QCoreApplication::processEvents();
        // Uninstalled last, after queued events have run, and before the workspace member it
        // pointed to is destroyed.
        Workspace::install(nullptr);
    }

    // Reads the geometry at the time of the call, so a point must be mapped again after a zoom or
    // a crop change. The result is rounded to whole pixels, so checks on dragged sizes need a
    // tolerance.
    QPoint view(QPointF image) const {
        const CanvasGeometry& g = canvas->model().geometry();
        return CanvasGeometry::imageTransform(g.imageRect(), g.imageSize, g.crop).map(image).toPoint();
    }
    void click(QPointF image) { QTest::mouseClick(canvas, Qt::LeftButton, {}, view(image)); }
    // Opens a text entry at an image point.
    TextEntry* startText(QPointF at) {
        editor->pickTool(Mark::Kind::text);
        click(at);
        EXPECT_TRUE(canvas->entry());
        // The pointer is tested again because EXPECT_TRUE carries on after a failure, and
        // ASSERT_TRUE cannot be used in a function that returns a value. Callers can therefore
        // receive null.
        EXPECT_TRUE(canvas->entry() && canvas->entry()->hasFocus());
        return canvas->entry();
    }
    // Sends keys to the focused widget, the way the window system does.
    static void type(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }
    // Goes to the widget focused at that moment, so the tests that type rely on startText() having
    // moved the focus to the entry.
    static void key(Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(QApplication::focusWidget(), key, mods);
    }
    // Runs queued events before looking, so a close that finishes in the event loop counts too.
    // The widget must be gone and the model's pending() must be clear.
    bool entryClosed() {
        QCoreApplication::processEvents();
        return !canvas->entry() && !canvas->model().pending();
    }

    test::TempHome home;
    FakeWorkspace workspace;
    fs::path file;
    // Borrowed pointers, set in SetUp(); the fixture closes the editor with cancel() and does not
    // delete it.
    Editor* editor = nullptr;
    CanvasView* canvas = nullptr;
};

TEST_F(TextAndCrop, BlanksGiveNoMarkAndTheTextIsTrimmed) {
    startText({100, 100});
    type("   ");
    key(Qt::Key_Return);
    ASSERT_TRUE(entryClosed());
    // Blank text leaves no undo step either, so the history has to stay empty along with the list
    // of marks.
    EXPECT_TRUE(canvas->model().marks().isEmpty());
    EXPECT_TRUE(canvas->model().history().isEmpty());
    EXPECT_TRUE(canvas->hasFocus()) << "the keyboard goes back to the canvas";

    startText({100, 100});
    type("  word  ");
    key(Qt::Key_Return);
    ASSERT_TRUE(entryClosed());
    ASSERT_EQ(canvas->model().marks().size(), 1);
    const Mark word = canvas->model().marks()[0];
    EXPECT_EQ(word.text, QString("word"));
    EXPECT_EQ(word.kind, Mark::Kind::text);
    EXPECT_EQ(word.from, QPointF(100, 100));
    EXPECT_EQ(canvas->model().selection(), 0) << "the new mark is selected";

    startText({100, 200});
    type("two");
    // Shift+Return breaks the line, while plain Return and the keypad's Enter commit the entry.
    key(Qt::Key_Return, Qt::ShiftModifier);
    type("lines");
    key(Qt::Key_Enter);
    ASSERT_TRUE(entryClosed());
    EXPECT_EQ(canvas->model().marks().back().text, QString("two\nlines"));
    EXPECT_EQ(canvas->model().history().size(), 2);

    startText({100, 300});
    type("gone");
    key(Qt::Key_Escape);
    ASSERT_TRUE(entryClosed());
    EXPECT_EQ(canvas->model().marks().size(), 2) << "Escape adds nothing";
}

TEST_F(TextAndCrop, APressElsewhereCommitsAndStartsNothing) {
    startText({100, 100});
    type("Hi");
    click({400, 300});
    ASSERT_TRUE(entryClosed()) << "the press only ends the typing";
    ASSERT_EQ(canvas->model().marks().size(), 1);
    EXPECT_EQ(canvas->model().marks()[0].text, QString("Hi"));
    // Neither a second entry nor a half-drawn mark may come from the click that ended the typing.
    EXPECT_FALSE(canvas->model().draft());

    // The next press opens a new entry; picking a tool or crop commits it.
    startText({50, 50});
    type("tool");
    editor->pickTool(Mark::Kind::arrow);
    ASSERT_TRUE(entryClosed());
    EXPECT_EQ(canvas->model().marks().back().text, QString("tool"));
    startText({50, 150});
    type("crop");
    editor->pickCrop();
    ASSERT_TRUE(entryClosed());
    EXPECT_EQ(canvas->model().marks().back().text, QString("crop"));
    EXPECT_TRUE(canvas->model().isCropping());
}

TEST_F(TextAndCrop, UndoWhileTypingKeepsEarlierMarks) {
    editor->pickTool(Mark::Kind::rect);
    QTest::mousePress(canvas, Qt::LeftButton, {}, view({50, 50}));
    QTest::mouseMove(canvas, view({150, 120}));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, view({150, 120}));
    ASSERT_EQ(canvas->model().marks().size(), 1);

    startText({300, 100});
    type("draft");
    // The toolbar's undo drops the open entry and leaves the rectangle; with no entry open, the
    // undo further down removes the rectangle.
    QTest::mouseClick(editor->toolbar()->undoButton(), Qt::LeftButton);
    ASSERT_TRUE(entryClosed());
    EXPECT_EQ(canvas->model().marks().size(), 1) << "the earlier rectangle stays";
    editor->undo();
    EXPECT_TRUE(canvas->model().marks().isEmpty());
}

TEST_F(TextAndCrop, TheEntryClaimsEveryKey) {
    TextEntry* entry = startText({100, 100});
    key(Qt::Key_C);  // the Copy key: it would copy and close the editor
    EXPECT_EQ(entry->toPlainText(), QString("c"));
    key(Qt::Key_K);  // the Crop key
    EXPECT_FALSE(canvas->model().isCropping());
    key(Qt::Key_S, Qt::ControlModifier);  // claimed, and nothing happens
    key(Qt::Key_W, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Editor::openEditors().contains(editor));
    EXPECT_EQ(entry->toPlainText(), QString("ck"));
    EXPECT_EQ(canvas->model().tool(), Mark::Kind::text);

    // Ctrl+Z and Ctrl+Shift+Z undo and redo the typing, not the marks.
    key(Qt::Key_Z, Qt::ControlModifier);
    // Only a change is checked, since how many letters one undo takes back depends on how the text
    // edit groups them.
    EXPECT_NE(entry->toPlainText(), QString("ck"));
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(entry->toPlainText(), QString("ck"));
    key(Qt::Key_A, Qt::ControlModifier);
    type("x");
    EXPECT_EQ(entry->toPlainText(), QString("x"));
    EXPECT_TRUE(entry->toPlainText() == "x" && canvas->entry() == entry);
}

TEST_F(TextAndCrop, TheBoxFollowsZoomButKeepsItsFont) {
    // Near the image's right edge the box is still 200 points wide.
    TextEntry* entry = startText({580, 100});
    const QRectF image = canvas->model().geometry().imageRect();
    const QRect before = entry->geometry();
    // At x 580 only 20 image pixels remain to the edge, so the minimum width wins and the box
    // sticks out.
    EXPECT_EQ(before.width(), 200);
    EXPECT_GT(before.right(), image.right());
    // View pixels per image pixel; the sample is 600 wide.
    const double s = image.width() / 600;
    EXPECT_NEAR(QFontInfo(entry->font()).pixelSize(), 48 * s, 1) << "4 x the width of 12, at the view's scale";
    const QPoint anchor = view({580, 100});
    EXPECT_EQ(before.left(), anchor.x() - 4);
    // The first line starts 3 pixels below the top of the box, so adding half a line height gives
    // the clicked point.
    EXPECT_NEAR(before.top() + 3 + entry->lineHeight() / 2, anchor.y(), 1.5) << "the first line's middle";

    key(Qt::Key_Escape);
    // From x 100 there is room for more than the minimum, so the width depends on the image's
    // right edge and can grow with the zoom.
    entry = startText({100, 100});
    const QRect small = entry->geometry();
    const QFont font = entry->font();
    canvas->zoomBy(1.6, QPointF(canvas->width() / 2.0, canvas->height() / 2.0));
    const QRect zoomed = entry->geometry();
    const QPoint moved = view({100, 100});
    EXPECT_EQ(zoomed.left(), moved.x() - 4) << "moves with its anchor";
    EXPECT_GT(zoomed.width(), small.width()) << "runs to the new right edge";
    EXPECT_NEAR(zoomed.right(), canvas->model().geometry().imageRect().right(), 2);
    EXPECT_EQ(entry->font(), font);

    // More lines grow the box downward; the top stays.
    key(Qt::Key_Return, Qt::ShiftModifier);
    key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(entry->geometry().top(), zoomed.top());
    // Two more lines should add about two line heights; 1.5 leaves room for rounding.
    EXPECT_GT(entry->geometry().height(), zoomed.height() + 1.5 * entry->lineHeight());

    // For a reviewer: a word being typed over the zoomed screenshot.
    key(Qt::Key_A, Qt::ControlModifier);
    type("Click here");
    QCoreApplication::processEvents();
    EXPECT_TRUE(
        editor->window()->grab().save(QString::fromStdString((test::outputDir() / "editor-text.png").string())));
}

TEST_F(TextAndCrop, CropKeyTwiceEntersThenApplies) {
    EditorToolbar* toolbar = editor->toolbar();
    editor->pickCrop();
    ASSERT_TRUE(canvas->model().isCropping());
    EXPECT_TRUE(toolbar->cropButton()->isActive());
    for (IconButton* b : toolbar->toolButtons()) EXPECT_FALSE(b->isActive());
    EXPECT_EQ(canvas->model().tool(), std::nullopt);
    ASSERT_TRUE(canvas->cropBar());
    EXPECT_TRUE(canvas->hasFocus());

    // Drag the bottom-right corner in: the size readout follows the draft.
    QTest::mousePress(canvas, Qt::LeftButton, {}, view({600, 400}));
    QTest::mouseMove(canvas, view({500, 300}));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, view({500, 300}));
    const QRectF draft = canvas->model().cropDraft();
    // The drag moves by whole view pixels, so the draft lands near 500 and not exactly on it.
    EXPECT_NEAR(draft.width(), 500, 3);
    EXPECT_EQ(toolbar->sizeLabel()->text(), QString("%1 × %2").arg(int(draft.width())).arg(int(draft.height())));

    editor->pickCrop();
    EXPECT_FALSE(canvas->model().isCropping());
    // Crop mode has to end at once, but the bar is looked at only after queued events have run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(canvas->cropBar());
    // The draft was read before the second pick, because that pick ends crop mode; applied() turns
    // its fractional sides into the final crop.
    EXPECT_EQ(canvas->model().cropRect(), QRectF(CropGeometry::applied(draft, {600, 400})));
    EXPECT_FALSE(toolbar->cropButton()->isActive());
    EXPECT_TRUE(toolbar->toolButton(std::nullopt)->isActive()) << "Select after crop mode";

    // A tool picked in crop mode discards the pending crop.
    const QRectF kept = canvas->model().cropRect();
    editor->pickCrop();
    // A press inside the zone drags the whole zone, so there is a changed draft to discard.
    QTest::mousePress(canvas, Qt::LeftButton, {}, view({300, 200}));
    QTest::mouseMove(canvas, view({250, 150}));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, view({250, 150}));
    editor->pickTool(Mark::Kind::arrow);
    EXPECT_FALSE(canvas->model().isCropping());
    EXPECT_EQ(canvas->model().cropRect(), kept);
    int active = 0;
    // Each isActive() adds 1 or 0, so the sum is the number of active buttons.
    for (IconButton* b : toolbar->toolButtons()) active += b->isActive();
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(toolbar->toolButton(Mark::Kind::arrow)->isActive());
    EXPECT_FALSE(toolbar->cropButton()->isActive());
}

TEST_F(TextAndCrop, TheCropBarSitsLowAndKeepsItsPresses) {
    editor->pickCrop();
    CropBar* bar = canvas->cropBar();
    ASSERT_TRUE(bar);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->radius(), 14);
    EXPECT_EQ(bar->findChild<QLabel*>()->text(), QString("Drag the edges or the zone"));
    EXPECT_EQ(bar->cancelButton()->size(), QSize(34, 34));
    EXPECT_EQ(bar->cropButton()->size(), QSize(34, 34));
    EXPECT_EQ(TooltipTrigger::of(bar->cancelButton())->label(), QString("Cancel  Esc"));
    EXPECT_EQ(TooltipTrigger::of(bar->cropButton())->label(), QString("Crop  Return"));
    EXPECT_TRUE(bar->cropButton()->isActive());
    // QRect::bottom() is the last row inside, hence the + 1: the bar ends 16 pixels above the
    // canvas's lower edge.
    EXPECT_EQ(bar->geometry().bottom() + 1, canvas->height() - 16);
    EXPECT_NEAR(bar->geometry().center().x(), canvas->width() / 2.0, 1);

    const QRectF draft = canvas->model().cropDraft();
    // Sent to the bar itself, near its left end, and not to one of its buttons.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(6, bar->height() / 2));
    EXPECT_EQ(canvas->model().cropDraft(), draft) << "a press on the bar never reaches the canvas";

    // A double click inside the zone applies; Cancel returns to the crop before.
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, view({300, 200}));
    EXPECT_FALSE(canvas->model().isCropping());
    editor->pickCrop();
    // Fetched again, because the earlier bar belonged to the crop mode that the double click
    // ended.
    QTest::mouseClick(canvas->cropBar()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(canvas->model().isCropping());
    EXPECT_TRUE(editor->toolbar()->toolButton(std::nullopt)->isActive());
}

}  // namespace
}  // namespace pelmar
