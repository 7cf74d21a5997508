// The engine installed behind the shell's seams: a new library screenshot is
// swapped for a smaller file with a toast, and old backups go at launch.
// Leaves pictures of the outcome for review.
#include "compress/CompressionBridge.h"
#include "compress/CompressTestSupport.h"
#include "compress/ImageFixtures.h"
#include "compress/core/CompressionLevels.h"
#include "compress/core/ImageCompression.h"
#include "compress/core/PNGQuantizer.h"
#include "design/Toast.h"
#include "design/core/Typeface.h"
#include "platform/Screens.h"
#include "platform/core/ByteCount.h"
#include "shell/core/AutoCompress.h"
#include "shell/core/CaptureLibrary.h"

#include <QFont>
#include <QPainter>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;

// An application window as a screenshot shows it: title bar, sidebar, a
// page of text.
QImage screenshotWithText(int w, int h) {
    // The flat picture brings the large even areas and the smoothed text adds in-between shades,
    // which a small palette has to cover too.
    QImage image = flatUi(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(Typeface::sans(15, QFont::Normal));
    p.setPen(QColor(230, 230, 235));
    p.drawText(QRect(16, 0, w, h / 12), Qt::AlignVCenter, "Project notes — Pelmar");
    // At 1280 by 800 the page starts at (320, 640) and is 640 by 133, so it ends at 773, inside
    // the window.
    const QRect page(w / 4, h * 4 / 5, w / 2, h / 6);
    p.fillRect(page, Qt::white);
    p.setPen(QColor(30, 30, 34));
    p.setFont(Typeface::sans(12, QFont::Normal));
    p.drawText(page.adjusted(12, 12, -12, -12), Qt::TextWordWrap,
               QString("The quick brown fox jumps over the lazy dog. 0123456789 ").repeated(8));
    return image;
}

class CompressionBridgeTest : public CompressTest {
protected:
    // One screen of fixed size is installed before the bridge, so that a toast has a place to
    // stand whatever display the machine has.
    void SetUp() override {
        CompressTest::SetUp();
        Typeface::registerFonts();
        ScreenInfo main;
        main.name = "DP-1";
        main.geometry = QRect(0, 0, 1920, 1080);
        main.availableGeometry = main.geometry;
        screens_.screens = {main};
        Screens::install(&screens_);
        CompressionBridge::install();
    }
    // The toast goes first, while the screens it was placed on are still installed. The engine,
    // the services and the screens are global, so each is taken out again for the next test, the
    // screens before the member behind them is destroyed.
    void TearDown() override {
        delete Toast::current();
        CompressionEngine::install(nullptr);
        CompressionServices::install(nullptr);
        Screens::install(nullptr);
        CompressTest::TearDown();
    }

    FakeScreens screens_;
};

TEST_F(CompressionBridgeTest, ANewScreenshotIsSwappedWithAToast) {
    ASSERT_TRUE(defaults_->set("autoCompressScreenshots", true));
    const QByteArray source = encodedImage(screenshotWithText(1280, 800), "png");
    const fs::path shot = put("Pictures/pelmar/pelmar 2025-03-07 141500.png", source);

    AutoCompress::process(shot);
    // process() returns before the work is done. The toast tells that the file has been swapped,
    // so its size must not be read earlier.
    ASSERT_TRUE(waitUntil([] { return Toast::current() != nullptr; }, std::chrono::seconds(60)));
    const Toast* toast = Toast::current();
    EXPECT_EQ(toast->message(), "Screenshot compressed");
    const std::int64_t after = std::int64_t(fs::file_size(shot));
    EXPECT_EQ(toast->detail(), formatByteCount(source.size()) + QString::fromUtf8(" \u2192 ") + formatByteCount(after));
    // Sizes are in decimal units, 1,000,000 bytes to the MB, and a size of nothing is written as
    // "Zero KB".
    EXPECT_EQ(CompressionBridge::sizesText(1'500'000, 0), QString::fromUtf8("1.5 MB \u2192 Zero KB"));
    // The backup keeps all the bytes of the source under its own name, in a folder for the day.
    // The day is not read from the file's name: a plain "b.png" goes to the same folder in the
    // panel's tests.
    EXPECT_EQ(readFile(originals() / "2025-03-07" / shot.filename()).size(), std::size_t(source.size()));
    // An indexed format shows that the file was reduced to a palette and still carries its .png
    // name rightly.
    EXPECT_EQ(QImage(QString::fromStdString(shot.string())).format(), QImage::Format_Indexed8);

    // For review: the toast, and the screenshot before and after.
    auto view = Toast::snapshotView(toast->message(), toast->detail(), "arrow.down.right.and.arrow.up.left");
    QImage sheet(QSize(view->width() + 20, 52) * 2, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(2);
    sheet.fill(QColor(58, 72, 96));
    QPainter painter(&sheet);
    view->render(&painter, QPoint(10, 10), QRegion(), QWidget::DrawChildren);
    painter.end();
    sheet.save(QString::fromStdString((outputDir() / "compress-toast.png").string()));
    const QImage before = QImage::fromData(source), compressed(QString::fromStdString(shot.string()));
    // Two pictures 1280 wide with a gap of 10 make 2570 pixels.
    QImage pair(before.width() * 2 + 10, before.height(), QImage::Format_RGB32);
    pair.fill(Qt::white);
    // Each painter is a temporary that ends with its statement, so the next one may paint on
    // `pair` and the save finds it finished.
    QPainter(&pair).drawImage(0, 0, before);
    QPainter(&pair).drawImage(before.width() + 10, 0, compressed);
    pair.save(QString::fromStdString((outputDir() / "compress-screenshot-before-after.png").string()));
}

TEST_F(CompressionBridgeTest, PhotoAtEachLevelForReview) {
    // The same photo-like picture at the three levels' JPEG qualities, and an
    // indexed PNG of a gradient at the strong level's 96 colours.
    QImage photo(480, 320, QImage::Format_RGB32);
    QPainter p(&photo);
    QRadialGradient sky(QPointF(340, 60), 400);
    sky.setColorAt(0, QColor(255, 214, 140));
    sky.setColorAt(1, QColor(40, 90, 170));
    p.fillRect(photo.rect(), sky);
    p.setBrush(QColor(30, 70, 40));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(120, 420), 300, 200);
    p.end();
    // Four pictures 480 wide stand at 0, 490, 980 and 1470, which with three gaps of 10 makes
    // 1950.
    QImage sheet(480 * 4 + 30, 320, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter s(&sheet);
    int x = 0;
    for (CompressionLevel level : allCompressionLevels) {
        const std::optional<Capture::EncodedImage> jpeg = Capture::optimised(photo, level, false);
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(jpeg->ext, "jpg");
        s.drawImage(x, 0, QImage::fromData(jpeg->data));
        x += 490;
    }
    // The quantizer is called directly to get a palette PNG of a picture that the calls above turn
    // into JPEGs. A smooth gradient is where too few colours show first.
    const std::optional<PNGQuantizer::Result> indexed =
        PNGQuantizer::encode(photo, parameters(CompressionLevel::strong).paletteSize);
    ASSERT_TRUE(indexed);
    s.drawImage(x, 0, QImage::fromData(indexed->png));
    s.end();
    sheet.save(QString::fromStdString((outputDir() / "compress-levels.png").string()));
}

TEST_F(CompressionBridgeTest, LaunchPurgeRemovesOldBackups) {
    // Both files are written now, so the folder's name decides their age. Against 2025-03-07, the
    // day the backups above are filed under, the first is 34 days old and the second one day.
    writeFile(originals() / "2025-02-01" / "shot.png", "old");
    writeFile(originals() / "2025-03-06" / "shot.png", "recent");
    CompressionServices::shared().purgeOldOriginals();
    // The purge works in the background. The recent backup is checked only once the old one is
    // gone, when the purge has had its chance to take it.
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(originals() / "2025-02-01"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(fs::exists(originals() / "2025-03-06" / "shot.png"));
}

}  // namespace
}  // namespace pelmar::test
