// The screenshot editor on the test X server: `pelmar --edit` driven with
// xdotool and read back with xclip and identify, and a picture of the editor
// with one mark of every kind.
#include "annotate/CanvasView.h"
#include "annotate/EditorLayout.h"
#include "annotate/Editor.h"
#include "annotate/EditorToolbar.h"
#include "annotate/MarkFixture.h"
#include "annotate/SegmentedBar.h"
#include "design/core/Typeface.h"
#include "platform/Workspace.h"
#include "platform/core/Defaults.h"

#include "support/PelmarProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QColor ink(0xE8, 0xA8, 0x7C);  // the first ink, new marks' colour

// What the X server shows in a rectangle of the screen.
QImage grabScreen(const QRect& r) {
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

// `pelmar --edit` on a 400 x 300 library screenshot: white, its left half
// #127FA0.
class EditX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address().isEmpty());
        Defaults defaults(home / ".config/pelmar/defaults.json");
        ASSERT_TRUE(defaults.set(QStringLiteral("onboardingDone"), true));
        const fs::path library = home / "Pictures/pelmar";
        fs::create_directories(library);
        file = library / "pelmar 2026-01-02 030405.png";
        QImage shot(400, 300, QImage::Format_RGB32);
        shot.fill(Qt::white);
        QPainter(&shot).fillRect(0, 0, 200, 300, QColor(0x12, 0x7F, 0xA0));
        ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
        original = test::readFile(file);

        pelmar.emplace(bus.address(), QStringList{"--edit"});
        ASSERT_TRUE(test::waitUntil([&] { return found(); }, 30s)) << "no editor window";
        // The window takes the keyboard; the pointer rests on the canvas.
        ASSERT_TRUE(test::waitUntil([&] {
            test::xdotool({"windowfocus", id});
            return test::run("xdotool", {"getwindowfocus"}) == id;
        }, 20s)) << "the editor never had the keyboard";
        move(window.center());
    }
    void TearDown() override { pelmar.reset(); }

    bool found() {
        const QString name = QString::fromStdString(file.filename().string());
        const auto seen = test::windowNamed(name);
        if (!seen) return false;
        window = seen->geometry;
        id = test::run("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"}).section('\n', 0, 0);
        return !id.isEmpty();
    }
    bool editorOpen() {
        return test::windowNamed(QString::fromStdString(file.filename().string())).has_value();
    }
    static void move(QPoint p) {
        test::xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())});
    }
    // The canvas lies between the 76-point toolbar and the 64-point backdrop bar.
    QPoint canvasCentre() const {
        return QPoint(window.center().x(), window.top() + 76 + (window.height() - 76 - 64) / 2);
    }
    // The screen point over an image point of the uncropped 400 x 300 shot,
    // fitted into the canvas inset by 20 and centred (no backdrop).
    QPoint over(QPointF image) const {
        const QSizeF area(window.width() - 40, window.height() - 76 - 64 - 40);
        const double s = std::min(area.width() / 400, area.height() / 300);
        const QPointF centre(window.left() + window.width() / 2.0, window.top() + 76 + (window.height() - 140) / 2.0);
        return (centre + (image - QPointF(200, 150)) * s).toPoint();
    }
    static void drag(QPoint from, QPoint to) {
        move(from);
        test::xdotool({"mousedown", "1"});
        for (int step = 1; step <= 8; ++step) move(from + (to - from) * step / 8);
        test::xdotool({"mouseup", "1"});
    }
    static QByteArray clipboard(const QString& type) {
        QProcess xclip;
        xclip.start("xclip", {"-o", "-selection", "clipboard", "-t", type});
        xclip.waitForFinished(10000);
        return xclip.readAllStandardOutput();
    }

    test::TempHome home;
    test::PrivateBus bus;
    std::optional<test::Pelmar> pelmar;
    fs::path file;
    std::string original;
    QRect window;
    QString id;
};

TEST_F(EditX11, RectangleThenSaveWritesThePictureOverTheFile) {
    test::xdotool({"key", "r"});
    const QPoint from = canvasCentre() + QPoint(-20, -60), to = canvasCentre() + QPoint(140, 60);
    move(from);
    test::xdotool({"mousedown", "1"});
    for (int step = 1; step <= 8; ++step) move(from + (to - from) * step / 8);
    test::xdotool({"mouseup", "1"});
    test::xdotool({"key", "s"});
    ASSERT_TRUE(test::waitUntil([&] { return !editorOpen(); }, 20s)) << "Save closes the editor";
    ASSERT_NE(test::readFile(file), original);

    EXPECT_EQ(test::run("identify", {"-format", "%m %w %h", QString::fromStdString(file.string())}),
              QString("PNG 400 300"));
    const QImage saved(QString::fromStdString(file.string()));
    // The ink's bounding box is the rectangle; its middle stays white.
    QRect inked;
    for (int y = 0; y < saved.height(); ++y)
        for (int x = 0; x < saved.width(); ++x) {
            const QColor c = saved.pixelColor(x, y);
            if (std::abs(c.red() - ink.red()) < 6 && std::abs(c.green() - ink.green()) < 6 &&
                std::abs(c.blue() - ink.blue()) < 6)
                inked |= QRect(x, y, 1, 1);
        }
    ASSERT_GT(inked.width(), 60);
    ASSERT_GT(inked.height(), 60);
    EXPECT_GT(inked.left(), 150) << "drawn where the pointer pressed";
    EXPECT_EQ(saved.pixelColor(inked.center()), QColor(Qt::white));
    const int edge = inked.left() + 3;  // inside the 12-pixel stroke
    EXPECT_EQ(saved.pixelColor(edge, inked.center().y()), ink);
}

// A word typed on the canvas, the shot cropped by two corner drags, then copied.
TEST_F(EditX11, TextThenCropThenCopy) {
    test::xdotool({"key", "t"});
    move(over({60, 40}));
    test::xdotool({"click", "1"});
    test::xdotool({"type", "--delay", "30", "Hi"});
    test::xdotool({"key", "Return"});

    test::xdotool({"key", "k"});
    drag(over({2, 2}), over({40, 30}));
    drag(over({398, 298}), over({250, 200}));
    // A picture of crop mode once both drags show: the white right half
    // outside the zone is dimmed, up to the zone's new right edge.
    const QRect frame = window;
    QImage shown;
    EXPECT_TRUE(test::waitUntil([&] {
        shown = grabScreen(frame);
        const auto dimmed = [&](QPointF p) { return shown.pixelColor(over(p) - frame.topLeft()).lightness() < 140; };
        return dimmed({380, 280}) && dimmed({256, 150});
    }, 20s)) << "crop mode never showed";
    EXPECT_TRUE(shown.save(QString::fromStdString((test::outputDir() / "editor-crop-mode.png").string())));
    test::xdotool({"key", "Return"});
    test::xdotool({"key", "c"});
    ASSERT_TRUE(test::waitUntil([&] { return !editorOpen(); }, 20s)) << "Copy closes the editor";

    QImage copied;
    ASSERT_TRUE(test::waitUntil([&] { return copied.loadFromData(clipboard("image/png"), "PNG"); }, 10s));
    EXPECT_NEAR(copied.width(), 210, 2);
    EXPECT_NEAR(copied.height(), 170, 2);
    int inked = 0;
    for (int y = 0; y < copied.height(); ++y)
        for (int x = 0; x < copied.width(); ++x) {
            const QColor c = copied.pixelColor(x, y);
            inked += std::abs(c.red() - ink.red()) < 8 && std::abs(c.green() - ink.green()) < 8 &&
                     std::abs(c.blue() - ink.blue()) < 8;
        }
    EXPECT_GT(inked, 200) << "the typed label is in the crop";
    EXPECT_EQ(test::readFile(file), original);
}

TEST_F(EditX11, TabCopiesTheColourUnderThePointer) {
    const QPoint overLeftHalf = canvasCentre() - QPoint(120, 0);
    int nudge = 0;
    // The window may take a moment to become active: until then the pointer is not sampled.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            move(overLeftHalf + QPoint(0, ++nudge % 3));
            test::xdotool({"key", "Tab"});
            return clipboard("UTF8_STRING") == "#127FA0";
        },
        20s));
    EXPECT_TRUE(editorOpen()) << "Tab copies and nothing else";
}

TEST_F(EditX11, CopyPutsThePngOnTheClipboard) {
    test::xdotool({"key", "c"});
    ASSERT_TRUE(test::waitUntil([&] { return !editorOpen(); }, 20s)) << "Copy closes the editor";
    QImage copied;
    EXPECT_TRUE(test::waitUntil([&] { return copied.loadFromData(clipboard("image/png"), "PNG"); }, 10s));
    EXPECT_EQ(copied.size(), QSize(400, 300));
    EXPECT_EQ(test::readFile(file), original) << "Copy writes no file";
}

// What a user sees: the editor with one mark of every kind, the text selected.
TEST(EditorPictureX11, EveryKindOfMark) {
    test::TempHome home;
    FakeWorkspace workspace;
    Workspace::install(&workspace);
    Typeface::registerFonts();
    Editor::open(Backdrop::sampleImage({900, 560}), home / "pelmar 2026-01-02 030405.png");
    Editor* editor = Editor::openEditors().back();
    editor->window()->resize(1100, 740);
    editor->canvas()->setMarks(test::everyKind());
    editor->pickTool(std::nullopt);
    const CanvasGeometry& g = editor->canvas()->model().geometry();
    QTest::mouseClick(editor->canvas(), Qt::LeftButton, {},
                      CanvasGeometry::imageTransform(g.imageRect(), g.imageSize, g.crop).map(QPointF(380, 300)).toPoint());
    ASSERT_EQ(editor->canvas()->model().selection(), 5);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor->window()));
    QTest::qWait(300);  // let the X server show the last paint
    const QRect frame(editor->window()->mapToGlobal(QPoint()), editor->window()->size());
    const QPixmap shown = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(shown.save(QString::fromStdString((test::outputDir() / "editor-marks.png").string())));
    // The canvas shows the image: its white ground appears in the grab.
    const QPointF corner = CanvasGeometry::imageTransform(g.imageRect(), g.imageSize, g.crop).map(QPointF(880, 540));
    EXPECT_EQ(shown.toImage().pixelColor(editor->canvas()->mapTo(editor->window(), corner.toPoint())), QColor(Qt::white));
    editor->cancel();
    QCoreApplication::processEvents();
    Workspace::install(nullptr);
}

// What a user sees: a shot framed on "Dusk" at 16:9 with rounded corners.
TEST(EditorPictureX11, AFramedShot) {
    test::TempHome home;
    FakeWorkspace workspace;
    Workspace::install(&workspace);
    Typeface::registerFonts();
    QWidget* window = Editor::demo(Backdrop::sampleImage({900, 560}), home / "pelmar 2026-01-02 030405.png",
                                   Mark::Kind::arrow, test::everyKind(), QString("Dusk"), 0.12);
    ASSERT_TRUE(window);
    Editor* editor = Editor::openEditors().back();
    QTest::mouseClick(editor->ratioBar(), Qt::LeftButton, {}, editor->ratioBar()->cells()[1].center().toPoint());
    window->resize(1100, 740);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const CanvasGeometry& g = editor->canvas()->model().geometry();
    const QPoint inside = editor->canvas()->mapTo(window, g.imageRect().center().toPoint() + QPoint(0, 60));
    const QPoint frameAt = editor->canvas()->mapTo(window, g.fitRect().topLeft().toPoint() + QPoint(40, 40));
    QImage shown;
    // Wait until the X server shows the framed picture: the Dusk ground around the image.
    EXPECT_TRUE(test::waitUntil([&] {
        shown = grabScreen(QRect(window->mapToGlobal(QPoint()), window->size()));
        const QColor ground = shown.pixelColor(frameAt);
        return ground.blue() > 180 && ground.green() < 140 && shown.pixelColor(inside).lightness() > 200;
    })) << "no Dusk ground around the image";
    EXPECT_TRUE(shown.save(QString::fromStdString((test::outputDir() / "editor-framed.png").string())));
    editor->cancel();
    QCoreApplication::processEvents();
    Workspace::install(nullptr);
}

// The preset row under real input: the wheel over a swatch, either way,
// scrolls it; a drag that starts on a swatch scrolls it and picks nothing.
TEST(EditorPresetRowX11, TheWheelAndADragScrollIt) {
    test::TempHome home;
    FakeWorkspace workspace;
    Workspace::install(&workspace);
    Typeface::registerFonts();
    Editor::open(Backdrop::sampleImage({800, 500}), home / "pelmar 2026-01-02 030405.png");
    Editor* editor = Editor::openEditors().back();
    editor->window()->resize(840, 680);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor->window()));
    EditorLayout::ScrollingStrip* strip = editor->backdropBar()->swatches();
    QScrollBar* bar = strip->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const auto moveTo = [](QPoint p) { test::xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}); };
    const QPoint overSwatch = strip->mapToGlobal(QPoint(60, strip->height() / 2));
    moveTo(overSwatch);
    for (const char* button : {"5", "7"}) {  // down, right
        const int before = bar->value();
        test::xdotool({"click", button});
        EXPECT_TRUE(test::waitUntil([&] { return bar->value() > before; })) << "wheel button " << button;
    }
    // A drag from a swatch to the left scrolls on by as much.
    const int before = bar->value();
    moveTo(overSwatch + QPoint(30, 0));
    test::xdotool({"mousedown", "1"});
    for (int dx = 8; dx <= 48; dx += 8) moveTo(overSwatch + QPoint(30 - dx, 0));
    test::xdotool({"mouseup", "1"});
    EXPECT_TRUE(test::waitUntil([&] { return bar->value() == std::min(bar->maximum(), before + 48); }))
        << bar->value() << " from " << before;
    QTest::qWait(100);
    EXPECT_FALSE(editor->canvas()->model().backdrop().isActive()) << "the drag picked nothing";
    editor->cancel();
    QCoreApplication::processEvents();
    Workspace::install(nullptr);
}

}  // namespace
}  // namespace pelmar
