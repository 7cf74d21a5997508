/*
 * Checks which files are handed to the compression engine, and under which settings. A recording
 * engine takes the place of the real one, and a settings file in a temporary home holds the
 * switches, so the tests flip a setting and then look at the paths the engine received. Both are
 * installed globally for the length of one test.
 */
#include "platform/core/Defaults.h"
#include "shell/core/AutoCompress.h"
#include "shell/core/CaptureLibrary.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;

// Changes no file; it only notes the paths in the order they arrive.
struct Engine final : CompressionEngine {
    void compressInPlace(const fs::path& file) override { inPlace.push_back(file); }
    void compressForCopy(const fs::path& file) override { forCopy.push_back(file); }
    std::vector<fs::path> inPlace, forCopy;
};

class AutoCompressTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults_ = std::make_unique<Defaults>(home_ / "config/pelmar/defaults.json");
        Defaults::install(defaults_.get());
        CompressionEngine::install(&engine_);
        library_ = Capture::libraryFolder();
    }
    // Both globals point at members of this fixture, so they are cleared before those members are
    // destroyed.
    void TearDown() override {
        CompressionEngine::install(nullptr);
        Defaults::install(nullptr);
    }

    test::TempHome home_;
    std::unique_ptr<Defaults> defaults_;
    Engine engine_;
    fs::path library_;
};

TEST_F(AutoCompressTest, OnlyOneImageLyingDirectlyInTheLibraryQualifies) {
    const fs::path shot = library_ / "pelmar 2025-03-07 141502.png";
    test::writeFile(shot, "png");
    test::writeFile(library_ / "notes.txt", "text");
    fs::create_directories(library_ / "sub");
    test::writeFile(library_ / "sub" / "deep.png", "png");
    test::writeFile(home_ / "outside.png", "png");
    // The link lies in the library and leads to a real image, so it is refused for being a link,
    // not for being broken.
    fs::create_symlink(home_ / "outside.png", library_ / "link.png");

    AutoCompress::process(shot);
    EXPECT_TRUE(engine_.inPlace.empty()) << "off unless the user turned it on";

    ASSERT_TRUE(defaults_->set("autoCompressScreenshots", true));
    struct Case {
        fs::path file;
        bool applies;
    } cases[] = {
        {shot, true},
        {library_ / "notes.txt", false},
        {library_ / "sub" / "deep.png", false},
        {home_ / "outside.png", false},
        {library_ / "link.png", false},
        {library_ / "missing.png", false},
        {library_, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutoCompress::applies(c.file), c.applies) << c.file;
    // All seven files go through process, yet the engine must have seen one path. The call made
    // before the setting was turned on added nothing.
    for (const Case& c : cases)
        AutoCompress::process(c.file);
    EXPECT_EQ(engine_.inPlace, std::vector<fs::path>{shot});

    ASSERT_TRUE(defaults_->set("autoCompressScreenshots", QString("yes")));
    EXPECT_FALSE(AutoCompress::applies(shot)) << "only a Boolean true turns it on";
}

TEST_F(AutoCompressTest, CompressOnCopyIsOnUnlessTurnedOff) {
    EXPECT_TRUE(CompressOnCopy::isEnabled());
    ASSERT_TRUE(defaults_->set("compressOnCopy", false));
    EXPECT_FALSE(CompressOnCopy::isEnabled());
    // A number 0 is not taken as false: the value has the wrong type, so the default, on, holds
    // again.
    ASSERT_TRUE(defaults_->set("compressOnCopy", qint64(0)));
    EXPECT_TRUE(CompressOnCopy::isEnabled()) << "not a Boolean reads as absent";
    // The file does not exist; its path must reach the engine all the same.
    CompressOnCopy::run(home_ / "a.png");
    EXPECT_EQ(engine_.forCopy, std::vector<fs::path>{home_ / "a.png"});
}

}  // namespace
}  // namespace pelmar
