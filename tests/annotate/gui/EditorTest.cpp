// The screenshot editor window on the offscreen platform: flattening, Save
// and its failures, Copy and its scratch copies, the toolbar and readouts.
#include "annotate/BackdropBar.h"
#include "annotate/CanvasView.h"
#include "annotate/EditorLayout.h"
#include "annotate/Editor.h"
#include "annotate/EditorToolbar.h"
#include "annotate/InkSwatches.h"
#include "annotate/MarkFixture.h"
#include "annotate/ThicknessPicker.h"
#include "compress/core/EnginePlaces.h"
#include "compress/core/Scratch.h"
#include "design/IconButton.h"
#include "design/KeycapView.h"
#include "design/TooltipTrigger.h"
#include "design/core/Typeface.h"
#include "platform/Workspace.h"
#include "platform/core/Defaults.h"
#include "platform/core/Folders.h"
#include "shell/core/AutoCompress.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/DockPresence.h"
#include "shell/EditorBridge.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QSlider>
#include <QTest>
#include <sys/fsuid.h>
#include <unistd.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using test::mark;

// An engine that notes what compress-on-copy hands it (the user default
// "compressOnCopy" is on when absent).
class FakeEngine final : public CompressionEngine {
public:
    void compressInPlace(const fs::path&) override {}
    void compressForCopy(const fs::path& file) override { handed.push_back(file); }
    // Files in the order they were handed over, so back() is the latest copy.
    std::vector<fs::path> handed;
};

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Typeface::registerFonts();
        // The installed pointer refers to a fixture member, so TearDown has to clear it before the
        // fixture goes.
        Workspace::install(&workspace);
    }
    void TearDown() override {
        // Loops over a copy of the list, because a cancelled editor leaves openEditors() and would
        // disturb a loop over the list itself.
        for (Editor* editor : QList<Editor*>(Editor::openEditors())) editor->cancel();
        QCoreApplication::processEvents();
        Workspace::install(nullptr);
        // Tests install engines of their own; clearing the pointer here keeps one from reaching
        // the next test.
        CompressionEngine::install(nullptr);
    }

    // Opens an editor on a picture written to `name` in the test's home.
    Editor* open(const QString& name, QSize size = {400, 300}, const char* format = "PNG") {
        const fs::path file = home / name.toStdString();
        const QImage image = Backdrop::sampleImage(size).convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()), format));
        // The editor gets the picture as read back from the file, so a JPG opens with its
        // compression losses, as a real one would.
        Editor::open(QImage(QString::fromStdString(file.string())), file);
        // The newest editor is the last in the list, which is how a second editor on the same file
        // is told from the first.
        Editor* editor = Editor::openEditors().back();
        QCoreApplication::processEvents();
        return editor;
    }

    // A click on the canvas over an image point.
    static void click(Editor* editor, QPointF imagePoint) {
        // Maps through the current geometry, so the click lands on the same image point whatever
        // the window size, zoom or crop.
        const CanvasGeometry& g = editor->canvas()->model().geometry();
        const QTransform t = CanvasGeometry::imageTransform(g.imageRect(), g.imageSize, g.crop);
        QTest::mouseClick(editor->canvas(), Qt::LeftButton, {}, t.map(imagePoint).toPoint());
    }

    // An editor leaves the list some time after cancel, save or copy, so this polls. The pointer
    // is compared and not followed, which keeps the check valid once the editor is deleted.
    bool closed(Editor* editor) {
        return test::waitUntil([&] { return !Editor::openEditors().contains(editor); });
    }

    test::TempHome home;
    FakeWorkspace workspace;
};

TEST_F(EditorTest, OpensTitledAndSizedWithTheArrowInTheFirstInk) {
    // The count is shared by the whole process, so the test compares with the value it found and
    // not with zero.
    const int claims = DockPresence::claims();
    Editor* editor = open("shot 1.png");
    ASSERT_TRUE(editor->window());
    EXPECT_EQ(editor->window()->windowTitle(), QString("shot 1.png"));
    EXPECT_TRUE(editor->window()->isVisible());
    EXPECT_EQ(DockPresence::claims(), claims + 1);
    EXPECT_EQ(editor->canvas()->model().tool(), Mark::Kind::arrow);
    EXPECT_EQ(editor->canvas()->model().color(), InkSwatches::inks().front().color);
    EXPECT_TRUE(editor->toolbar()->toolButton(Mark::Kind::arrow)->isActive());
    EXPECT_EQ(editor->toolbar()->sizeLabel()->text(), QString("400 × 300"));
    EXPECT_EQ(editor->toolbar()->colorLabel()->text(), QString("#E8A87C"));
    // The canvas reports a new scale on a later turn of the event loop, so the zoom label is
    // waited for.
    EXPECT_TRUE(test::waitUntil([&] { return editor->toolbar()->zoomLabel()->text() == "100%"; }));

    // A second editor on the same file is another window; closing one keeps
    // the task-bar claim of the other.
    Editor* second = open("shot 1.png");
    EXPECT_NE(second, editor);
    editor->cancel();
    ASSERT_TRUE(closed(editor));
    EXPECT_EQ(DockPresence::claims(), claims + 1);
    second->cancel();
    ASSERT_TRUE(closed(second));
    EXPECT_EQ(DockPresence::claims(), claims);
}

TEST_F(EditorTest, TheBridgeOpensEditors) {
    Editor::installBridge();
    const fs::path file = home / "bridged.png";
    EditorBridge::shared().open(Backdrop::sampleImage({200, 100}), file);
    // Uninstalled before the assertions, since a failing ASSERT returns at once and would leave
    // the bridge in place for later tests.
    EditorBridge::install(nullptr);
    ASSERT_FALSE(Editor::openEditors().isEmpty());
    EXPECT_EQ(Editor::openEditors().back()->url(), file);
}

TEST_F(EditorTest, TheToolbarShowsEveryButtonWithItsKey) {
    Editor* editor = open("keys.png");
    const EditorToolbar* toolbar = editor->toolbar();
    // Built in the order the bar shows: three actions, the eight tools, then crop. That makes 12,
    // and the names and keys below are matched by index.
    QList<const IconButton*> buttons{toolbar->copyButton(), toolbar->saveButton(), toolbar->undoButton()};
    for (const IconButton* b : toolbar->toolButtons()) buttons.append(b);
    buttons.append(toolbar->cropButton());
    const QStringList labels{"Copy", "Save",     "Undo", "Select", "Arrow", "Rectangle",
                             "Ellipse", "Draw", "Text", "Blur", "Step counter", "Crop"};
    const QStringList caps{"C", "S", "Ctrl+Z", "V", "A", "R", "O", "D", "T", "B", "N", "K"};
    // An ASSERT, because the loop indexes both lists by button.
    ASSERT_EQ(buttons.size(), labels.size());
    int left = -1;
    for (int i = 0; i < buttons.size(); ++i) {
        const IconButton* b = buttons[i];
        EXPECT_EQ(b->accessibleName(), labels[i]);
        EXPECT_TRUE(b->hasImage()) << b->symbol().toStdString();
        ASSERT_TRUE(b->caption()) << labels[i].toStdString();
        EXPECT_EQ(b->caption()->text(), caps[i]);
        EXPECT_EQ(TooltipTrigger::of(b)->key(), caps[i]);
        // Measured in window coordinates, so that buttons with different parents can still be
        // compared.
        const int x = b->mapTo(editor->window(), QPoint()).x();
        EXPECT_GT(x, left) << "left to right";
        left = x;
    }
    EXPECT_EQ(toolbar->undoButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_EQ(TooltipTrigger::of(toolbar->zoomLabel())->label(),
              QString("Pinch or hold Ctrl and scroll to zoom, hold Space and drag to move, Ctrl+0 to fit"));

    // The tool keys choose tools; exactly one is active.
    editor->window()->activateWindow();
    // The tool keys are delivered through the window, which has to be active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor->window()));
    // At once, though the button shows its click a moment later.
    QTest::keyClick(editor->window(), Qt::Key_R);
    EXPECT_EQ(editor->canvas()->model().tool(), Mark::Kind::rect);
    QTest::keyClick(editor->window(), Qt::Key_V);
    // No tool at all is how the model expresses Select.
    EXPECT_EQ(editor->canvas()->model().tool(), std::nullopt);
    int active = 0;
    for (const IconButton* b : toolbar->toolButtons()) active += b->isActive();
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(toolbar->toolButton(std::nullopt)->isActive());
}

TEST_F(EditorTest, TheThicknessFollowsTheSelectedMark) {
    Editor* editor = open("widths.png");
    CanvasView* canvas = editor->canvas();
    // No colour is given, so both marks get the fixture's red, which the ink check further down
    // relies on.
    canvas->setMarks({mark(Mark::Kind::rect, {100, 100}, {200, 200}, 9), mark(Mark::Kind::rect, {250, 40}, {300, 90}, 21)});
    // With Select in hand a click picks a mark; with a drawing tool it would start one.
    editor->pickTool(std::nullopt);
    ThicknessPicker* picker = editor->toolbar()->thickness();
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(3, 13));
    EXPECT_EQ(picker->selected(), 0);
    EXPECT_EQ(canvas->model().strokeWidth(), 6);

    // The centre of the first rectangle, well away from its outline: a click inside selects it
    // too.
    click(editor, {150, 150});
    EXPECT_EQ(canvas->model().selection(), 0);
    // 9 lies exactly between the 6 of the first entry and the 12 of the middle one, so this also
    // pins how the tie is settled.
    EXPECT_EQ(picker->selected(), 1) << "a width of 9 shows the middle entry";
    click(editor, {275, 65});
    EXPECT_EQ(picker->selected(), 2);
    EXPECT_EQ(canvas->model().strokeWidth(), 6) << "the canvas's own width stays";

    // Picking a width restyles the selection; picking an ink does not.
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(30, 13));
    // Index 1 is the mark still selected by the last click; its width goes from 21 to 12.
    EXPECT_EQ(canvas->model().marks()[1].width, 12);
    QTest::mouseClick(editor->toolbar()->inks(), Qt::LeftButton, {}, InkSwatches::dotRect(4).center().toPoint());
    EXPECT_EQ(canvas->model().color(), InkSwatches::inks()[4].color);
    EXPECT_EQ(canvas->model().marks()[1].color, QColor(Qt::red));
    EXPECT_EQ(editor->toolbar()->colorLabel()->text(), QString("#6EA8FE"));
}

TEST_F(EditorTest, FlattenedPixelsDoNotDependOnZoom) {
    Editor* editor = open("flat.png", {900, 560});
    CanvasView* canvas = editor->canvas();
    canvas->setMarks(test::everyKind());
    // The reference is taken at the fitted zoom, before the view is disturbed.
    const QImage before = editor->flatten();
    ASSERT_EQ(before.size(), QSize(900, 560));
    EXPECT_NE(before.pixelColor(40, 160), editor->base().pixelColor(40, 160)) << "the rectangle's edge is inked";

    // Two steps multiply to 3 × 1.5 = 4.5 times, once about a given point and once without one.
    // With the resize after them, zoom, scroll position and window size have all changed before
    // the second flatten.
    canvas->zoomBy(3, QPointF(100, 80));
    canvas->zoomBy(1.5);
    editor->window()->resize(1000, 700);
    QCoreApplication::processEvents();
    EXPECT_GT(canvas->model().geometry().zoom, 4);
    EXPECT_EQ(editor->flatten(), before);

    Backdrop backdrop;
    backdrop.preset = Backdrop::presetNamed(u"Ember");
    canvas->setBackdrop(backdrop);
    // A backdrop does change the result: the output grows to the canvas size the backdrop works
    // out for this picture.
    EXPECT_EQ(editor->flatten().size(), backdrop.canvasSize({900, 560}));
}

TEST_F(EditorTest, SaveWritesPngUnderTheOpenedNameAndShowsIt) {
    Editor* editor = open("photo.jpg", {320, 200}, "JPG");
    const fs::path file = editor->url();
    // Mode 0640. Under the common umask of 022 a newly created file gets 0644, so finding 0640
    // after the save shows that the mode was carried over.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    editor->canvas()->setMarks({mark(Mark::Kind::rect, {20, 20}, {120, 120}, 8, Qt::red)});
    editor->save();
    ASSERT_TRUE(closed(editor));
    const std::string bytes = test::readFile(file);
    // The length is given because the comparison is over raw bytes. The saved format follows the
    // content and not the file's extension.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "PNG bytes, even under .jpg";
    EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(bytes)).size(), QSize(320, 200));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(workspace.revealed, std::vector<fs::path>{file});
    // Makes sure the folder holds something, or the loop below would pass without checking a
    // single name.
    EXPECT_EQ(fs::directory_iterator(home.path()) == fs::directory_iterator(), false);
    for (const auto& entry : fs::directory_iterator(home.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "no temporary left: " << entry.path();
}

TEST_F(EditorTest, ASaveThatCannotWriteAlertsAndKeepsEverything) {
    Editor* editor = open("kept.png");
    const fs::path file = editor->url();
    const std::string original = test::readFile(file);
    editor->canvas()->setMarks({mark(Mark::Kind::arrow, {20, 20}, {120, 120}, 8)});
    const fs::perms folderMode = fs::status(home.path()).permissions();
    // Read and enter, but no write: the picture can still be read, while no file can be created in
    // the folder or renamed into place.
    fs::permissions(home.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const bool root = ::geteuid() == 0;
    // Root ignores permission bits, so the save would succeed. On Linux a file system user ID
    // other than 0 also takes away the capabilities that allow this, and they return when it is
    // set back to 0.
    if (root) ::setfsuid(65534);  // this thread only, without root's way past permissions
    editor->save();
    // Back to root first, since the folder's mode can be changed only by its owner or root. Both
    // are restored before any assertion, so an early return leaves no locked folder behind.
    if (root) ::setfsuid(0);
    fs::permissions(home.path(), folderMode);

    // Looked up right after save() returns, so the alert must be open without blocking the call.
    auto* box = editor->window()->findChild<QMessageBox*>();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), QString("“kept.png” couldn’t be saved."));
    EXPECT_FALSE(box->informativeText().isEmpty());
    EXPECT_TRUE(Editor::openEditors().contains(editor));
    EXPECT_TRUE(editor->window()->isVisible());
    EXPECT_EQ(editor->canvas()->model().marks().size(), 1);
    // The failed save must leave the old bytes whole, with nothing cut short or half written.
    EXPECT_EQ(test::readFile(file), original);
    EXPECT_TRUE(workspace.revealed.empty());
}

TEST_F(EditorTest, CopyPutsThePngOnTheClipboard) {
    FakeEngine road;
    Defaults defaults(home / ".config/pelmar/defaults.json");
    Defaults::install(&defaults);
    // A failing ASSERT leaves the function early, so a destructor does the uninstalling. It is
    // declared after `defaults` and is therefore destroyed before it, which means the installed
    // pointer never outlives its object.
    const struct Uninstall {
        ~Uninstall() { Defaults::install(nullptr); }
    } uninstall;
    // Has to be set explicitly, as an absent value counts as on.
    ASSERT_TRUE(defaults.set("compressOnCopy", false));
    CompressionEngine::install(&road);
    Editor* editor = open("copied.png", {300, 200});
    editor->copyFlattened();
    ASSERT_TRUE(closed(editor));
    const QMimeData* data = QApplication::clipboard()->mimeData();
    // The clipboard may hold nothing, so the pointer is checked before its formats are.
    ASSERT_TRUE(data && data->hasFormat("image/png"));
    EXPECT_EQ(QImage::fromData(data->data("image/png"), "PNG").size(), QSize(300, 200));
    EXPECT_TRUE(road.handed.empty()) << "compress-on-copy off: no file";
}

TEST_F(EditorTest, CopyWithCompressionHandsOnANumberedScratchCopy) {
    FakeEngine road;
    CompressionEngine::install(&road);
    // The scratch folder is found through these places, so they have to be installed before
    // scratch() is asked for it.
    Capture::installEnginePlaces({Folders::largeScratch, Capture::supportFolder});
    const std::optional<fs::path> scratch = Capture::scratch();
    ASSERT_TRUE(scratch);
    EXPECT_EQ(*scratch, home / ".cache/pelmar/tmp/pelmar-work");
    // Takes the plain name, so the first copy has to start counting at 2.
    test::writeFile(*scratch / "shot.final edited.png", "taken");
    // Both rounds open the same name. The first round's file stays in the folder, which pushes the
    // second on to 3. The dot inside “shot.final” also shows that just the last extension is
    // dropped.
    for (const char* expected : {"shot.final edited-2.png", "shot.final edited-3.png"}) {
        Editor* editor = open("shot.final.png", {200, 120});
        editor->copyFlattened();
        ASSERT_TRUE(closed(editor));
        ASSERT_FALSE(road.handed.empty());
        EXPECT_EQ(road.handed.back(), *scratch / expected);
        EXPECT_EQ(QImage(QString::fromStdString(road.handed.back().string())).size(), QSize(200, 120));
    }
    // One file per copy, with no second hand-over.
    EXPECT_EQ(road.handed.size(), 2u);
    // The places are shared by the whole process, so they are emptied again for later tests.
    Capture::installEnginePlaces({});
}

TEST_F(EditorTest, CopyFilesCountUpWhenTheNameIsTaken) {
    const fs::path folder = home / "scratch";
    fs::create_directories(folder);
    test::writeFile(folder / "shot.final edited.png", "taken");
    const QByteArray png("png bytes");
    const auto second = Editor::writeCopyFile(folder, "shot.final", png);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename(), "shot.final edited-2.png");
    const auto third = Editor::writeCopyFile(folder, "shot.final", png);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->filename(), "shot.final edited-3.png");
    EXPECT_EQ(test::readFile(*third), "png bytes");
    EXPECT_EQ(test::readFile(folder / "shot.final edited.png"), "taken");
    // A taken name moves on to the next number, but any such error as a missing folder must end
    // the search and come back as the errno value.
    EXPECT_EQ(Editor::writeCopyFile(home / "missing", "x", png).error(), ENOENT);
}

// Whether the widget shows and lies wholly inside `bounds` (window coordinates).
::testing::AssertionResult shownWithin(const QWidget* w, const QRect& bounds) {
    const QRect r(w->mapTo(w->window(), QPoint()), w->size());
    // isVisibleTo asks whether the widget would show if its window did, so the answer does not
    // depend on the window's own state.
    if (!w->isVisibleTo(w->window())) return ::testing::AssertionFailure() << "hidden";
    if (!bounds.contains(r)) return ::testing::AssertionFailure() << "at " << r.x() << "+" << r.width();
    return ::testing::AssertionSuccess();
}

// Wide or narrow, both bars keep every control on screen: the toolbar's
// three readouts always show, nothing overlaps, and the window is never
// wider than it was made (the bars never push it wider).
TEST_F(EditorTest, BothBarsFitEveryWidthFromTheNarrowestWindowUp) {
    Editor* editor = open("layout.png", {800, 500});
    QWidget* window = editor->window();
    EditorToolbar* toolbar = editor->toolbar();
    BackdropBar* bar = editor->backdropBar();
    EXPECT_LE(window->minimumSizeHint().width(), 736) << "fits the work area of an 800-point screen";
    // Nested layouts settle over a few turns of the event loop.
    const auto settle = [] {
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    };
    for (int width : {736, 760, 840, 942, 1100, 1700}) {
        window->resize(width, 680);
        settle();
        ASSERT_EQ(window->width(), width);
        // The toolbar takes the top 76 points and the backdrop bar the bottom 64, from y 616 to
        // 680.
        const QRect top(0, 0, width, 76), bottom(0, 680 - 64, width, 64);
        QList<const QWidget*> row{toolbar->copyButton(), toolbar->saveButton(), toolbar->undoButton()};
        for (const IconButton* b : toolbar->toolButtons()) row.append(b);
        row.append(toolbar->cropButton());
        // Folded, the thickness and the inks live in the panel and are no part of the row; the
        // fold button stands in their place.
        if (toolbar->isFolded()) {
            row.append(toolbar->foldButton());
        } else {
            row.append(toolbar->thickness());
            row.append(toolbar->inks());
        }
        for (const QWidget* readout : toolbar->readouts()) row.append(readout);
        // The right edge of the widget before. Each one has to start at or beyond it, which checks
        // order and overlap in one go, and it starts over for the bottom bar.
        int right = 0;
        for (const QWidget* w : row) {
            EXPECT_TRUE(shownWithin(w, top)) << width << " " << w->accessibleName().toStdString();
            const int x = w->mapTo(window, QPoint()).x();
            EXPECT_GE(x, right) << width << ": left to right without overlap";
            right = x + w->width();
        }
        QList<const QWidget*> controls{bar->swatches()};
        for (QSlider* slider : demoDescendants<QSlider>(bar)) controls.append(slider);
        controls.append(editor->ratioBar());
        right = 0;
        for (const QWidget* w : controls) {
            EXPECT_TRUE(shownWithin(w, bottom)) << width;
            const int x = w->mapTo(window, QPoint()).x();
            EXPECT_GE(x, right) << width;
            right = x + w->width();
        }
        // The swatches may scroll when space is short, but must not be squeezed below the strip's
        // minimum.
        EXPECT_GE(bar->swatches()->width(), EditorLayout::ScrollingStrip::minimumWidth) << width;
        window->grab().save(QString::fromStdString(
            (test::outputDir() / ("editor-layout-" + std::to_string(width) + ".png")).string()));
    }
    // Wide, the roomy row of the design; narrow, the thickness and inks fold
    // behind one button and open in a panel under it.
    window->resize(1700, 680);
    settle();
    EXPECT_FALSE(toolbar->isFolded());
    EXPECT_EQ(toolbar->toolButtons()[1]->width(), 38);
    // A strip as wide as its content has nothing left to scroll.
    EXPECT_EQ(bar->swatches()->width(), bar->swatches()->contentWidth()) << "every swatch shows";
    window->resize(760, 680);
    settle();
    ASSERT_TRUE(toolbar->isFolded());
    window->show();
    QTest::mouseClick(toolbar->foldButton(), Qt::LeftButton);
    ASSERT_TRUE(toolbar->foldPanel()->isVisible());
    // The panel holds the very widget that sat in the row, so toolbar->inks() stays good on both
    // sides of a fold.
    EXPECT_TRUE(toolbar->foldPanel()->isAncestorOf(toolbar->inks()));
    QTest::mouseClick(toolbar->inks(), Qt::LeftButton, {}, InkSwatches::dotRect(3).center().toPoint());
    EXPECT_EQ(editor->canvas()->model().color(), InkSwatches::inks()[3].color) << "the inks work from the panel";
    toolbar->foldPanel()->grab().save(QString::fromStdString((test::outputDir() / "editor-fold-panel.png").string()));
    // Widened while the panel is open: it has to close by itself and give the inks back to the
    // row.
    window->resize(1700, 680);
    settle();
    EXPECT_FALSE(toolbar->foldPanel()->isVisible());
    EXPECT_TRUE(shownWithin(toolbar->inks(), QRect(0, 0, 1700, 76))) << "back in the row";
}

}  // namespace
}  // namespace pelmar
