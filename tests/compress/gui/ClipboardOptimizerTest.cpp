// The clipboard optimiser on a pasteboard in memory: which copies it takes,
// automatically and on demand, what it puts in their place and what it says.
#include "compress/ClipboardOptimizer.h"
#include "compress/CompressionBridge.h"
#include "compress/CompressGuiSupport.h"
#include "compress/ImageFixtures.h"
#include "compress/core/ClipboardRules.h"
#include "compress/core/ImageCompression.h"
#include "design/Icons.h"
#include "design/Toast.h"
#include "design/core/Typeface.h"
#include "platform/Pasteboard.h"

#include <QPainter>

namespace pelmar::test {
namespace {

// GTK offers one picture in every format gdk-pixbuf writes.
const QStringList gtkImage{"TARGETS", "MULTIPLE", "SAVE_TARGETS", "TIMESTAMP", "image/png", "image/bmp",
                           "image/x-bmp", "image/x-MS-bmp", "image/x-icon", "image/x-ico", "image/x-win-bitmap",
                           "image/vnd.microsoft.icon", "application/ico", "image/ico", "image/icon", "text/ico",
                           "image/jpeg", "image/tiff"};

// `untouched` and `nothingToOptimise` both leave the pasteboard as it was; they differ in the
// toast, which only the second one shows.
enum class Outcome { replaced, untouched, nothingToOptimise };

// One copy, tried once by polling and once on demand. `output` counts only where the outcome is
// `replaced`.
struct FormatCase {
    const char* name;
    QStringList types;
    Outcome automatic;
    Outcome onDemand;
    QString output = "image/png";  // what a replacement is offered as, first
};

// What a replacement offers: PNG alone, or JPEG with PNG beside it.
QStringList offeredFor(const QString& output) {
    // The order matters, because the tests compare this list with the pasteboard's types as a
    // whole: the format that was encoded comes first.
    return output == "image/png" ? QStringList{"image/png"} : QStringList{output, "image/png"};
}

// The tests play both sides of the clipboard. pasteboard_.copy() stands for another program,
// tick() is one poll called by hand, and settle() lets the encoding that a poll or an optimise()
// call started come to its end before anything is checked.
class ClipboardOptimizerTest : public CompressGuiTest {
protected:
    void SetUp() override {
        CompressGuiTest::SetUp();
        Pasteboard::install(&pasteboard_);
    }
    void TearDown() override {
        CompressGuiTest::TearDown();
        // The pointer is cleared only after the base has been torn down, so whatever that still
        // runs finds a pasteboard, and before the member it points to is destroyed.
        Pasteboard::install(nullptr);
    }

    // Bytes for each format offered: `png` for the picture formats.
    static std::map<QString, QByteArray> contents(const QStringList& types, const QByteArray& png,
                                                   const QByteArray& jpeg = {}) {
        // Names that are neither image/ nor text/, such as TARGETS, get no entry. "text/ico" gets
        // the file address like the other text types, although GTK lists it among its picture
        // formats.
        std::map<QString, QByteArray> bytes;
        for (const QString& type : types) {
            if (type == "image/jpeg" && !jpeg.isEmpty())
                bytes[type] = jpeg;
            else if (type.startsWith("image/"))
                bytes[type] = png;
            else if (type.startsWith("text/"))
                bytes[type] = "file:///home/someone/picture.png\r\n";
        }
        return bytes;
    }

    // The automatic road: the setting on, then another program's copy. The
    // count right after the copy.
    qint64 copyWhilePolling(ClipboardOptimizer& optimizer, const QStringList& types,
                            std::map<QString, QByteArray> bytes) {
        EXPECT_TRUE(defaults_->set("optimiseClipboard", true));
        // sync() has to come before the copy. It takes what the pasteboard holds at that moment as
        // already seen, so a picture copied earlier would be left alone by tick().
        optimizer.sync();
        EXPECT_TRUE(optimizer.isPolling());
        pasteboard_.copy(types, std::move(bytes));
        // The count is read before tick(), since a replacement is itself a change. A caller that
        // finds this same count later knows that nothing was written.
        const qint64 copied = pasteboard_.changeCount();
        optimizer.tick();
        settle();
        return copied;
    }

    FakePasteboard pasteboard_;
};

// Nine kinds of copy on two roads make eighteen runs, each with a new optimizer. The roads part at
// the browser's copy: polling leaves it alone because of the HTML beside the picture, while a user
// who asks gets the picture optimised and the HTML dropped.
TEST_F(ClipboardOptimizerTest, FormatsOfferedDecide) {
    const QImage picture = flatUi(800, 500);
    // Quality 100 makes the JPEG large enough for a new encoding to get under the 85 percent
    // limit.
    const QByteArray png = encodedImage(picture, "png"), jpeg = encodedImage(picture, "jpeg", 100);
    const FormatCase cases[] = {
        {"png only", {"TARGETS", "image/png"}, Outcome::replaced, Outcome::replaced},
        {"png + tiff", {"TARGETS", "TIMESTAMP", "image/png", "image/tiff"}, Outcome::replaced, Outcome::replaced},
        {"png + bmp + ico (GTK)", gtkImage, Outcome::replaced, Outcome::replaced},
        {"Qt's own picture copy",
         {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "application/x-qt-image", "image/png"},
         Outcome::replaced, Outcome::replaced},
        {"png + html (a browser)", {"TARGETS", "text/html", "image/png"}, Outcome::untouched, Outcome::replaced},
        {"uri-list (files)", {"TARGETS", "text/uri-list", "x-special/gnome-copied-files", "image/png"},
         Outcome::untouched, Outcome::nothingToOptimise},
        {"text", {"TARGETS", "text/plain"}, Outcome::untouched, Outcome::nothingToOptimise},
        {"a format not read", {"TARGETS", "image/bmp"}, Outcome::untouched, Outcome::nothingToOptimise},
        // A flat picture, but a JPEG copy never becomes an indexed PNG.
        {"jpeg", {"TARGETS", "image/jpeg"}, Outcome::replaced, Outcome::replaced, "image/jpeg"},
    };
    for (const FormatCase& c : cases) {
        for (const bool onDemand : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (onDemand ? ", on demand" : ", automatic"));
            // The current toast outlives the optimizer that showed it. Left standing, it would
            // give the next run a title even when that run says nothing.
            delete Toast::current();
            ClipboardOptimizer optimizer;
            const std::map<QString, QByteArray> offered = contents(c.types, png, jpeg);
            qint64 copied = 0;
            if (onDemand) {
                pasteboard_.copy(c.types, offered);
                copied = pasteboard_.changeCount();
                // This road needs neither sync() nor tick(): it works on whatever the pasteboard
                // holds when it is called.
                optimizer.optimise(CompressionLevel::balanced, true);
                settle();
            } else {
                copied = copyWhilePolling(optimizer, c.types, offered);
            }
            switch (onDemand ? c.onDemand : c.automatic) {
            case Outcome::replaced: {
                ASSERT_EQ(pasteboard_.types(), offeredFor(c.output));
                // The gain is measured against the one format the rules pick from those offered,
                // not against the sum of them all. The optional holds a value here because each
                // case that expects a replacement offers a picture the optimiser reads.
                const QByteArray in = offered.at(*ClipboardRules::imageType(c.types));
                const QByteArray out = *pasteboard_.data(c.output);
                // A replacement may have at most 85 percent of the size it replaces: for a picture
                // of 100,000 bytes, 85,000 or fewer.
                EXPECT_LE(double(out.size()), 0.85 * double(in.size()));
                // The balanced level leaves a picture of 800 by 500 at its size; only the bytes
                // shrink.
                EXPECT_EQ(QImage::fromData(out).size(), picture.size());
                EXPECT_EQ(toastTitle(), "Clipboard optimised");
                EXPECT_EQ(Toast::current()->detail(), CompressionBridge::sizesText(in.size(), out.size()));
                break;
            }
            case Outcome::untouched:
                EXPECT_EQ(pasteboard_.types(), c.types);
                // Equal types alone would not show a rewrite that offers the same formats; an
                // equal count does.
                EXPECT_EQ(pasteboard_.changeCount(), copied);
                EXPECT_EQ(toastTitle(), QString());
                break;
            case Outcome::nothingToOptimise:
                EXPECT_EQ(pasteboard_.types(), c.types);
                EXPECT_EQ(pasteboard_.changeCount(), copied);
                EXPECT_EQ(toastTitle(), "Nothing to optimise");
                EXPECT_EQ(Toast::current()->detail(), "Copy an image first");
                break;
            }
        }
    }
}

TEST_F(ClipboardOptimizerTest, EightyFivePercentIsEnoughAndEightySixIsNot) {
    // An indexed PNG that the optimiser made re-encodes to about its own
    // size; bytes after the PNG's end (which decoders skip) make the copy
    // just large enough for the share asked for.
    const auto reencoded = [](const QByteArray& png) {
        // These are scaling and encoding at the balanced level, called directly to learn
        // beforehand what size the optimiser will reach.
        return Capture::optimised(*Capture::scaledImage(png, CompressionLevel::balanced), CompressionLevel::balanced,
                                  true)->data;
    };
    // `source` has been through the encoder once, and `encoded` is the size it has after a second
    // pass. Padding does not change the decoded picture, so the optimiser gets the same `encoded`
    // bytes from both padded copies.
    const QByteArray source = reencoded(encodedImage(flatUi(600, 400), "png"));
    const std::int64_t encoded = reencoded(source).size();
    // The sizes lie just either side of the limit. If `encoded` were 10,000, the first would be
    // 11,765, a share of 0.84998, and the second 11,627, a share of 0.86007. Rounding up in one
    // and down in the other keeps each on its own side.
    const struct {
        qsizetype size;
        bool replaced;
    } cases[] = {{qsizetype(std::ceil(double(encoded) / 0.85)), true}, {qsizetype(double(encoded) / 0.86), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        delete Toast::current();
        // Padding can only add bytes. Had the second pass made the picture much smaller, the size
        // wanted would lie below the source's own and the number of zeros would be negative.
        ASSERT_GE(c.size, source.size()) << "the re-encoding must not be much smaller";
        const QByteArray padded = source + QByteArray(c.size - source.size(), '\0');
        ClipboardOptimizer optimizer;
        copyWhilePolling(optimizer, {"TARGETS", "image/png"}, {{"image/png", padded}});
        const QByteArray now = *pasteboard_.data("image/png");
        if (c.replaced) {
            // The exact size shows that the padding left no trace in the result.
            EXPECT_EQ(now.size(), encoded);
            EXPECT_EQ(toastTitle(), "Clipboard optimised");
        } else {
            EXPECT_EQ(now, padded);
            EXPECT_EQ(toastTitle(), QString()) << "silent when nothing was gained";
        }
    }
    // On demand, no gain is said.
    delete Toast::current();
    // Without padding the picture comes back at about its own size, which is over the limit.
    // Polling would stay silent here, but a user who asked gets an answer.
    pasteboard_.copy({"image/png"}, {{"image/png", source}});
    ClipboardOptimizer optimizer;
    optimizer.optimise(CompressionLevel::balanced, true);
    settle();
    EXPECT_EQ(toastTitle(), "Already small");
    EXPECT_EQ(pasteboard_.data("image/png"), source);
}

TEST_F(ClipboardOptimizerTest, ACopyDuringTheEncodingIsLeftAlone) {
    // Photo-like PNGs are replaced in the tests around this one, so here it is the newer copy that
    // keeps the result away.
    const QByteArray png = encodedImage(photoLike(1200, 800), "png");
    for (const bool onDemand : {false, true}) {
        delete Toast::current();
        ClipboardOptimizer optimizer;
        if (onDemand) {
            pasteboard_.copy({"image/png"}, {{"image/png", png}});
            optimizer.optimise(CompressionLevel::balanced, true);
        } else {
            EXPECT_TRUE(defaults_->set("optimiseClipboard", true));
            optimizer.sync();
            // The copy follows sync(), or the poll would take the picture for an old one and no
            // encoding would start.
            pasteboard_.copy({"image/png"}, {{"image/png", png}});
            optimizer.tick();
        }
        // The encoding has started; the user copies text before it ends.
        pasteboard_.copy({"text/plain"}, {{"text/plain", "words"}});
        // Taken after the user's copy and before the encoding is let finish, so a late result
        // written over the text would show as a higher count.
        const qint64 count = pasteboard_.changeCount();
        settle();
        EXPECT_EQ(pasteboard_.types(), QStringList{"text/plain"}) << onDemand;
        EXPECT_EQ(pasteboard_.changeCount(), count) << onDemand;
        EXPECT_EQ(toastTitle(), QString()) << onDemand;
    }
}

TEST_F(ClipboardOptimizerTest, ItsOwnOutputAndWhatWasThereBeforeAreLeftAlone) {
    const QByteArray photo = encodedImage(photoLike(640, 480), "png");
    ClipboardOptimizer optimizer;
    // What is on the clipboard when the setting is turned on stays.
    pasteboard_.copy({"image/png"}, {{"image/png", photo}});
    EXPECT_TRUE(defaults_->set("optimiseClipboard", true));
    optimizer.sync();
    // sync() has already noted the current change, so this first poll finds nothing new although
    // there is a picture to optimise.
    optimizer.tick();
    settle();
    EXPECT_EQ(pasteboard_.data("image/png"), photo);

    // A new copy is replaced once; the polls after it see nothing new.
    pasteboard_.copy({"image/png"}, {{"image/png", photo}});
    optimizer.tick();
    settle();
    ASSERT_EQ(pasteboard_.types(), offeredFor("image/jpeg"));
    // The replacement is a change like any other. The optimiser has to remember its count, or each
    // poll would encode the last output again and lose quality every time.
    const qint64 replaced = pasteboard_.changeCount();
    delete Toast::current();
    optimizer.tick();
    settle();
    EXPECT_EQ(pasteboard_.changeCount(), replaced);
    EXPECT_EQ(toastTitle(), QString());

    // A change the program made itself is never optimised.
    pasteboard_.copy({"image/png"}, {{"image/png", photo}});
    // The count of the program's own change must be handed over before the next poll; after it the
    // picture would already be on its way to the encoder.
    optimizer.ignoreChange(pasteboard_.changeCount());
    optimizer.tick();
    settle();
    EXPECT_EQ(pasteboard_.data("image/png"), photo);

    // Turned off, nothing is polled.
    EXPECT_TRUE(defaults_->set("optimiseClipboard", false));
    // The same call that starts the polling ends it: sync() follows the setting as it stands now.
    optimizer.sync();
    EXPECT_FALSE(optimizer.isPolling());
}

TEST_F(ClipboardOptimizerTest, AJpegReplacementAlsoOffersPngMadeWhenAsked) {
    const QImage photo = photoLike(640, 480);
    ClipboardOptimizer optimizer;
    copyWhilePolling(optimizer, {"image/png"}, {{"image/png", encodedImage(photo, "png")}});
    // JPEG comes first and PNG is there for programs that do not take JPEG.
    ASSERT_EQ(pasteboard_.types(), QStringList({"image/jpeg", "image/png"}));
    EXPECT_EQ(pasteboard_.alternativesMade(), 0) << "made only when a program asks";
    const QByteArray jpeg = *pasteboard_.data("image/jpeg");
    const QByteArray png = *pasteboard_.data("image/png");
    // The second request gives equal bytes while the count of alternatives made stays at one, so
    // the PNG is kept after its first use.
    EXPECT_EQ(pasteboard_.data("image/png"), png);
    EXPECT_EQ(pasteboard_.alternativesMade(), 1) << "and once";
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    // Both pictures go to RGB32 because QImage counts different formats as different pictures. PNG
    // loses nothing, so equal pixels mean that it was made from the decoded JPEG and not from the
    // photo first copied.
    const QImage fromPng = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(fromPng, QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB32))
        << "the optimised picture itself";
    EXPECT_EQ(fromPng.size(), photo.size());
}

TEST_F(ClipboardOptimizerTest, EachRoadItsLevel) {
    // Saved light keeps the width; the hard shortcut's strong level shrinks
    // it to 1600 pixels.
    ASSERT_TRUE(defaults_->set("compressionLevel", 0));
    // The width has to be above 1600 for the strong level to have something to shrink: 1920 by 600
    // becomes 1600 wide there.
    const QByteArray wide = encodedImage(photoLike(1920, 600), "png");
    ClipboardOptimizer optimizer;
    copyWhilePolling(optimizer, {"image/png"}, {{"image/png", wide}});
    ASSERT_EQ(pasteboard_.types(), offeredFor("image/jpeg"));
    EXPECT_EQ(QImage::fromData(*pasteboard_.data("image/jpeg")).width(), 1920);

    pasteboard_.copy({"image/png"}, {{"image/png", wide}});
    // The level passed in wins over the saved one, which is still 0.
    optimizer.optimise(CompressionLevel::strong, true);
    settle();
    ASSERT_EQ(pasteboard_.types(), offeredFor("image/jpeg"));
    EXPECT_EQ(QImage::fromData(*pasteboard_.data("image/jpeg")).width(), 1600);
}

// The only thing checked is that the symbols exist; the rest draws the three toasts into one
// picture for a person to look at.
TEST_F(ClipboardOptimizerTest, ToastsForReview) {
    Typeface::registerFonts();
    const std::tuple<QString, QString, QString> toasts[] = {
        {"Clipboard optimised", CompressionBridge::sizesText(2'400'000, 310'000), "doc.on.clipboard"},
        {"Already small", "", "checkmark.circle.fill"},
        {"Nothing to optimise", "Copy an image first", "exclamationmark.circle"},
    };
    // The sheet has 840 by 280 pixels, and with a ratio of 2 the painter sees 420 by 140. The rows
    // start at 8, 52 and 96.
    QImage sheet(QSize(420, 3 * 44 + 8) * 2, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(2);
    sheet.fill(QColor(58, 72, 96));
    QPainter painter(&sheet);
    int y = 8;
    for (const auto& [title, detail, symbol] : toasts) {
        EXPECT_TRUE(Icons::has(symbol)) << symbol.toStdString();
        const auto view = Toast::snapshotView(title, detail, symbol);
        // DrawChildren without the window background leaves the sheet's colour visible wherever
        // the toast itself paints nothing.
        view->render(&painter, QPoint(10, y), QRegion(), QWidget::DrawChildren);
        y += 44;
    }
    painter.end();
    sheet.save(QString::fromStdString((outputDir() / "clipboard-toasts.png").string()));
}

}  // namespace
}  // namespace pelmar::test
