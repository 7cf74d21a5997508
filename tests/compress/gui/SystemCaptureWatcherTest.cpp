// The watcher over the desktop's screenshot folders, with real files in a
// private home and the polls driven by the test.
#include "compress/CompressGuiSupport.h"
#include "compress/ImageFixtures.h"
#include "compress/SystemCaptureWatcher.h"

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;

class SystemCaptureWatcherTest : public CompressGuiTest {
protected:
    void SetUp() override {
        CompressGuiTest::SetUp();
        ASSERT_TRUE(defaults_->set("optimiseSystemCaptures", true));
        fs::create_directories(pictures());
    }

    fs::path pictures() const { return home_ / "Pictures"; }

    // Polls once and lets what it started finish.
    void poll() {
        watcher_.tick();
        settle();
    }

    // The files backed up today: the originals of what was replaced.
    std::vector<std::string> replaced() const { return entryNames(originals() / "2025-03-07"); }
    SystemCaptureWatcher watcher_;
    // A flat screenshot as a PNG without deflate: it always shrinks well.
    const QByteArray shot_ = encodedImage(flatUi(400, 300), "png");
};

TEST_F(SystemCaptureWatcherTest, OnlyNewCapturesOnceTheirSizeHolds) {
    put("Pictures/Screenshot from 2025-03-07 14-00-00.png", shot_);
    watcher_.sync();
    ASSERT_TRUE(watcher_.isWatching());
    // Saved after watching began, but not captures by their names.
    put("Pictures/screenshot from 2025-03-07 14-10-00.png", shot_);
    put("Pictures/Bildschirmfoto vom 2025-03-07 14-10-00.png", shot_);

    // A new screenshot written in two goes, closed after each.
    const fs::path grown = pictures() / "Screenshot from 2025-03-07 14-15-00.png";
    const auto half = std::string_view(shot_.constData(), std::size_t(shot_.size() / 2));
    writeFile(grown, half);
    poll();
    std::ofstream(grown, std::ios::app | std::ios::binary) << shot_.toStdString().substr(half.size());
    poll();
    EXPECT_TRUE(replaced().empty()) << "the size changed since the last poll";
    poll();
    ASSERT_EQ(replaced(), std::vector<std::string>{grown.filename().string()});
    EXPECT_LT(fs::file_size(grown), std::size_t(shot_.size()));
    EXPECT_EQ(toastTitle(), "Screenshot compressed");

    // The old file and the other names stay as they are.
    poll();
    poll();
    EXPECT_EQ(replaced().size(), 1u);
    for (const char* name : {"Screenshot from 2025-03-07 14-00-00.png", "screenshot from 2025-03-07 14-10-00.png",
                             "Bildschirmfoto vom 2025-03-07 14-10-00.png"})
        EXPECT_EQ(fs::file_size(pictures() / name), std::size_t(shot_.size())) << name;
}

TEST_F(SystemCaptureWatcherTest, AFileAWriterHoldsOpenWaitsForItsClose) {
    // A recorder writes under the final name and keeps the file open; a
    // still screen leaves its size unchanged for several polls.
    watcher_.sync();
    const fs::path file = pictures() / "Screenshot from 2025-03-07 14-15-00.png";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, shot_.constData(), std::size_t(shot_.size())), shot_.size());
    for (int i = 0; i < 4; ++i) poll();
    EXPECT_TRUE(replaced().empty());
    EXPECT_EQ(fs::file_size(file), std::size_t(shot_.size()));
    ::close(fd);
    poll();
    EXPECT_EQ(replaced(), std::vector<std::string>{file.filename().string()});
}

TEST_F(SystemCaptureWatcherTest, APngThatBecomesAJpgIsNotCompressedAgain) {
    watcher_.sync();
    const fs::path png = put("Pictures/Screenshot from 2025-03-07 14-15-00.png", encodedImage(photoLike(640, 400), "png"));
    poll();
    poll();
    fs::path jpg = png;
    jpg.replace_extension(".jpg");
    ASSERT_EQ(entryNames(pictures()), std::vector<std::string>{jpg.filename().string()});
    const std::string bytes = readFile(jpg);
    for (int i = 0; i < 3; ++i) poll();
    EXPECT_EQ(replaced(), std::vector<std::string>{png.filename().string()});
    EXPECT_EQ(readFile(jpg), bytes);
}

TEST_F(SystemCaptureWatcherTest, TheFolderFollowsGnomesScreenshotsFolder) {
    watcher_.sync();
    EXPECT_EQ(SystemCaptureWatcher::places().screenshots, pictures());
    // GNOME makes the folder with its first screenshot there.
    const fs::path shots = pictures() / "Screenshots";
    const fs::path first = put("Pictures/Screenshots/Screenshot from 2025-03-07 14-15-00.png", shot_);
    EXPECT_EQ(SystemCaptureWatcher::places().screenshots, shots);
    poll();
    poll();
    EXPECT_EQ(replaced(), std::vector<std::string>{first.filename().string()});
    // Pictures itself is no longer watched.
    const fs::path elsewhere = put("Pictures/Screenshot from 2025-03-07 14-20-00.png", shot_);
    poll();
    poll();
    EXPECT_EQ(fs::file_size(elsewhere), std::size_t(shot_.size()));

    // Turned off, nothing is watched.
    ASSERT_TRUE(defaults_->set("optimiseSystemCaptures", false));
    watcher_.sync();
    EXPECT_FALSE(watcher_.isWatching());
}

}  // namespace
}  // namespace pelmar::test
