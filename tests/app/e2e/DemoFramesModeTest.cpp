// `pelmar --demo-frames FOLDER SHOT`: the staged pictures of the card and of
// the screenshot editor, written from one screenshot.
#include "support/TestSupport.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs the pelmar binary with --demo-frames on a drawn desktop picture, then checks the lines it
// prints, the files it leaves and the colours in them. writeShot makes the input, demoFrames
// starts the program and hands back an Outcome, and count measures the pictures by their matching
// pixels, so no stored reference images are needed. The binary's path comes from PELMAR_BINARY,
// and the output folder has to exist before the run. An exit code still at -1 means the variable
// was unset or the program did not finish.
struct Outcome {
    int exitCode = -1;
    QStringList lines;
};

// ADD_FAILURE marks the test as failed but does not end it, so the caller still goes through its
// own checks, against -1 and an empty list.
Outcome demoFrames(const QString& folder, const QString& shot) {
    Outcome run;
    const char* binary = std::getenv("PELMAR_BINARY");
    if (!binary) {
        ADD_FAILURE() << "PELMAR_BINARY is not set";
        return run;
    }
    QProcess pelmar;
    pelmar.start(QString::fromLocal8Bit(binary), {"--demo-frames", folder, shot});
    // This is also false when the program could not be started, so both cases end here. The second
    // wait lets the killed process end before its QProcess is destroyed.
    if (!pelmar.waitForFinished(120000)) {
        pelmar.kill();
        pelmar.waitForFinished(5000);
        ADD_FAILURE() << "pelmar --demo-frames did not finish";
        return run;
    }
    run.exitCode = pelmar.exitCode();
    // Skipping empty parts drops the piece after the last newline, which lets the tests compare
    // the lines with a plain list.
    run.lines = QString::fromUtf8(pelmar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return run;
}

// A 1920 x 1080 desktop: a dark ground, a white window with grey text lines.
QString writeShot(const QTemporaryDir& dir) {
    QImage shot(1920, 1080, QImage::Format_RGB32);
    shot.fill(QColor(0x20, 0x26, 0x30));
    QPainter painter(&shot);
    painter.fillRect(QRect(60, 60, 1300, 900), Qt::white);
    // Thirteen bars, from y = 160 to y = 880; the last ends at 902, still inside the window, whose
    // bottom edge is at 960.
    for (int y = 160; y < 900; y += 60) painter.fillRect(QRect(100, y, 900, 22), QColor(0xD0, 0xD4, 0xDA));
    painter.end();
    const QString path = dir.filePath("shot.png");
    EXPECT_TRUE(shot.save(path));
    return path;
}

// Each match adds 1, since a bool counts as 0 or 1. A null image has no pixels and gives 0.
int count(const QImage& image, const std::function<bool(const QColor&)>& match) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += match(image.pixelColor(x, y));
    return n;
}

// Each channel is compared by itself and alpha is ignored: with tolerance 10, a red of 232 accepts
// 222 to 242.
bool near(const QColor& c, const QColor& to, int tolerance) {
    return std::abs(c.red() - to.red()) <= tolerance && std::abs(c.green() - to.green()) <= tolerance &&
           std::abs(c.blue() - to.blue()) <= tolerance;
}

TEST(DemoFramesMode, WritesTheCardTheToolbarsTheTwelveEditorFramesAndTheLayout) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString shot = writeShot(dir);
    const QString out = dir.filePath("frames");
    ASSERT_TRUE(QDir().mkdir(out));

    const Outcome run = demoFrames(out, shot);
    EXPECT_EQ(run.exitCode, 0);
    // The order matters, because the whole list is compared with the output: 6 names here, 7
    // annotate pictures and 12 editor frames make 25 lines.
    QStringList expected{"wrote card.png",          "wrote drop-rest.png",   "wrote drop-open.png",
                         "wrote drop-compress.png", "wrote hud-working.png", "wrote hud-done.png"};
    for (const char* live :
         {"pen", "highlighter", "highlighter-yellow", "arrow", "arrow-blue", "pen-blue", "pen-blue-fade"})
        expected.append(QString("wrote annotate-%1.png").arg(live));
    for (int i = 0; i <= 11; ++i) expected.append(QString("wrote editor-%1.png").arg(i));
    EXPECT_EQ(run.lines, expected);

    QStringList files;
    for (const std::string& name : pelmar::test::entryNames(out.toStdString()))
        files.append(QString::fromStdString(name));
    // The 25 announced pictures and layout.json, which gets no line in the output.
    EXPECT_EQ(files.size(), 26);
    EXPECT_TRUE(files.contains("layout.json"));
    QFile layout(QDir(out).filePath("layout.json"));
    ASSERT_TRUE(layout.open(QIODevice::ReadOnly));
    const QJsonDocument json = QJsonDocument::fromJson(layout.readAll());
    EXPECT_TRUE(json.isObject() && json.object().isEmpty()) << "the window manager draws the title buttons";

    const QImage card(QDir(out).filePath("card.png"));
    EXPECT_EQ(card.size(), QSize(340, 340));
    for (const char* hud : {"hud-working.png", "hud-done.png"})
        EXPECT_EQ(QImage(QDir(out).filePath(hud)).size(), QSize(250, 160)) << hud;

    EXPECT_EQ(QImage(QDir(out).filePath("drop-rest.png")).size(), QSize(132, 112));
    // Only the Compress card, third of the five, is drawn in the accent colour.
    const auto accent = [](const QColor& c) { return c.green() > 120 && c.green() > c.red() + 30 && c.green() > c.blue() + 10; };
    // Cuts the picture into five equal strips and counts the accent pixels in each. At a width of
    // 520 the strips are 104 wide, and index 2 covers x = 208 to 311.
    const auto accentPerFifth = [&](const QImage& grid) {
        std::vector<int> counts;
        for (int i = 0; i < 5; ++i) counts.push_back(count(grid.copy(grid.width() * i / 5, 0, grid.width() / 5, grid.height()), accent));
        return counts;
    };
    for (const char* drop : {"drop-open.png", "drop-compress.png"}) {
        const QImage grid(QDir(out).filePath(drop));
        EXPECT_EQ(grid.size(), QSize(520, 140)) << drop;
        const std::vector<int> counts = accentPerFifth(grid);
        // The gap between the limits leaves room for a few stray pixels: fewer than 5 count as no
        // accent, and more than 100 as a card drawn in it.
        for (int i = 0; i < 5; ++i) {
            if (i == 2 && std::string(drop) == "drop-compress.png") EXPECT_GT(counts[size_t(i)], 100) << drop;
            else EXPECT_LT(counts[size_t(i)], 5) << drop << " card " << i;
        }
    }

    // The first ink shows once the arrow is on the canvas.
    const QColor ink(0xE8, 0xA8, 0x7C);
    const QImage first(QDir(out).filePath("editor-0.png")), arrow(QDir(out).filePath("editor-1.png"));
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(arrow.size(), first.size());
    const auto inked = [&](const QColor& c) { return near(c, ink, 10); };
    // The toolbar's orange swatch is in both pictures; the arrow adds many more.
    EXPECT_GT(count(arrow, inked), count(first, inked) + 300);

    // "Dusk": violet ground around the image.
    const auto dusk = [](const QColor& c) { return c.blue() > 190 && c.green() < 130 && c.red() > 90; };
    const QImage framed(QDir(out).filePath("editor-7.png"));
    const int violet = count(framed, dusk);
    // At least a twentieth of the frame has to be violet, while editor-6 may hold less than a
    // twentieth of that count. With 200000 violet pixels here, it must stay below 10000.
    EXPECT_GT(violet, framed.width() * framed.height() / 20);
    EXPECT_LT(count(QImage(QDir(out).filePath("editor-6.png")), dusk), violet / 20);
    // More padding, more ground.
    EXPECT_GT(count(QImage(QDir(out).filePath("editor-11.png")), dusk), violet);
}

// The file has a .png name but holds text, so the refusal has to come from its content. The empty
// folder afterwards shows that the shot is read before anything is written.
TEST(DemoFramesMode, AnUnreadableShotWritesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notAnImage = dir.filePath("notes.png");
    pelmar::test::writeFile(notAnImage.toStdString(), "no picture here");
    const QString out = dir.filePath("frames");
    ASSERT_TRUE(QDir().mkdir(out));
    const Outcome run = demoFrames(out, notAnImage);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.lines, QStringList{"cannot read " + notAnImage});
    EXPECT_TRUE(pelmar::test::entryNames(out.toStdString()).empty());

    // A folder that is not there fails at the first picture.
    const QString missing = dir.filePath("missing");
    // The shot is a good one this time, so only the writing can fail. A single line of output
    // shows that the run stops there and does not try the other pictures.
    const Outcome second = demoFrames(missing, writeShot(dir));
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.lines, QStringList{"cannot write " + missing + "/card.png"});
}

}  // namespace
