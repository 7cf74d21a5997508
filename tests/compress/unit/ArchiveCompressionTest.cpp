// Zip-based documents repacked with squeezed images, plain files zipped,
// and hostile archives refused before anything is unpacked; checked by
// unzip.
#include "compress/CompressTestSupport.h"
#include "compress/ImageFixtures.h"
#include "compress/PdfFixtures.h"
#include "compress/ZipFixtures.h"
#include "compress/core/ArchiveCompression.h"
#include "compress/core/ChildProcess.h"
#include "compress/core/Dispatch.h"
#include "compress/core/Scratch.h"

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;

// Builds archives and plain files below a home folder, runs them through the compressor and reads
// the results back with the separate unzip tool. The fixture supplies the two views the tests
// share: what an archive holds, and what lies on disk below home_. The archive tests put a file,
// compress it, assert that a result came back and only then look at r->url. Refusals are checked
// the other way round, by comparing the disk before and after. The size and name limits and the
// running of tools have tests of their own that need no archive.
class ArchiveCompressionTest : public CompressTest {
protected:
    // Every file below the home folder, by path relative to it.
    std::vector<std::string> everything() const {
        std::vector<std::string> files;
        // The iterator also reports folders, so an empty work folder left behind shows up in the
        // list too. It does not follow links to folders.
        for (const auto& entry : fs::recursive_directory_iterator(home_.path()))
            files.push_back(entry.path().lexically_relative(home_.path()).string());
        // The iterator promises no order. Sorting makes two listings of an unchanged tree compare
        // equal.
        std::sort(files.begin(), files.end());
        return files;
    }

    // The entry names in the archive's order.
    static QStringList names(const fs::path& zip) {
        // -Z1 prints one name per line. Skipping empty parts drops the piece after the last
        // newline, which would otherwise count as an entry.
        return QString::fromUtf8(runTool("unzip", {"-Z1", qs(zip)}).out).split(u'\n', Qt::SkipEmptyParts);
    }
    // For checks on which entries exist, where the order of packing does not matter.
    static QStringList sortedNames(const fs::path& zip) {
        QStringList list = names(zip);
        list.sort();
        return list;
    }

    static QByteArray entry(const fs::path& zip, const char* name) {
        // -p writes only the entry's bytes to standard output, so they can be compared exactly.
        // unzip reads the name as a pattern, so a caller must escape brackets in it.
        return runTool("unzip", {"-p", qs(zip), QString::fromUtf8(name)}).out;
    }
};

// The full-path here names the OEBPS/content.opf entry that the book below packs, so the two must
// change together.
const char* const kContainer =
    "<?xml version=\"1.0\"?>\n<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles>\n    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "  </rootfiles>\n</container>\n";

// The book mixes entries that must shrink, the cover and the photo, with entries that must come
// back byte for byte: the chapter, the small icon and the hidden picture.
TEST_F(ArchiveCompressionTest, AnEpubComesBackWithSqueezedImagesAndMimetypeFirst) {
    QByteArray chapter = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>\n";
    for (int i = 0; i < 200; ++i) chapter += "  <p>The quarterly report shows steady growth in every region.</p>\n";
    chapter += "  <img src=\"images/cover.png\"/><img src=\"images/photo.jpg\"/>\n</body></html>\n";
    const QByteArray cover = encodedImage(flatUi(600, 400), "png");
    const QByteArray photo = encodedImage(photoLike(800, 600), "jpeg", 95);
    const QByteArray icon = encodedImage(withColours(12), "png");
    // The two guards pin the pictures to either side of 4096 bytes. The cover has to be large
    // enough to be squeezed and the icon small enough to be left alone; if an encoder changed
    // that, the later checks would prove nothing.
    ASSERT_GT(cover.size(), 4096);
    ASSERT_LE(icon.size(), 4096);
    // The hidden .notes.png holds the same bytes as cover.png, so when one shrinks and the other
    // does not, only the name can be the cause.
    const fs::path book = put("book.epub", zipArchive({
                                               {"mimetype", "application/epub+zip"},
                                               {"META-INF/container.xml", kContainer},
                                               {"OEBPS/content.opf", "<package version=\"3.0\"/>\n"},
                                               {"OEBPS/chapter1.xhtml", chapter},
                                               {"OEBPS/images/cover.png", cover},
                                               {"OEBPS/images/photo.jpg", photo},
                                               {"OEBPS/images/icon.png", icon},
                                               {"OEBPS/.notes.png", cover},
                                           }));
    std::vector<double> progress;
    // compressAny returns a future and result() waits for it. The progress checks at the end rely
    // on the reports having arrived by then.
    const auto r = Capture::compressAny(book, CompressionLevel::balanced, [&](double f) { progress.push_back(f); }).result();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url.filename(), "book-compressed.epub");
    EXPECT_LT(r->after, r->before / 2);

    EXPECT_EQ(runTool("unzip", {"-tq", qs(r->url)}).exitCode, 0);
    const QStringList entries = names(r->url);
    // EPUB wants mimetype first and uncompressed, so that the format can be recognised from bytes
    // at a fixed place. value(0) gives an empty string for an empty list, so a failed listing
    // fails this check and does not crash.
    EXPECT_EQ(entries.value(0), "mimetype");
    for (const char* name : {"META-INF/container.xml", "OEBPS/chapter1.xhtml", "OEBPS/images/cover.png",
                             "OEBPS/images/photo.jpg", "OEBPS/images/icon.png", "OEBPS/.notes.png"})
        EXPECT_TRUE(entries.contains(QString::fromUtf8(name))) << name;
    const QByteArray details = runTool("unzip", {"-Zv", qs(r->url)}).out;
    // The verbose listing has one block per entry. Cutting it at the second heading limits the
    // stored check to mimetype; the deflate check then asks that at least one later entry was
    // packed at maximum. The runs of spaces are zipinfo's column padding and have to match
    // exactly.
    const qsizetype first = details.indexOf("Central directory entry #1:"), second = details.indexOf("Central directory entry #2:");
    EXPECT_TRUE(details.mid(first, second - first).contains("compression method:                             none (stored)"));
    EXPECT_TRUE(details.mid(second).contains("compression sub-type (deflation):               maximum"));

    EXPECT_EQ(entry(r->url, "OEBPS/chapter1.xhtml"), chapter);
    EXPECT_EQ(entry(r->url, "OEBPS/images/icon.png"), icon) << "4 KB and less are never touched";
    EXPECT_EQ(entry(r->url, "OEBPS/.notes.png"), cover) << "hidden files are packed as they are";
    const QByteArray png = entry(r->url, "OEBPS/images/cover.png");
    EXPECT_LT(png.size(), cover.size());
    // Indexed8 shows that the picture now uses a palette of at most 256 colours; a better deflate
    // of the same pixels would not pass.
    EXPECT_EQ(QImage::fromData(png, "PNG").format(), QImage::Format_Indexed8);
    const QByteArray jpeg = entry(r->url, "OEBPS/images/photo.jpg");
    EXPECT_LT(jpeg.size(), photo.size());
    // ff d8 opens every JPEG, so the entry kept its format along with its name.
    EXPECT_TRUE(jpeg.startsWith("\xff\xd8"));
    EXPECT_TRUE(details.contains("Unix file attributes (100644 octal):")) << "squeezed files keep their mode";
    EXPECT_FALSE(details.contains("Unix file attributes (100600 octal):"));

    // The first report has to be exactly 0.1 and the last exactly 1.0. is_sorted allows a value to
    // repeat but not to fall.
    EXPECT_EQ(progress.front(), 0.1);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    fs::create_directories(outputDir() / "compress");
    // Without overwrite_existing, copy_file would throw as soon as a copy from an earlier run is
    // there.
    fs::copy_file(book, outputDir() / "compress/book.epub", fs::copy_options::overwrite_existing);
    fs::copy_file(r->url, outputDir() / "compress/book-compressed.epub", fs::copy_options::overwrite_existing);
}

TEST_F(ArchiveCompressionTest, PdfsInsideAreSqueezedAndTheExtensionComesOutInLowerCase) {
    PdfFixture scan;
    scan.pages.push_back(scanPage({0, 0, 300, 400}, 200, 5));
    const QByteArray pdf = scan.build();
    const fs::path bundle = put("BUNDLE.ZIP", zipArchive({{"scan.pdf", pdf}, {"notes.txt", QByteArray(3000, 'n')}}));
    const auto r = Capture::compressArchive(bundle, CompressionLevel::strong, {});
    ASSERT_TRUE(r);
    // Only the extension is lowered; the stem BUNDLE keeps its capitals.
    EXPECT_EQ(r->url.filename(), "BUNDLE-compressed.zip");
    EXPECT_EQ(sortedNames(r->url), QStringList({"notes.txt", "scan.pdf"}));
    const QByteArray squeezed = entry(r->url, "scan.pdf");
    // entry() returns unpacked bytes, so this compares the PDFs themselves. The packing of the zip
    // cannot account for the halving.
    EXPECT_LT(squeezed.size(), pdf.size() / 2);
    EXPECT_TRUE(squeezed.startsWith("%PDF-"));
}

TEST_F(ArchiveCompressionTest, HostileArchivesAreRefusedBeforeAnythingIsUnpacked) {
    // Mode 0120777 marks a symbolic link, whose content is its target. In deep-parent.zip the name
    // goes down one folder and up four, so it ends three levels above the start although it begins
    // harmlessly with docs/. The backslash case is a parent step only where a backslash counts as
    // a separator, and is refused all the same.
    const std::vector<std::pair<const char*, std::vector<ZipFixtureEntry>>> hostile = {
        {"link.zip", {{"a.txt", "a"}, {"escape", "../../../../../etc/passwd", 0120777}}},
        {"parent.zip", {{"../x", "x"}}},
        {"deep-parent.zip", {{"docs/../../../../x", "x"}}},
        {"absolute.zip", {{"/etc/x", "x"}}},
        {"backslash.zip", {{"..\\x", "x"}}},
        {"bomb.zip", {zeroBomb("zeros.bin", 1024)}},
    };
    ASSERT_TRUE(Capture::scratch());  // the scratch root exists before, as it would
    for (const auto& [name, entries] : hostile) {
        const fs::path archive = put(name, zipArchive(entries));
        // Taken after put(), so the archive itself is in both lists and a difference can only come
        // from the compressor.
        const std::vector<std::string> before = everything();
        EXPECT_EQ(Capture::compressArchive(archive, CompressionLevel::balanced, {}), std::nullopt) << name;
        EXPECT_EQ(everything(), before) << name << ": nothing written, no work folder left";
    }
    // zeroBomb counts in MiB, so less than 2 MiB here claims to unpack to 1024 MiB, more than 512
    // to one. That breaks the ratio rule and is also beyond the 256 MiB that pass at any ratio.
    EXPECT_LT(fs::file_size(home_ / "bomb.zip"), 2u << 20);

    // Info-ZIP reads names as patterns: "a[1].docx" would open "a1.docx".
    put("a1.docx", zipArchive({{"../../../../pwned", "x"}}));
    const fs::path bracketed = put("a[1].docx", zipArchive({{"word/document.xml", QByteArray(6000, 'w')}}));
    const auto r = Capture::compressArchive(bracketed, CompressionLevel::balanced, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url.filename(), "a[1]-compressed.docx");
    // The source lists only the document. Repacking adds an entry for its folder, hence the extra
    // word/.
    EXPECT_EQ(sortedNames(r->url), QStringList({"word/", "word/document.xml"}));
    // A name that reads as an option, in a cache folder whose name holds a pattern.
    qputenv("XDG_CACHE_HOME", qs(home_ / "cache[1]").toLocal8Bit());
    const auto dashed = Capture::compressArchive(put("-d x.docx", zipArchive({{"w.xml", QByteArray(6000, 'w')}})),
                                                 CompressionLevel::balanced, {});
    ASSERT_TRUE(dashed);
    EXPECT_EQ(dashed->url.filename(), "-d x-compressed.docx");
    EXPECT_EQ(sortedNames(dashed->url), QStringList{"w.xml"});
    // Only the decoy a1.docx has an entry called pwned, so that name on disk would mean the decoy
    // was opened in place of the bracketed file.
    for (const std::string& file : everything()) EXPECT_EQ(file.find("pwned"), std::string::npos) << file;
}

TEST_F(ArchiveCompressionTest, ATightlyPackedArchiveOfModestSizeIsRepacked) {
    // 32 MiB of zeros packed a thousand to one beside a stored text: far
    // over 100 times its size unpacked, yet nowhere near a size that hurts.
    QByteArray text;
    // 1500 lines of 54 bytes make 81,000 bytes of text. As it is stored without compression, it
    // gives repacking something to gain, which the zeros hardly do.
    for (int i = 0; i < 1500; ++i) text += "A line of notes that repeats, as logs and exports do.\n";
    const fs::path archive = put("export.zip", zipArchive({zeroBomb("blank.bin", 32), {"notes.txt", text}}));
    // Makes sure the archive really exceeds the ratio: 32 MiB is 33,554,432 bytes, so it has to be
    // smaller than about 335,544 bytes. It must pass because the unpacked total stays below 256
    // MiB.
    ASSERT_GT(32.0 * (1 << 20) / double(fs::file_size(archive)), 100);
    const auto r = Capture::compressArchive(archive, CompressionLevel::balanced, {});
    ASSERT_TRUE(r);
    EXPECT_LT(r->after, r->before);
    EXPECT_EQ(sortedNames(r->url), QStringList({"blank.bin", "notes.txt"}));
    EXPECT_EQ(entry(r->url, "notes.txt"), text);
}

TEST_F(ArchiveCompressionTest, ToolsRunWithArgumentListsAndLimits) {
    using Capture::runProgram;
    using namespace std::chrono_literals;
    const fs::path here = home_.path();
    // After sh -c and the script, the next argument becomes $0 and the one after it $1. The text
    // with the space, semicolon and star must arrive as one untouched argument; joined into a
    // command line, it would be split and acted on.
    EXPECT_TRUE(runProgram("/bin/sh", {"-c", "pwd > where; echo \"$1\" > arg", "sh", "a b;*"}, here, 10s));
    EXPECT_EQ(readFile(here / "where"), here.string() + "\n");
    EXPECT_EQ(readFile(here / "arg"), "a b;*\n");
    EXPECT_FALSE(runProgram("/bin/sh", {"-c", "exit 3"}, here, 10s));
    // A tool that cannot be started gives the same false as one that exits with an error, so
    // callers have one failure to handle.
    EXPECT_FALSE(runProgram("/nonexistent/tool", {}, here, 10s));
    // Past its limit a tool is killed; a file may not outgrow its bound.
    EXPECT_FALSE(runProgram("/bin/sleep", {"30"}, here, 100ms));
    // The last argument bounds the size of a written file in bytes. head wants 5000 and has to
    // fail at 4096; the partial file may remain, but no larger than that.
    EXPECT_FALSE(runProgram("/bin/sh", {"-c", "head -c 5000 /dev/zero > big"}, here, 10s, 4096));
    EXPECT_LE(fs::file_size(here / "big"), 4096u);
}

// The verdict rests on listed names, sizes and the entry count, set against the archive's size.
// The cases fix how the limits combine: up to 256 MiB passes at any ratio, beyond that the total
// may be at most 100 times the archive, and more than 4 GiB or 20,000 entries is refused
// regardless.
TEST(ArchiveLimits, TheCentralDirectoryDecides) {
    // Braced initialisers are evaluated from left to right, so size() is read before the list is
    // moved away.
    const auto entries = [](std::vector<ZipEntry> list) { return ZipDirectory{list.size(), std::move(list)}; };
    // Boundaries come in pairs, one byte apart. 200 MiB plus 56 MiB is exactly 256 MiB and passes
    // from a 1 MiB archive; one byte more fails. 300 MiB from 3 MiB is exactly 100 times and
    // passes; one byte more fails.
    const struct {
        const char* what;
        // The count is held apart from the list. The last case claims 20001 entries with an empty
        // list, so the limit has to be applied to the count.
        ZipDirectory directory;
        // Size of the packed archive in bytes, the base of the ratio. In the wrapping case the two
        // entry sizes add up to 1 in 64 bits, so a plain sum would look tiny and pass.
        std::uint64_t archive;
        // For names, only a whole step of two dots is refused: "a..b" and "..." are ordinary names
        // and must pass.
        bool safe;
    } cases[] = {
        {"plain names", entries({{"a/b.txt", 10}, {"a..b", 1}, {"...", 1}, {"x/", 0}}), 100, true},
        {"a link", entries({{"a", 1, true}}), 100, false},
        {"a parent step", entries({{"a/../../b", 1}}), 100, false},
        {"an absolute name", entries({{"/etc/passwd", 1}}), 100, false},
        {"a drive", entries({{"C:\\boot.ini", 1}}), 100, false},
        {"an empty name", entries({{"", 1}}), 100, false},
        {"far more than 100 times, but small", entries({{"a", 6000}, {"b", 4001}}), 100, true},
        {"256 MiB from 1 MiB", entries({{"a", 200ull << 20}, {"b", 56ull << 20}}), 1ull << 20, true},
        {"over 256 MiB from 1 MiB", entries({{"a", 200ull << 20}, {"b", (56ull << 20) + 1}}), 1ull << 20, false},
        {"over 256 MiB, 100 times the archive", entries({{"a", 300ull << 20}}), 3ull << 20, true},
        {"over 256 MiB, more than 100 times", entries({{"a", (300ull << 20) + 1}}), 3ull << 20, false},
        {"4 GiB", entries({{"a", 3ull << 30}, {"b", 1ull << 30}}), 1ull << 30, true},
        {"beyond 4 GiB", entries({{"a", 3ull << 30}, {"b", (1ull << 30) + 1}}), 1ull << 30, false},
        {"sizes that wrap", entries({{"a", ~0ull}, {"b", 2}}), 1ull << 30, false},
        {"20,000 entries", entries(std::vector<ZipEntry>(20000, {"f", 0})), 100, true},
        {"more entries", ZipDirectory{20001, {}}, 100, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Capture::safeToUnpack(c.directory, c.archive), c.safe) << c.what;
}

TEST_F(ArchiveCompressionTest, OtherFilesAreZippedWhenThatSavesATenth) {
    QByteArray log;
    for (int i = 0; i < 300; ++i) log += "2025-03-07 12:00:" + QByteArray::number(i % 60) + " service started\n";
    const fs::path file = put("server[1].log2", log);
    const auto r = Capture::compressAny(file, CompressionLevel::balanced).result();
    ASSERT_TRUE(r);
    // A plain file keeps its full name and gains .zip, whereas an archive gets -compressed before
    // its extension.
    EXPECT_EQ(r->url.filename(), "server[1].log2.zip");
    EXPECT_EQ(names(r->url), QStringList{"server[1].log2"});
    // Unescaped, [1] would match the single character 1 and the entry would not be found. The
    // backslashes make the brackets literal.
    EXPECT_EQ(entry(r->url, "server\\[1\\].log2"), log);

    QByteArray noise(20000, '\0');
    // Random bytes over the whole range leave deflate nothing to remove, so the zip cannot come
    // out smaller and no result is expected.
    for (char& c : noise) c = char(QRandomGenerator::global()->bounded(256));
    EXPECT_EQ(Capture::zipFile(put("noise.bin2", noise), {}), std::nullopt);
    EXPECT_TRUE(scratchEntries().size() == 1) << "only the kept zip's folder";
}

}  // namespace
}  // namespace pelmar::test
