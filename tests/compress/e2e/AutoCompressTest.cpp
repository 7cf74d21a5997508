// Automatic compression from outside: `pelmar --capture` with the capture
// card off, on the test X server, with a picture of the test's own filling
// the screen.
#include "compress/ImageFixtures.h"
#include "compress/ScreenBackdrop.h"
#include "platform/core/Defaults.h"
#include "support/PelmarProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <filesystem>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The toast: the one small window of pelmar's that is 32 high.
bool toastShown() {
    for (const Window& window : pelmarWindows())
        if (window.geometry.height() == 32 && window.geometry.width() <= 380) return true;
    return false;
}

class AutoCompressE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PELMAR_BINARY"), nullptr) << "PELMAR_BINARY is not set";
        ASSERT_FALSE(bus_.address().isEmpty()) << "no dbus-daemon";
        xdotool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("540")});
    }

    // Shows the picture, sets the defaults and captures the screen once.
    std::unique_ptr<Pelmar> capture(const QImage& picture, std::optional<bool> autoCompress) {
        Defaults defaults(home_ / ".config/pelmar/defaults.json");
        EXPECT_TRUE(defaults.set("showsCaptureCard", false));
        EXPECT_TRUE(defaults.set("onboardingDone", true));
        if (autoCompress) {
            EXPECT_TRUE(defaults.set("autoCompressScreenshots", *autoCompress));
        }
        backdrop_ = std::make_unique<Backdrop>(picture.scaled(QGuiApplication::primaryScreen()->size()));
        backdrop_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(backdrop_.get()));
        return std::make_unique<Pelmar>(bus_.address(), QStringList{QStringLiteral("--capture")});
    }

    fs::path library() const { return home_ / "Pictures/pelmar"; }
    fs::path originals() const { return home_ / ".local/share/pelmar/Originals"; }
    // The backed-up files of every day.
    std::vector<fs::path> backups() const {
        std::vector<fs::path> files;
        for (const fs::path& day : entries(originals()))
            for (const fs::path& file : entries(day)) files.push_back(file);
        return files;
    }
    // Waits until one original is backed up and one file is in its place.
    bool swapped() const {
        return waitUntil([&] { return backups().size() == 1 && entries(library()).size() == 1; }, 60s);
    }

    TempHome home_;
    PrivateBus bus_;
    std::unique_ptr<Backdrop> backdrop_;
};

TEST_F(AutoCompressE2E, OffUnlessTurnedOn) {
    const auto app = capture(flatUi(1920, 1080), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return entries(library()).size() == 1; }, 60s)) << "no screenshot";
    const fs::path shot = entries(library()).front();
    const auto saved = fs::file_size(shot);
    // The "Saved" toast comes with the hand-over to compression; once it has
    // gone, a compression would long have finished.
    ASSERT_TRUE(waitUntil(toastShown, 30s));
    ASSERT_TRUE(waitUntil([] { return !toastShown(); }, 30s));
    EXPECT_EQ(entries(library()), std::vector<fs::path>{shot});
    EXPECT_EQ(fs::file_size(shot), saved);
    EXPECT_FALSE(fs::exists(originals()));
}

TEST_F(AutoCompressE2E, AFlatPictureBecomesAPalettePngUnderTheSameName) {
    const auto app = capture(flatUi(1920, 1080), true);
    ASSERT_TRUE(swapped()) << "nothing was swapped";
    const fs::path original = backups().front();
    const std::string day = original.parent_path().filename().string();
    const QDate today = QDate::currentDate();  // or yesterday, just after midnight
    EXPECT_TRUE(day == today.toString("yyyy-MM-dd").toStdString() || day == today.addDays(-1).toString("yyyy-MM-dd").toStdString());
    const fs::path shot = library() / original.filename();
    EXPECT_EQ(entries(library()), std::vector<fs::path>{shot});
    EXPECT_EQ(shot.extension(), ".png");
    EXPECT_LE(double(fs::file_size(shot)), 0.75 * double(fs::file_size(original)));
    const QImage compressed(QString::fromStdString(shot.string()));
    EXPECT_EQ(compressed.format(), QImage::Format_Indexed8);
    EXPECT_EQ(compressed.size(), QImage(QString::fromStdString(original.string())).size());
}

TEST_F(AutoCompressE2E, APhotoBecomesAJpeg) {
    const auto app = capture(photoLike(960, 540), true);
    ASSERT_TRUE(swapped()) << "nothing was swapped";
    const fs::path original = backups().front();
    EXPECT_EQ(original.extension(), ".png");
    fs::path jpeg = library() / original.filename();
    jpeg.replace_extension(".jpg");
    EXPECT_EQ(entries(library()), std::vector<fs::path>{jpeg});
    EXPECT_EQ(QImage(QString::fromStdString(jpeg.string())).size(), QImage(QString::fromStdString(original.string())).size());
}

}  // namespace
}  // namespace pelmar::test
