// The engine's entry, the keep rules, the list of dropped files, and the
// automatic replacement.
#include "compress/CompressTestSupport.h"
#include "compress/ImageFixtures.h"
#include "compress/core/AutoReplace.h"
#include "compress/core/Dispatch.h"

#include <QThread>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;

// Follows files from being dropped to being replaced: which ones are picked up, on which thread
// they are compressed, when a smaller version is kept, and when it may take the original's place.
// The rules for sizes are checked on tables of numbers, the rest on real files below home_. Both
// kinds matter because a verdict also has effects on disk: a rejected candidate is deleted, and a
// replaced original moves to the originals folder.
class DispatchTest : public CompressTest {
protected:
    // Keeps the order of the input, so the expected lists test the sorting too, without spelling
    // out where the home folder lies.
    static std::vector<std::string> relative(const std::vector<fs::path>& files, const fs::path& base) {
        std::vector<std::string> out;
        for (const fs::path& f : files) out.push_back(f.lexically_relative(base).string());
        return out;
    }
};

TEST_F(DispatchTest, CompressAnyRunsTheKindsCompressorOnTheEnginesThreads) {
    const fs::path shot = put("shot.png", encodedImage(flatUi(300, 200), "png"));
    QThread* worker = nullptr;
    const std::optional<Capture::CompressionResult> r =
        Capture::compressAny(shot, CompressionLevel::balanced, {})
            .then(QtFuture::Launch::Sync, [&](std::optional<Capture::CompressionResult> value) {
                // A Sync continuation runs on the thread that finishes the future, which is how
                // the test learns where the compressor ran. The value is passed on unchanged for
                // the checks below.
                worker = QThread::currentThread();
                return value;
            })
            .result();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url.filename(), "shot-compressed.png");
    EXPECT_NE(worker, QThread::currentThread());

    // Rejected files answer at once.
    for (const char* name : {"Installer.dmg", ".hidden.png"}) {
        const QFuture<std::optional<Capture::CompressionResult>> f =
            Capture::compressAny(put(name, "bytes"), CompressionLevel::balanced);
        // Asked before result(), which would wait for a slow answer and hide the delay.
        EXPECT_TRUE(f.isFinished()) << name;
        EXPECT_EQ(f.result(), std::nullopt) << name;
    }
    std::stop_source stop;
    stop.request_stop();
    // The same picture was compressed above, so only the stop requested beforehand can explain the
    // missing result.
    EXPECT_EQ(Capture::compressAny(shot, CompressionLevel::balanced, {}, stop.get_token()).result(), std::nullopt);
}

TEST_F(DispatchTest, KeepIfSmaller) {
    const fs::path original = put("a.svg", QByteArray(100, 'x'));
    // 99 of 100 bytes is kept, an equal size is not, and an empty candidate is refused although it
    // is smaller. With the original gone, a candidate with any content is kept, even at 500 bytes.
    const struct {
        qsizetype candidateSize;
        bool originalThere;
        bool kept;
    } cases[] = {{99, true, true}, {100, true, false}, {0, true, false}, {500, false, true}, {0, false, false}};
    for (const auto& c : cases) {
        // Written anew in each round, because a rejected candidate is deleted.
        const fs::path candidate = put("out/c.svg", QByteArray(c.candidateSize, 'y'));
        const fs::path from = c.originalThere ? original : home_ / "gone.svg";
        const std::optional<Capture::CompressionResult> r = Capture::keepIfSmaller(candidate, from);
        EXPECT_EQ(r.has_value(), c.kept) << c.candidateSize;
        EXPECT_EQ(fs::exists(candidate), c.kept);
        if (r) {
            // A missing original is reported as 0 bytes before, so here before can be smaller than
            // after.
            EXPECT_EQ(*r, (Capture::CompressionResult{candidate, c.originalThere ? 100 : 0, c.candidateSize}));
        }
    }
}

TEST_F(DispatchTest, ExpandListsRegularFilesInPathOrder) {
    const fs::path drop = home_ / "drop";
    for (const char* rel : {"a.png", "B.png", "sub/c.png", ".hidden.png", ".secret/d.png", "take.pelmarproj/e.png",
                            "sub/.f.png"})
        writeFile(drop / rel, "x");
    fs::create_symlink(drop / "a.png", drop / "link.png");
    // Leads to a folder outside the drop. g.png, written there next, must not turn up in the list.
    fs::create_directory_symlink(home_ / "elsewhere", drop / "linked-folder");
    writeFile(home_ / "elsewhere" / "g.png", "x");
    // Capitals sort before small letters, so B.png comes before a.png. Hidden files, the contents
    // of hidden and .pelmarproj folders, and links are all left out.
    EXPECT_EQ(relative(Capture::expand({drop}, 3000), drop), (std::vector<std::string>{"B.png", "a.png", "sub/c.png"}));

    const fs::path many = home_ / "many";
    fs::create_directories(many);
    // Padding to four digits makes path order the same as number order; unpadded, 10 would come
    // before 2.
    for (int i = 0; i < 5000; ++i) writeFile(many / QString("%1.txt").arg(i, 4, 10, QChar('0')).toStdString(), "");
    const fs::path first = put("file1.png", "x"), last = put("file2.png", "x");
    // The limit covers the whole drop. file1.png takes one place, the missing file and the link
    // take none, and 2999 files from the folder fill the rest, 0000 to 2998. file2.png comes too
    // late.
    const std::vector<fs::path> files =
        Capture::expand({first, home_ / "missing.png", drop / "link.png", many, last}, 3000);
    ASSERT_EQ(files.size(), 3000u);
    EXPECT_EQ(files.front(), first);
    EXPECT_EQ(files[1], many / "0000.txt");
    EXPECT_EQ(files.back(), many / "2998.txt");
    // Dropped items keep the order they were given in, and the list ends as soon as two are found.
    EXPECT_EQ(Capture::expand({first, last, drop / "a.png"}, 2), (std::vector<fs::path>{first, last}));
}

TEST_F(DispatchTest, ReplacementNeedsAQuarterGained) {
    // Exactly a quarter is enough: 75 of 100 and 3 of 4 pass, 76 of 100 does not. Zero bytes gain
    // nothing and are refused.
    const struct {
        std::int64_t before, after;
        bool worth;
    } cases[] = {{100, 75, true}, {100, 76, false}, {100, 80, false}, {1000, 750, true}, {0, 0, false}, {4, 3, true}};
    for (const auto& c : cases) EXPECT_EQ(AutoCompress::worthReplacing(c.before, c.after), c.worth) << c.before << " " << c.after;

    const fs::path library = home_ / "Pictures/pelmar";
    const fs::path ui = put("Pictures/pelmar/ui.png", encodedImage(flatUi(640, 400), "png"));
    const fs::path photo = put("Pictures/pelmar/photo.png", encodedImage(photoLike(320, 240), "png"));
    // Read before replacing, because the smaller version takes over this path.
    const std::int64_t uiBefore = std::int64_t(fs::file_size(ui));

    std::optional<Capture::CompressionResult> r = AutoCompress::replace(ui, CompressionLevel::balanced).result();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url, ui) << "same name";
    EXPECT_EQ(r->before, uiBefore);
    EXPECT_LE(double(r->after), 0.75 * double(uiBefore));
    EXPECT_EQ(QImage(QString::fromStdString(ui.string())).format(), QImage::Format_Indexed8);
    // The stored original has its old size, so it was set aside before the compressed version took
    // its name.
    EXPECT_EQ(std::int64_t(fs::file_size(originals() / "2025-03-07" / "ui.png")), uiBefore);

    r = AutoCompress::replace(photo, CompressionLevel::balanced).result();
    ASSERT_TRUE(r);
    // The photo comes out as a JPEG, so its extension changes and the PNG has to leave the
    // library, or the picture would be there twice.
    EXPECT_EQ(r->url, library / "photo.jpg");
    EXPECT_FALSE(fs::exists(photo));

    // Compressed once, it gains too little to be replaced again.
    EXPECT_EQ(AutoCompress::replace(ui, CompressionLevel::balanced).result(), std::nullopt);
    // Exact lists rule out leftovers in the library and show that the refused second attempt on
    // ui.png stored no further copy among the originals.
    EXPECT_EQ(entryNames(library), (std::vector<std::string>{"photo.jpg", "ui.png"}));
    EXPECT_EQ(entryNames(originals() / "2025-03-07"), (std::vector<std::string>{"photo.png", "ui.png"}));
}

}  // namespace
}  // namespace pelmar::test
