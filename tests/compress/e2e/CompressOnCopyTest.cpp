// Compress on copy from outside: `pelmar --capture`, the capture card's Copy
// key, the compression panel, and what ends on the clipboard, on the test X
// server with a picture of the test's own filling the screen.
#include "compress/ImageFixtures.h"
#include "compress/ScreenBackdrop.h"
#include "platform/core/Defaults.h"
#include "support/PelmarProcess.h"
#include "support/TestSupport.h"
#include "support/Xclip.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include <filesystem>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QString uriOf(const fs::path& file) { return QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded); }

class CompressOnCopyE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PELMAR_BINARY"), nullptr) << "PELMAR_BINARY is not set";
        ASSERT_FALSE(bus_.address().isEmpty()) << "no dbus-daemon";
        xdotool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("540")});
    }

    // Captures the picture and presses the card's Copy key; "compressOnCopy"
    // stays absent.
    std::unique_ptr<Pelmar> copyFromTheCard(const QImage& picture) {
        Defaults defaults(home_ / ".config/pelmar/defaults.json");
        EXPECT_TRUE(defaults.set("onboardingDone", true));
        backdrop_ = std::make_unique<Backdrop>(picture.scaled(QGuiApplication::primaryScreen()->size()));
        backdrop_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(backdrop_.get()));
        auto app = std::make_unique<Pelmar>(bus_.address(), QStringList{QStringLiteral("--capture")});
        EXPECT_TRUE(waitUntil([&] { return windowNamed(QStringLiteral("Capture")).has_value(); }, 60s)) << "no card";
        const QString id = run(QStringLiteral("xdotool"),
                               {"search", "--onlyvisible", "--name", "^Capture$"}).section(u'\n', 0, 0);
        xdotool({QStringLiteral("windowfocus"), id});
        xdotool({QStringLiteral("key"), QStringLiteral("c")});
        return app;
    }

    fs::path library() const { return home_ / "Pictures/pelmar"; }
    fs::path today() const {
        return home_ / ".local/share/pelmar/Originals" / QDate::currentDate().toString("yyyy-MM-dd").toStdString();
    }

    TempHome home_;
    PrivateBus bus_;
    std::unique_ptr<Backdrop> backdrop_;
};

TEST_F(CompressOnCopyE2E, CopyOpensThePanelAndLeavesTheSmallerFileOnTheClipboard) {
    const auto app = copyFromTheCard(flatUi(1920, 1080));
    ASSERT_TRUE(waitUntil([] { return windowNamed(QStringLiteral("Compression")).has_value(); }, 30s))
        << "no compression panel";
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // At the bottom right of the work area once it has grown into place.
    EXPECT_TRUE(waitUntil([&] {
        const auto panel = windowNamed(QStringLiteral("Compression"));
        return !panel || panel->geometry == QRect(screen.bottomRight() - QPoint(16 + 249, 16 + 159), QSize(250, 160));
    }, 10s));
    ASSERT_TRUE(waitUntil([&] { return entries(today()).size() == 1; }, 60s)) << "the original was not backed up";
    const std::vector<fs::path> shots = entries(library());
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_LT(fs::file_size(shots.front()), fs::file_size(entries(today()).front()));
    EXPECT_TRUE(waitUntil([&] { return xclipPaste("text/uri-list").trimmed() == uriOf(shots.front()).toUtf8(); }, 30s))
        << xclipPaste("text/uri-list").toStdString();
    // The panel leaves by itself, the pointer being elsewhere.
    EXPECT_TRUE(waitUntil([] { return !windowNamed(QStringLiteral("Compression")).has_value(); }, 30s));
}

TEST_F(CompressOnCopyE2E, TextCopiedDuringTheRunStays) {
    // A photo takes the engine long enough to copy something meanwhile.
    const auto app = copyFromTheCard(photoLike(1920, 1080));
    ASSERT_TRUE(waitUntil([] { return windowNamed(QStringLiteral("Compression")).has_value(); }, 30s));
    ASSERT_TRUE(xclipCopy(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING"), "mine"));
    if (!entries(today()).empty()) GTEST_SKIP() << "the run ended before the copy: nothing to show";
    ASSERT_TRUE(waitUntil([&] { return entries(today()).size() == 1; }, 60s)) << "the original was not backed up";
    ASSERT_TRUE(waitUntil([] { return !windowNamed(QStringLiteral("Compression")).has_value(); }, 30s));
    EXPECT_EQ(xclipPaste("UTF8_STRING"), "mine");
}

}  // namespace
}  // namespace pelmar::test
