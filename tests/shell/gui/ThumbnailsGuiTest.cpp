/*
 * Asks for thumbnails of real files and checks the size, the pixels and the answer given after the
 * memory is dropped. The request helper turns the callback interface into a blocking call, and the
 * tests go through it. The fixture supplies a temporary home and empties the thumbnail memory
 * before each test, so that a picture made by one test cannot answer another. The last test draws
 * six kinds of file side by side and saves the sheet in the test output folder.
 */
#include "shell/Thumbnails.h"
#include "support/TestSupport.h"

#include <QPageSize>
#include <QPdfWriter>
#include <QProcess>
#include <gtest/gtest.h>

#include <mutex>

namespace fs = std::filesystem;
using pelmar::Capture::Thumbnail;

namespace {

std::optional<Thumbnail> request(const fs::path& file, double maxPixel) {
    // The mutex and the answer are shared with the callback, not captured by reference, because
    // after a timeout this function returns while the callback may still come and write.
    auto mutex = std::make_shared<std::mutex>();
    // The outer optional tells whether the callback has run, the inner one whether it brought a
    // thumbnail. Without the two levels a refusal would look like an answer still on its way.
    auto answer = std::make_shared<std::optional<std::optional<Thumbnail>>>();
    pelmar::Capture::thumbnail(file, maxPixel, [mutex, answer](std::optional<Thumbnail> t) {
        std::lock_guard lock(*mutex);
        *answer = std::move(t);
    });
    EXPECT_TRUE(pelmar::test::waitUntil([&] {
        std::lock_guard lock(*mutex);
        return answer->has_value();
    }, std::chrono::seconds(60)));
    std::lock_guard lock(*mutex);
    // Folds both levels into one: a timeout and a refusal each give nullopt, but the timeout has
    // also failed the expectation above.
    return answer->value_or(std::nullopt);
}

// An A4 page with a black square in its top-left quarter.
void writePdf(const fs::path& path) {
    QPdfWriter writer(QString::fromStdString(path.string()));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // At 72 dots per inch one unit is one point, so the page is about 595 by 842 units.
    writer.setResolution(72);
    QPainter p(&writer);
    const QRect page = p.viewport();
    p.fillRect(QRect(0, 0, page.width() / 2, page.height() / 2), Qt::black);
    QFont font("DejaVu Sans");
    font.setPixelSize(40);
    p.setFont(font);
    p.drawText(QRect(0, page.height() / 2, page.width(), page.height() / 2), Qt::AlignCenter, "Report");
}

// The limits leave room for the slight shifts in colour that rendering and scaling bring.
bool nearlyWhite(QColor c) { return c.red() > 230 && c.green() > 230 && c.blue() > 230; }
bool nearlyBlack(QColor c) { return c.red() < 40 && c.green() < 40 && c.blue() < 40; }

class ThumbnailsGui : public ::testing::Test {
protected:
    void SetUp() override { pelmar::Capture::dropThumbnailMemory(); }
    pelmar::test::TempHome home;
    fs::path dir = home / "files";
};

TEST_F(ThumbnailsGui, PdfFirstPageAtTheAskedSizeThenHalfFromDisk) {
    fs::create_directories(dir);
    const fs::path file = dir / "report.pdf";
    writePdf(file);

    const auto t = request(file, 74);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size, QSize(74, 74));
    // A4 portrait fitted into 148: 148 tall, 105 wide.
    EXPECT_EQ(t->image.height(), 148);
    // 148 * 595 / 842 is about 104.6, hence 105 with one pixel allowed for rounding.
    EXPECT_NEAR(t->image.width(), 105, 1);
    // The black part covers roughly x below 52 and y below 74. The point (20, 30) lies inside it,
    // and the next one, at about x 95, lies to its right on bare paper.
    EXPECT_TRUE(nearlyBlack(t->image.pixelColor(20, 30)));
    EXPECT_TRUE(nearlyWhite(t->image.pixelColor(t->image.width() - 10, 30)));

    pelmar::Capture::dropThumbnailMemory();
    const auto again = request(file, 74);
    ASSERT_TRUE(again);
    // This time the size follows the picture instead of the asked square: 105 / 2 gives 52, so
    // about 52 by 74.
    EXPECT_EQ(again->size, QSize(t->image.width() / 2, 74));
}

TEST_F(ThumbnailsGui, IconOfAnUnknownKindIsDrawnAtTheAskedSize) {
    fs::create_directories(dir);
    pelmar::test::writeFile(dir / "notes.txt", "hello");
    const auto t = request(dir / "notes.txt", 96);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size, QSize(96, 96));
    int opaque = 0;
    // One pixel in every 4 by 4 block is looked at, so 100 hits stand for some 1600 opaque pixels.
    for (int y = 0; y < t->image.height(); y += 4)
        for (int x = 0; x < t->image.width(); x += 4) opaque += t->image.pixelColor(x, y).alpha() > 128;
    EXPECT_GT(opaque, 100) << "the icon has something in it";
}

// Leaves a picture of a mixed gallery for a reviewer.
TEST_F(ThumbnailsGui, GalleryPicture) {
    fs::create_directories(dir);
    QImage photo(1600, 1000, QImage::Format_RGB32);
    {
        // The inner scope ends the painter before the picture is saved and mirrored.
        QPainter p(&photo);
        QLinearGradient g(0, 0, 1600, 1000);
        g.setColorAt(0, QColor(40, 90, 200));
        g.setColorAt(1, QColor(240, 160, 60));
        p.fillRect(photo.rect(), g);
    }
    ASSERT_TRUE(photo.save(QString::fromStdString((dir / "photo.jpg").string()), "jpeg"));
    ASSERT_TRUE(photo.mirrored().save(QString::fromStdString((dir / "shot.png").string()), "png"));
    writePdf(dir / "report.pdf");
    pelmar::test::writeFile(dir / "mark.svg",
                            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><circle cx="5" cy="5" r="4" fill="#e0457b"/></svg>)");
    pelmar::test::writeFile(dir / "notes.txt", "hello");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=10", "-t", "1",
                            "-pix_fmt", "yuv420p", QString::fromStdString((dir / "clip.mp4").string())});
    // If ffmpeg cannot be started, waitForFinished returns false and the test fails instead of
    // being skipped.
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);

    const char* names[] = {"photo.jpg", "shot.png", "clip.mp4", "report.pdf", "mark.svg", "notes.txt"};
    constexpr int cell = 170;
    QImage sheet(cell * int(std::size(names)), cell, QImage::Format_RGB32);
    sheet.fill(QColor(60, 60, 66));
    // Declared after the sheet, so that when a failed ASSERT leaves the loop early the painter is
    // destroyed before the image it paints on.
    QPainter p(&sheet);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    int i = 0;
    for (const char* name : names) {
        const auto t = request(dir / name, 74);
        ASSERT_TRUE(t) << name;
        // Shown aspect-fit in a 148-pixel square, as a gallery cell would.
        const QSize shown = t->image.size().scaled(148, 148, Qt::KeepAspectRatio);
        // Centres the picture in its cell: one shown at 148 by 92 starts 11 pixels from the cell's
        // left edge and 39 from its top.
        p.drawImage(QRect(QPoint(i * cell + (cell - shown.width()) / 2, (cell - shown.height()) / 2), shown), t->image);
        ++i;
    }
    p.end();
    EXPECT_TRUE(sheet.save(QString::fromStdString((pelmar::test::outputDir() / "thumbnails-gallery.png").string())));
}

}  // namespace
