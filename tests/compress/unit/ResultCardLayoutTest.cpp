// The result card's texts and hit-testing, and the compression panel's batch:
// what it takes from a drop, what the card shows, where conversions go.
#include "compress/CompressTestSupport.h"
#include "compress/core/PanelBatch.h"
#include "compress/core/ResultCardLayout.h"

#include <sys/stat.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
namespace L = ResultCardLayout;
using test::writeFile;

// Checks the result card and the compression panel through plain values, without opening a window.
// The layout tests run tables of inputs against expected texts, rectangles and hits. The batch
// tests follow the panel's work: a drop becomes a list of files, the jobs are summed up into the
// card's values, the chosen chip is saved, and a converted file moves beside its original. Sizes
// are in bytes, and the strings hold UTF-8.
struct SizeCase {
    std::int64_t bytes;
    const char* text;
};

TEST(ResultCardLayout, SizesUseDecimalUnitsWithAFullStop) {
    // The unit is chosen before rounding, so 999,999 bytes read 1000 KB and not 1.0 MB. Megabytes
    // show one decimal below 100,000,000 bytes and none from there on, which is why 99,999,999
    // gives 100.0 MB and one byte more gives 100 MB.
    const SizeCase cases[] = {
        {0, "0 B"},          {999, "999 B"},          {1'000, "1 KB"},         {1'499, "1 KB"},
        {1'500, "2 KB"},     {999'499, "999 KB"},     {999'999, "1000 KB"},    {1'000'000, "1.0 MB"},
        {12'400'000, "12.4 MB"}, {99'949'999, "99.9 MB"}, {99'999'999, "100.0 MB"}, {100'000'000, "100 MB"},
        {123'456'789, "123 MB"}, {999'999'999, "1000 MB"}, {1'000'000'000, "1.0 GB"}, {1'500'000'000, "1.5 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(L::sizeText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

struct PairCase {
    std::int64_t before, after;
    // The minus is the typographic U+2212, not a hyphen. It also stands before 0%; a file that
    // grew gets a plus.
    const char* saving;
    const char* pair;
};

TEST(ResultCardLayout, SavingsAndPairs) {
    // From 2,400,000 to 1,100,000 bytes saves 54.2 %, shown as 54. A size of 0 before gives 0%
    // instead of a division by zero. In the pair, a unit shared by both sizes is written once, at
    // the end.
    const PairCase cases[] = {
        {2'400'000, 1'100'000, "\u221254%", "2.4 \u2192 1.1 MB"},
        {1'200'000, 900'000, "\u221225%", "1.2 MB \u2192 900 KB"},
        {8'700'000, 2'700'000, "\u221269%", "8.7 \u2192 2.7 MB"},
        {3'200'000, 1'100'000, "\u221266%", "3.2 \u2192 1.1 MB"},
        {900'000, 1'200'000, "+33%", "900 KB \u2192 1.2 MB"},  // a conversion that grew
        {200, 200, "\u22120%", "200 \u2192 200 B"},
        {0, 0, "\u22120%", "0 \u2192 0 B"},
        {1000, 995, "\u22121%", "1 KB \u2192 995 B"},  // 0.5 % rounds away from zero
    };
    for (const auto& c : cases) {
        EXPECT_EQ(L::savingText(c.before, c.after), QString::fromUtf8(c.saving)) << c.before << " " << c.after;
        EXPECT_EQ(L::pair(c.before, c.after), QString::fromUtf8(c.pair)) << c.before << " " << c.after;
    }
    EXPECT_EQ(L::countText(3), "3 files");
}

TEST(ResultCardLayout, ChipsSitSideBySideCentred) {
    const auto rects = L::chipRects({30, 50, 40}, QSizeF(250, 160));
    // The lines below index the list, so a wrong count has to end the test here.
    ASSERT_EQ(rects.size(), 3u);
    // Each text width grows by 18, giving 48, 68 and 58. Together they are 174 wide, so the row
    // starts 87 left of the middle at 125. The chips are 20 high and end 8 above the lower edge:
    // 160 - 8 - 20 = 132.
    EXPECT_EQ(rects[0], QRectF(125 - 87, 132, 48, 20));
    EXPECT_EQ(rects[1], QRectF(125 - 87 + 48, 132, 68, 20));
    EXPECT_EQ(rects[2], QRectF(125 - 87 + 116, 132, 58, 20));
    EXPECT_TRUE(L::chipRects({}, QSizeF(250, 160)).empty());
}

struct HitCase {
    QPointF at;
    // Whether the reveal button is shown; where it is hidden, its area belongs to the body.
    bool canReveal;
    L::Hit hit;
};

TEST(ResultCardLayout, HitTesting) {
    using K = L::Hit::Kind;
    const QSizeF size(250, 160);
    // Chip centres at 60, 100 and 140.
    const std::vector<QRectF> chips{{40, 132, 40, 20}, {80, 132, 40, 20}, {120, 132, 40, 20}};
    // In the strip at the bottom a point goes to the chip with the nearest centre, even outside
    // its rectangle, so x = 2 still hits chip 0. The strip begins 4 above the chips, at y = 128.
    // The point (80, 128) is 20 away from the centres at 60 and 100.
    const HitCase cases[] = {
        {{4, 4}, false, {K::close}},            // the button grown by 4 pt
        {{31.5, 31.5}, false, {K::close}},
        {{33, 18}, false, {K::body}},
        {{240, 18}, true, {K::reveal}},
        {{240, 18}, false, {K::body}},          // hidden reveal
        {{2, 150}, false, {K::chip, 0}},        // left of the first chip
        {{80, 128}, false, {K::chip, 0}},       // tie between 0 and 1: the earlier
        {{81, 128}, false, {K::chip, 1}},
        {{249, 159}, false, {K::chip, 2}},
        {{100, 127.9}, false, {K::body}},       // above the strip
    };
    for (const auto& c : cases)
        EXPECT_TRUE(L::hitAt(c.at, size, c.canReveal, chips) == c.hit) << c.at.x() << "," << c.at.y();
    // A lone chip gets the click although it ends at x = 140, 60 to the left of the point.
    EXPECT_TRUE(L::hitAt({200, 150}, size, false, {{100, 132, 40, 20}}) == (L::Hit{K::chip, 0}));
    // Without chips there is no strip, and the same point belongs to the body.
    EXPECT_TRUE(L::hitAt({200, 150}, size, false, {}) == L::Hit{K::body});
    // The index is part of the comparison; otherwise the chip rows above would pass with the wrong
    // chip.
    EXPECT_FALSE((L::Hit{K::chip, 1}) == (L::Hit{K::chip, 2}));
}

// Takes the temporary home folder and the test's own saved settings from CompressTest.
class PanelBatchTest : public test::CompressTest {};

TEST_F(PanelBatchTest, CardValuesFromTheJobs) {
    using PanelBatch::Job;
    std::vector<Job> jobs(3);
    jobs[0].size = 1000;
    jobs[1].size = 0;  // weighs 1
    jobs[2].size = 3000;
    jobs[0].fraction = 1;
    jobs[0].result = Capture::CompressionResult{"/a.png", 1000, 400};
    jobs[2].fraction = 0.5;
    auto v = PanelBatch::aggregate(jobs, true);
    EXPECT_EQ(v.before, 4000);
    EXPECT_FALSE(v.after) << "still working on a file";
    EXPECT_NEAR(v.progress, (1000 + 1500) / 4001.0, 1e-9);
    EXPECT_FALSE(v.finished);
    EXPECT_EQ(v.count, 3);
    jobs[1].fraction = jobs[2].fraction = 1;  // both finished unchanged
    v = PanelBatch::aggregate(jobs, false);
    // A job without a result counts with its original size: 400 for the first, 0 and 3000 for the
    // other two.
    EXPECT_EQ(v.after, 400 + 0 + 3000);
    EXPECT_EQ(v.progress, 1);
    EXPECT_TRUE(v.finished && v.canReveal && !v.nothingGained);
    // This list keeps one entry for each job, in order, while outputs() names just the files that
    // were made.
    EXPECT_EQ(PanelBatch::finishedFiles(jobs), (std::vector<fs::path>{"/a.png", "", ""}));
    EXPECT_EQ(PanelBatch::outputs(jobs), std::vector<fs::path>{"/a.png"});
    jobs[0].result.reset();
    v = PanelBatch::aggregate(jobs, false);
    EXPECT_TRUE(v.nothingGained && !v.canReveal);

    // Zero-byte files show progress by count.
    std::vector<Job> empty(4);
    empty[0].fraction = 1;
    // With a weight of 1 for each of the four files, one finished file makes a quarter.
    EXPECT_NEAR(PanelBatch::aggregate(empty, true).progress, 0.25, 1e-9);
}

TEST_F(PanelBatchTest, ADropIsExpandedFilteredAndEachFileTakenOnce) {
    writeFile(home_ / "drop/a.png", "x");
    writeFile(home_ / "drop/notes.xyz", "x");
    writeFile(home_ / "drop/doc.pdf", "x");
    writeFile(home_ / "loose.xyz", "x");
    using M = PanelBatch::Mode;
    // The folder's own unknown file is skipped; one dropped directly is kept;
    // a.png reached directly and through its folder is one job.
    const std::vector<fs::path> dropped{home_ / "drop", home_ / "loose.xyz", home_ / "drop/../drop/a.png"};
    EXPECT_EQ(PanelBatch::selection(dropped, M::compress),
              (std::vector<fs::path>{home_ / "drop/a.png", home_ / "drop/doc.pdf", home_ / "loose.xyz"}));
    // Converting is stricter: even the file dropped directly is left out when it has no kind to
    // convert, and so is the PDF.
    EXPECT_EQ(PanelBatch::selection(dropped, M::convert), std::vector<fs::path>{home_ / "drop/a.png"});
    EXPECT_TRUE(PanelBatch::selection({home_ / "drop/doc.pdf"}, M::convert).empty());
}

TEST_F(PanelBatchTest, ChipsAndTheSavedChoice) {
    using M = PanelBatch::Mode;
    EXPECT_EQ(PanelBatch::options(M::compress, MediaKind::image), (QStringList{"Light", "Balanced", "Strong"}));
    // Nothing has been saved yet, so this is the default: index 1, Balanced.
    EXPECT_EQ(PanelBatch::savedChoice(M::compress, MediaKind::image), 1);
    PanelBatch::saveChoice(M::compress, 2, MediaKind::image);
    // The level is stored as the chip's index.
    EXPECT_EQ(defaults_->integer("compressionLevel"), 2);
    EXPECT_EQ(PanelBatch::savedChoice(M::compress, MediaKind::image), 2);
    // An index without a chip gives the balanced level instead of reading past the end of the
    // list.
    EXPECT_EQ(PanelBatch::levelOf(7), CompressionLevel::balanced);

    EXPECT_EQ(PanelBatch::options(M::convert, MediaKind::video), (QStringList{"MP4", "GIF", "M4A"}));
    EXPECT_EQ(PanelBatch::options(M::convert, MediaKind::audio), (QStringList{"M4A", "WAV"}));
    PanelBatch::saveChoice(M::convert, 1, MediaKind::image);
    // The saved index means a format of that kind of media: 1 stands for PNG with images, but for
    // GIF with videos.
    EXPECT_EQ(savedConvertTarget(MediaKind::image), ConvertTarget::png);
    EXPECT_EQ(PanelBatch::savedChoice(M::convert, MediaKind::image), 1);
    EXPECT_EQ(PanelBatch::targetOf(9, MediaKind::audio), ConvertTarget::wav);
}

TEST_F(PanelBatchTest, ConvertedFilesTakeTheNextFreeName) {
    const fs::path original = home_ / "pics/photo.png";
    writeFile(original, "png");
    // Each output lies in a folder of its own under the same file name, so that the moves compete
    // for one name beside the original.
    const auto made = [&](const char* text) {
        const fs::path out = home_ / "scratch" / text / "photo.jpg";
        writeFile(out, text);
        return out;
    };
    EXPECT_EQ(PanelBatch::moveBeside(made("one"), original), home_ / "pics/photo.jpg");
    EXPECT_EQ(PanelBatch::moveBeside(made("two"), original), home_ / "pics/photo-2.jpg");
    EXPECT_EQ(PanelBatch::moveBeside(made("three"), original), home_ / "pics/photo-3.jpg");
    EXPECT_EQ(test::readFile(home_ / "pics/photo.jpg"), "one");
    EXPECT_EQ(test::readFile(home_ / "pics/photo-2.jpg"), "two");

    // The private scratch file becomes a file of the user's like any new one.
    for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(077)}) {
        SCOPED_TRACE(mask);
        // The move in the round before emptied this path, so the same scratch name can be used
        // again.
        const fs::path scratch = made("private");
        fs::permissions(scratch, fs::perms::owner_read | fs::perms::owner_write);
        const mode_t saved = ::umask(mask);
        const auto placed = PanelBatch::moveBeside(scratch, original);
        ::umask(saved);
        ASSERT_TRUE(placed);
        struct stat st {};
        ASSERT_EQ(::stat(placed->c_str(), &st), 0);
        // The mode is that of a newly created file: 0666 less the mask, so 0644 for 022, 0640 for
        // 027 and 0600 for 077.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }

    // A folder that cannot take it: the output is deleted, nothing replaced.
    const fs::path gone = made("four");
    // The missing folder is not created for the output; the move just gives nothing.
    EXPECT_FALSE(PanelBatch::moveBeside(gone, home_ / "missing/photo.png"));
    EXPECT_FALSE(fs::exists(gone));
}

}  // namespace
}  // namespace pelmar
