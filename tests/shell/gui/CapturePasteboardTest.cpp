/*
 * Checks that copying captured files puts their URLs on the clipboard, with the image bytes added
 * when a single existing image is copied, and that text drawn into a picture is read back. The
 * copy tests call copyToPasteboard and then inspect the MIME data on the application's clipboard,
 * which they all share, so each one fills it before reading it. The recognition tests draw their
 * own pictures, mostly with textPicture, and tell an empty result from an error.
 */
#include "shell/CapturePasteboard.h"
#include "support/TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// ---- pasteboard -----------------------------------------------------------

struct CopyCase {
    const char* label;
    std::vector<std::string> names;  // files in the test folder; "-" marks a file removed before the copy
    const char* bytesType;           // MIME type that carries the file's bytes, or nullptr
};

const CopyCase kCopies[] = {
    {"onePng", {"shot.png"}, "image/png"},
    {"oneJpeg", {"photo.jpg"}, "image/jpeg"},
    {"oneMovie", {"clip.mp4"}, nullptr},
    {"twoPngs", {"shot.png", "second shot.png"}, nullptr},
    {"deletedImage", {"-gone.png"}, nullptr},
};

class CopyToPasteboard : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyToPasteboard, PutsFileUrlsAndASingleImagesBytes) {
    const CopyCase& c = GetParam();
    pelmar::test::TempHome home;
    std::vector<fs::path> files;
    for (std::string name : c.names) {
        // A leading "-" is cut off before the path is built: "-gone.png" becomes files/gone.png,
        // which is written and then removed. Its path still joins the list, so the copy is asked
        // for a file that no longer exists. Names must not be empty, since front() reads the first
        // character.
        const bool removed = name.front() == '-';
        if (removed) name.erase(0, 1);
        const fs::path file = home / "files" / name;
        pelmar::test::writeFile(file, "bytes of " + name);
        if (removed) fs::remove(file);
        files.push_back(file);
    }

    QClipboard* clipboard = QGuiApplication::clipboard();
    // A missing file still counts: the deletedImage case passes one path and expects 1, with its
    // URL present and only the bytes left out.
    ASSERT_EQ(pelmar::Capture::copyToPasteboard(files, clipboard), int(files.size()));

    const QMimeData* data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->hasUrls());
    QList<QUrl> expectedUrls;
    // The expected value is the word "copy" and then one encoded URL per line, with no newline
    // after the last. The order follows the list of files.
    QByteArray gnome = "copy";
    for (const auto& file : files) {
        expectedUrls.append(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        gnome += "\n" + expectedUrls.back().toEncoded();
    }
    EXPECT_EQ(data->urls(), expectedUrls);
    EXPECT_EQ(data->data("x-special/gnome-copied-files"), gnome);
    // No paths as text: a terminal would paste them instead of the files.
    EXPECT_FALSE(data->formats().contains("text/plain"));
    // Asked separately from the format list, because QMimeData can build text from URLs even where
    // no text/plain entry is listed.
    EXPECT_EQ(data->text(), "");

    QStringList imageFormats;
    for (const QString& format : data->formats())
        if (format.startsWith("image/")) imageFormats << format;
    // Exactly one image format is expected, so a copy that also offered a converted picture would
    // fail here. Comparing with the file's content shows that the bytes pass through unchanged;
    // they are not even a valid image.
    if (c.bytesType) {
        EXPECT_EQ(imageFormats, QStringList{c.bytesType});
        EXPECT_EQ(data->data(c.bytesType).toStdString(), pelmar::test::readFile(files.front()));
    } else {
        EXPECT_TRUE(imageFormats.isEmpty()) << imageFormats.join(", ").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Capture, CopyToPasteboard, ::testing::ValuesIn(kCopies),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(CopyToPasteboardEdges, EmptyListLeavesTheClipboardAlone) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Known text is put there first, so that a copy which cleared the clipboard would be told
    // apart from one that did nothing.
    clipboard->setText("before");
    EXPECT_EQ(pelmar::Capture::copyToPasteboard({}, clipboard), 0);
    EXPECT_EQ(clipboard->text(), "before");
}

TEST(CopyToPasteboardEdges, NamesWithSpacesArePercentEncodedForFileManagers) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The "#" matters as much as the spaces: left bare in a URL it would start a fragment and cut
    // the name short. The file need not exist for its URL to be offered.
    ASSERT_EQ(pelmar::Capture::copyToPasteboard({"/tmp/pelmar shots/a b#1.png"}, clipboard), 1);
    EXPECT_EQ(clipboard->mimeData()->data("x-special/gnome-copied-files"),
              "copy\nfile:///tmp/pelmar%20shots/a%20b%231.png");
    // Lines of a URI list end in a line break, which trimmed() takes off before the comparison.
    EXPECT_EQ(clipboard->mimeData()->data("text/uri-list").trimmed(), "file:///tmp/pelmar%20shots/a%20b%231.png");
}

// ---- text recognition -----------------------------------------------------

QImage textPicture(const QStringList& lines, int pixelSize, QColor ink = Qt::black, QColor paper = Qt::white) {
    QFont font("DejaVu Sans");
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
    const int lineHeight = metrics.height() * 3 / 2;
    // One pixelSize of margin on each side keeps the glyphs off the edges. At 28 pixels the
    // picture is 56 wider than its longest line.
    QImage image(width + 2 * pixelSize, lineHeight * int(lines.size()) + 2 * pixelSize, QImage::Format_RGB32);
    image.fill(paper);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(ink);
    // drawText places the baseline, not the top, so the ascent is added to the margin; line i then
    // lies i line heights lower.
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(pixelSize, pixelSize + metrics.ascent() + i * lineHeight, lines[i]);
    return image;
}

struct TextCase {
    const char* label;
    int pixelSize;
    QColor ink, paper;
};

const TextCase kTexts[] = {
    {"large", 28, Qt::black, Qt::white},
    {"heading", 48, QColor(30, 30, 120), QColor(245, 240, 230)},
    {"darkMode", 24, QColor(230, 230, 230), QColor(30, 30, 34)},
    {"smallScreenText", 10, Qt::black, Qt::white},
};

class RecognizeText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RecognizeText, ReadsTwoLinesInOrder) {
    const TextCase& c = GetParam();
    const QStringList lines = {"The quick brown fox jumps over 13 lazy dogs.",
                               "Pack my box with five dozen liquor jugs"};
    const QImage picture = textPicture(lines, c.pixelSize, c.ink, c.paper);
    // Saved before recognition, so the picture is there to look at when the assertions below fail.
    picture.save(QString::fromStdString(
        (pelmar::test::outputDir() / (std::string("ocr-") + c.label + ".png")).string()));
    const auto text = pelmar::Capture::recognizeText(picture);
    ASSERT_TRUE(text) << text.error().toStdString();
    EXPECT_EQ(text->toStdString(), lines.join('\n').toStdString());
}

INSTANTIATE_TEST_SUITE_P(Capture, RecognizeText, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(RecognizeTextEdges, BlankPictureGivesEmptyText) {
    QImage blank(400, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const auto text = pelmar::Capture::recognizeText(blank);
    ASSERT_TRUE(text) << text.error().toStdString();
    EXPECT_EQ(*text, QString());
}

TEST(RecognizeTextEdges, TransparentBackgroundReadsAsWhite) {
    QImage picture = textPicture({"Transparent corners"}, 32);
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    // Only pixels of exactly the paper colour are cleared; the blended edges of the letters stay
    // opaque. Qt::transparent is black with zero alpha, so dropping the alpha would leave black
    // text on black. The conversion to ARGB32 comes first because RGB32 cannot store alpha.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixelColor(x, y) == Qt::white) picture.setPixelColor(x, y, Qt::transparent);
    const auto text = pelmar::Capture::recognizeText(picture);
    ASSERT_TRUE(text) << text.error().toStdString();
    EXPECT_EQ(*text, "Transparent corners");
}

TEST(RecognizeTextEdges, NoPictureIsAnError) {
    // A null picture is a failure with a message, unlike the blank one above, which succeeds with
    // empty text.
    const auto text = pelmar::Capture::recognizeText(QImage());
    ASSERT_FALSE(text);
    EXPECT_FALSE(text.error().isEmpty());
}

}  // namespace
