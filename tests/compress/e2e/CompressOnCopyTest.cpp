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

TEST_F(CompressOnCopyE2E, CopyOpensThePanelAndLeavesASmallerCopyOnTheClipboard) {
    const auto app = copyFromTheCard(flatUi(1920, 1080));
    ASSERT_TRUE(waitUntil([&] { return entries(library()).size() == 1; }, 60s));
    const fs::path shot = entries(library()).front();
    const std::string saved = readFile(shot);
    ASSERT_TRUE(waitUntil([] { return windowNamed(QStringLiteral("Compression")).has_value(); }, 30s))
        << "no compression panel";
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // At the bottom right of the work area once it has grown into place.
    EXPECT_TRUE(waitUntil([&] {
        const auto panel = windowNamed(QStringLiteral("Compression"));
        return !panel || panel->geometry == QRect(screen.bottomRight() - QPoint(16 + 249, 16 + 159), QSize(250, 160));
    }, 10s));
    // The clipboard comes to name a smaller copy under the shot's own name
    // in the scratch folder.
    fs::path copied;
    EXPECT_TRUE(waitUntil([&] {
        const QUrl url(QString::fromUtf8(xclipPaste("text/uri-list").trimmed()));
        copied = url.toLocalFile().toStdString();
        return url.isLocalFile() && copied != shot;
    }, 60s)) << xclipPaste("text/uri-list").toStdString();
    EXPECT_EQ(copied.filename(), shot.filename());
    EXPECT_EQ(copied.parent_path().parent_path(), home_ / ".cache/pelmar/tmp/pelmar-work");
    ASSERT_TRUE(fs::exists(copied));
    EXPECT_LT(fs::file_size(copied), saved.size());
    // The user copied, not saved: the library file is as it was, and no
    // original went to the backups.
    EXPECT_EQ(entries(library()), std::vector<fs::path>{shot});
    EXPECT_EQ(readFile(shot), saved);
    EXPECT_FALSE(fs::exists(today()));
    // The panel leaves by itself, the pointer being elsewhere.
    EXPECT_TRUE(waitUntil([] { return !windowNamed(QStringLiteral("Compression")).has_value(); }, 30s));
    EXPECT_EQ(readFile(shot), saved);
}

TEST_F(CompressOnCopyE2E, TextCopiedDuringTheRunStays) {
    // A photo takes the engine long enough to copy something meanwhile.
    const auto app = copyFromTheCard(photoLike(1920, 1080));
    ASSERT_TRUE(waitUntil([] { return windowNamed(QStringLiteral("Compression")).has_value(); }, 30s));
    if (xclipPaste("text/uri-list").contains("pelmar-work")) GTEST_SKIP() << "the run ended before the copy";
    ASSERT_TRUE(xclipCopy(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING"), "mine"));
    ASSERT_TRUE(waitUntil([] { return !windowNamed(QStringLiteral("Compression")).has_value(); }, 90s));
    EXPECT_EQ(xclipPaste("UTF8_STRING"), "mine");
}

}  // namespace
}  // namespace pelmar::test
