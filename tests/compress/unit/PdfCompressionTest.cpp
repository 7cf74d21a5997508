// PDF compression: the rewrite and the rebuild of scanned pages, checked by
// qpdf, pdfinfo, pdftotext and pdftoppm.
#include "compress/CompressTestSupport.h"
#include "compress/PdfFixtures.h"
#include "compress/core/PdfCompression.h"
#include "compress/modules/pdfcompress/PdfCompressModule.h"
#include "platform/core/Modules.h"
#include "shell/core/ImageFiles.h"

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;

// Builds PDF documents from fixtures, compresses them with Capture::compressPDF and judges the
// results with outside command-line tools. A source goes into the test's home folder through
// write(); the compressor returns a separate file with its sizes before and after, which
// expectValid() and text() then inspect. Tests of progress and stopping pass a callback and a stop
// token, and one test goes a layer down to call the module's own functions. workFolders() shows
// whether a run cleaned up after itself. The last test needs no files and checks the rule that
// tells a scan from a text page.
class PdfCompressionTest : public CompressTest {
protected:
    fs::path write(const std::string& name, const PdfFixture& fixture) { return put(name, fixture.build()); }

    // The work folders left in the scratch root.
    std::vector<std::string> workFolders() const {
        std::vector<std::string> found;
        // Other entries of the scratch root are passed over, so the finished result may stay there
        // without counting as a leftover.
        for (const std::string& name : entryNames(scratchRoot()))
            if (name.starts_with("pelmar-pdf-")) found.push_back(name);
        return found;
    }

    // qpdf exits with a code other than 0 for mere warnings too, so a result with warnings fails
    // here. The padding before the number and the line break after it make the page count exact: 3
    // matches neither 13 nor 30.
    static void expectValid(const fs::path& pdf, int pages) {
        EXPECT_EQ(runTool("qpdf", {"--check", qs(pdf)}).exitCode, 0) << pdf;
        const ToolRun info = runTool("pdfinfo", {qs(pdf)});
        EXPECT_TRUE(info.out.contains("Pages:           " + QByteArray::number(pages) + "\n")) << info.out.constData();
    }

    // With -layout the spacing follows the positions on the page, so comparing two of these
    // outputs also notices text that has moved.
    static QByteArray text(const fs::path& pdf) { return runTool("pdftotext", {"-layout", qs(pdf), "-"}).out; }

    static void keep(const fs::path& file, const std::string& name) {
        // copy_file makes no folders, so the target folder has to exist first; overwriting lets a
        // second run replace the copies of the first.
        fs::create_directories(outputDir() / "compress");
        fs::copy_file(file, outputDir() / "compress" / name, fs::copy_options::overwrite_existing);
    }
};

TEST_F(PdfCompressionTest, ScannedPagesBecomeJpegsOfTheLevelsResolution) {
    PdfFixture fixture;
    // A page of 612 x 792 points at 200 dpi is a picture of 1700 x 2200 pixels.
    for (quint32 i = 0; i < 3; ++i) fixture.pages.push_back(scanPage({0, 0, 612, 792}, 200, i + 1));
    fixture.pages[0].link = true;
    fixture.outline = true;
    const fs::path scan = write("scan.pdf", fixture);
    std::vector<double> progress;
    // The callback fills a plain vector without a lock, so it relies on the reports coming one at
    // a time.
    const auto r = Capture::compressPDF(scan, CompressionLevel::balanced, [&](double f) { progress.push_back(f); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url.filename(), "scan-compressed.pdf");
    EXPECT_EQ(r->before, std::int64_t(fs::file_size(scan)));
    EXPECT_EQ(r->after, std::int64_t(fs::file_size(r->url)));
    // Integer division: the result has to be smaller than a third of the source, rounded down.
    EXPECT_LT(r->after, r->before / 3);
    expectValid(r->url, 3);
    // The rewrite (0.2) and the pages (to 1) are made side by side; progress only goes forward.
    ASSERT_FALSE(progress.empty());
    // At least 0.2 and not exactly 0.2, because with the two copies made side by side the first
    // report need not be the rewrite's.
    EXPECT_GE(progress.front(), 0.2);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // is_sorted lets equal neighbours pass; finding none here makes the progress strictly rising,
    // so no value is reported twice in a row.
    EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());
    EXPECT_EQ(progress.back(), 1.0);
    // The result is copied below, after this check, so it must lie outside the work folders that
    // are gone by now.
    EXPECT_TRUE(workFolders().empty());
    keep(scan, "scan.pdf");
    keep(r->url, "scan-compressed.pdf");
}

TEST_F(PdfCompressionTest, ARasterisedPageLiesOnItsBoxAndKeepsItsRotation) {
    PdfFixture fixture;
    // Scanned at 100 dpi, below the strong level's 110: only the rebuild shrinks it.
    fixture.pages.push_back(scanPage({100, 200, 500, 640}, 100, 7, 90, true));
    // The page box starts at (100, 200) instead of the origin, so a picture laid at (0, 0) would
    // be out of place and show up in the comparison of the two drawings.
    const fs::path source = write("turned.pdf", fixture);
    const auto r = Capture::compressPDF(source, CompressionLevel::strong, {});
    ASSERT_TRUE(r);
    expectValid(r->url, 1);
    // The rotation stays an entry of the page and is not drawn into the pixels: the picture
    // checked below is still upright, 763 wide and 977 high.
    EXPECT_TRUE(runTool("pdfinfo", {qs(r->url)}).out.contains("Page rot:        90\n"));
    // The page drawn at 110 dpi: 500 x 640 points make 763 x 977 grey pixels.
    EXPECT_TRUE(runTool("pdfimages", {"-list", qs(r->url)}).out.contains("  763   977  gray "));
    // Both drawn by poppler as a viewer shows them: the same picture.
    const auto render = [this](const fs::path& pdf, const char* name) {
        // With -singlefile pdftoppm adds no page number to the name, which is why the next line
        // can load name.png.
        runTool("pdftoppm", {"-r", "24", "-png", "-singlefile", qs(pdf), qs(home_ / name)});
        return QImage(qs(home_ / (std::string(name) + ".png"))).convertToFormat(QImage::Format_Grayscale8);
    };
    const QImage before = render(source, "before"), after = render(r->url, "after");
    // This has to end the test on a mismatch, because the loops below use the coordinates of one
    // image to read the other.
    ASSERT_EQ(before.size(), after.size());
    // At 24 dpi the turned page is about 213 pixels wide and 167 high. The check also fails when
    // neither picture could be loaded, since two null images have equal sizes of 0 x 0.
    EXPECT_GT(before.width(), before.height());  // turned a quarter
    double difference = 0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            difference += std::abs(before.constScanLine(y)[x] - after.constScanLine(y)[x]);
    // The mean difference per pixel, on a scale of 0 to 255. Below 8 leaves room for JPEG loss and
    // resampling, but not for a shifted or wrongly turned page.
    EXPECT_LT(difference / (before.width() * before.height()), 8.0);
}

TEST_F(PdfCompressionTest, TextPagesStayTextAndTheRewriteWinsAtLight) {
    PdfFixture fixture;
    for (int i = 0; i < 4; ++i) fixture.pages.push_back(textPage(i));
    const fs::path source = write("text.pdf", fixture);
    std::vector<double> progress;
    const auto r = Capture::compressPDF(source, CompressionLevel::light, [&](double f) { progress.push_back(f); });
    ASSERT_TRUE(r);
    EXPECT_LT(r->after, r->before);
    expectValid(r->url, 4);
    EXPECT_EQ(text(r->url), text(source));
    // A page turned into a picture would no longer need its font, so finding Helvetica shows that
    // real text is left.
    EXPECT_TRUE(runTool("pdffonts", {qs(r->url)}).out.contains("Helvetica"));
    EXPECT_EQ(progress.back(), 1.0);
    keep(source, "text.pdf");
    keep(r->url, "text-compressed.pdf");
}

TEST_F(PdfCompressionTest, ImagesDrawnFinerThanTheLevelComeDownToItsResolution) {
    PdfFixture fixture;
    PdfFixturePage page = textPage(1);
    page.images.push_back({jpegOf(scannedPage(2000, 1500, 3), 92), 2000, 1500, false});
    // The conversion to 8-bit grey comes before the encoding, so that the JPEG's own format agrees
    // with the flag at the end of the entry.
    page.images.push_back({jpegOf(scannedPage(300, 200, 4, true).convertToFormat(QImage::Format_Grayscale8), 92),
                           300, 200, true});
    // 200 x 150 points (720 dpi), and 144 x 96 points (150 dpi, already fine enough).
    page.content += "q 200 0 0 150 300 100 cm /Im0 Do Q q 144 0 0 96 72 100 cm /Im1 Do Q\n";
    fixture.pages.push_back(page);
    const fs::path source = write("photo.pdf", fixture);

    const auto light = Capture::compressPDF(source, CompressionLevel::light, {});
    ASSERT_TRUE(light);
    // Even at 720 dpi the large picture keeps its 2000 x 1500 pixels at the light level.
    EXPECT_TRUE(runTool("pdfimages", {"-list", qs(light->url)}).out.contains(" 2000  1500 "));

    const auto balanced = Capture::compressPDF(source, CompressionLevel::balanced, {});
    ASSERT_TRUE(balanced);
    expectValid(balanced->url, 1);
    const QByteArray images = runTool("pdfimages", {"-list", qs(balanced->url)}).out;
    // Balanced means 150 dpi here: 200 points x 150 / 72 is 416.7 and 150 points give 312.5, which
    // become 417 and 313. The size is rounded, unlike that of a rebuilt page.
    EXPECT_TRUE(images.contains("  417   313  rgb ")) << images.constData();
    // 300 pixels over 144 points are exactly 150 dpi, so a picture right at the limit keeps its
    // size.
    EXPECT_TRUE(images.contains("  300   200  gray ")) << images.constData();
    EXPECT_EQ(text(balanced->url), text(source));
    // Light keeps 3,000,000 pixels of the large picture, balanced about 130,500, so a quarter of
    // the size is a loose bound.
    EXPECT_LT(balanced->after, light->after / 4);
}

TEST_F(PdfCompressionTest, EncryptedSignedAndDamagedDocumentsGiveNothing) {
    PdfFixture fixture;
    fixture.pages.push_back(scanPage({0, 0, 300, 300}, 200, 9));
    const fs::path plain = write("plain.pdf", fixture);
    // The control case: this page does shrink at this level, so a refusal below comes from the
    // state of the file and not from a lack of savings.
    ASSERT_TRUE(Capture::compressPDF(plain, CompressionLevel::balanced, {}));
    // A rewrite would drop the protection, or break the signature.
    ASSERT_EQ(runTool("qpdf", {"--encrypt", "user", "owner", "256", "--", qs(plain), qs(home_ / "locked.pdf")}).exitCode, 0);
    ASSERT_EQ(runTool("qpdf", {"--encrypt", "", "owner", "256", "--", qs(plain), qs(home_ / "open.pdf")}).exitCode, 0);
    // The fixture is built a second time with the same page, so the signature is what sets this
    // file apart from plain.pdf.
    fixture.signature = true;
    const fs::path signedPdf = write("signed.pdf", fixture);
    for (const fs::path& file : {home_ / "locked.pdf", home_ / "open.pdf", signedPdf, put("junk.pdf", "%PDF-1.4 junk"),
                                 home_ / "missing.pdf"})
        EXPECT_EQ(Capture::compressPDF(file, CompressionLevel::balanced, {}), std::nullopt) << file;
    EXPECT_TRUE(workFolders().empty());
}

TEST_F(PdfCompressionTest, LongDocumentsGetTheRewriteAlone) {
    // Nearly empty pages, each of which the rebuild would draw as a picture.
    PdfFixture fixture;
    fixture.pages.resize(2001);
    const fs::path source = write("long.pdf", fixture);
    std::vector<double> progress;
    const auto r = Capture::compressPDF(source, CompressionLevel::balanced, [&](double f) { progress.push_back(f); });
    ASSERT_TRUE(r);
    expectValid(r->url, 2001);
    // No page went through the rebuild, and none became a picture.
    EXPECT_EQ(progress, (std::vector<double>{0.2, 1.0}));
    // pdfimages prints a line of column names and a line of dashes even for a document without
    // pictures, so two line breaks mean an empty list.
    EXPECT_EQ(runTool("pdfimages", {"-list", qs(r->url)}).out.count('\n'), 2);  // the heading only
    EXPECT_TRUE(workFolders().empty());
}

TEST_F(PdfCompressionTest, AStopEndsTheRebuildAtTheNextPage) {
    PdfFixture fixture;
    // Forty pages leave plenty of work after the stop, so a run that ignored it could go well past
    // two reports.
    fixture.pages.resize(40);
    const fs::path source = write("blank.pdf", fixture);
    std::stop_source stop;
    std::vector<double> progress;
    const auto r = Capture::compressPDF(
        source, CompressionLevel::balanced,
        [&](double f) {
            progress.push_back(f);
            // The stop comes from inside a report, so it arrives while the work is under way.
            // Asking again on a later report changes nothing.
            stop.request_stop();
        },
        stop.get_token());
    // A stopped run gives no result, even if the rewrite had already been finished.
    EXPECT_EQ(r, std::nullopt);
    // The rewrite's report and at most one page's.
    EXPECT_LE(progress.size(), 2u);
    EXPECT_TRUE(workFolders().empty());
}

TEST_F(PdfCompressionTest, AStopEndsBothCopiesInTheModule) {
    const auto pdf = module<PdfCompressModule>();
    ASSERT_TRUE(pdf) << pdf.error().toStdString();
    PdfFixture fixture;
    fixture.pages.push_back(scanPage({0, 0, 300, 300}, 200, 5));
    // Declared before the document, so it is destroyed later and the handle passed to open()
    // outlives the document.
    const std::expected<Capture::FileHandle, Capture::FileProblem> file = Capture::openRegular(write("one.pdf", fixture));
    ASSERT_TRUE(file);
    const std::shared_ptr<PdfDocument> document = (*pdf)->open(file->get());
    ASSERT_TRUE(document);
    EXPECT_EQ((*pdf)->pageCount(*document), 1);
    std::stop_source stop;
    // The stop is set before the calls below, so each has to notice it without any progress being
    // made first.
    stop.request_stop();
    EXPECT_TRUE((*pdf)->pages(*document, stop.get_token()).empty());
    EXPECT_FALSE((*pdf)->writeFiltered(*document, home_ / "filtered.pdf", nullptr, stop.get_token()));
    // Page 0 is the document's single page. A ready-made JPEG of 40 x 40 pixels on the full page
    // box lets writeRebuilt() run without drawing the page first.
    const PdfPageImage page{0, {0, 0, 300, 300}, put("page.jpg", jpegOf(scannedPage(40, 40, 1), 80)), {40, 40}, false};
    EXPECT_FALSE((*pdf)->writeRebuilt(*document, home_ / "rebuilt.pdf", {page}, stop.get_token()));
    // Without a stop the same calls write both copies.
    EXPECT_EQ((*pdf)->pages(*document, {}).size(), 1u);
    EXPECT_TRUE((*pdf)->writeFiltered(*document, home_ / "filtered.pdf", nullptr, {}));
    EXPECT_TRUE((*pdf)->writeRebuilt(*document, home_ / "rebuilt.pdf", {page}, {}));
}

TEST(PdfScannedPageText, CountsUserPerceivedCharactersAfterTrimming) {
    // Two UTF-16 units each, so 24 of them have a length of 48 and must still count as 24.
    const QString e = QStringLiteral("e\u0301");  // e and a combining accent: one character
    // Three emoji of two units each and two joiners make 8 units, so 24 families have a length of
    // 192.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one emoji
    // Up to 24 characters after trimming count as a scan, 25 do not; an empty text is a scan too.
    // In the last case the two lines have 12 and 24 characters: either would pass alone, but the
    // text is counted as a whole.
    const struct {
        QString text;
        bool scanned;
    } cases[] = {
        {{}, true},
        {QString(24, u'a'), true},
        {QString(25, u'a'), false},
        {QStringLiteral(" \n\t") + QString(24, u'a') + QStringLiteral("\n\n  "), true},
        {e.repeated(24), true},
        {e.repeated(25), false},
        {family.repeated(24), true},
        {QStringLiteral("Page 3 of 12\n\fScanned by Office Copier"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(Capture::isScannedPageText(c.text), c.scanned) << c.text.toStdString();
}

}  // namespace
}  // namespace pelmar::test
