// The tray application on the test X server: another program's file drag
// brings up the drop tile in the screen's corner, and a drop on a card does
// what the card says.
#include "shelf/X11DragDriver.h"
#include "platform/core/Defaults.h"
#include "support/PelmarProcess.h"
#include "support/Xclip.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <gtest/gtest.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tile's frames on the bare 1920 x 1080 test screen (no panel): 16 pt
// in from the bottom-right corner, growing left and up.
const QRect compactFrame(1920 - 16 - 132, 1080 - 16 - 112, 132, 112);
const QRect expandedFrame(1920 - 16 - 520, 1080 - 16 - 140, 520, 140);

std::optional<QRect> tileFrame() {
    if (auto tile = windowNamed(QStringLiteral("Drop tile"))) return tile->geometry;
    return std::nullopt;
}

void picture(const QRect& rect, const std::string& name) {
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, rect.x() - 8, rect.y() - 8,
                                                                      rect.width() + 16, rect.height() + 16);
    shot.save(QString::fromStdString((outputDir() / (name + ".png")).string()));
}

// The centre of card `index` of the expanded tile, on the root window.
QPoint cardCentre(int index) {
    const double card = (520.0 - 48 - 4 * 12) / 5;
    return expandedFrame.topLeft() + QPoint(int(24 + index * (card + 12) + card / 2), 70);
}

class DropTileApp : public ::testing::Test {
protected:
    TempHome home;
    PrivateBus bus;
    DragDriver driver;
    fs::path file = home / "report.txt";

    void SetUp() override {
        ASSERT_NE(std::getenv("PELMAR_BINARY"), nullptr);
        writeFile(file, "seven bytes of a report\n");
        // The first start's welcome window would stand where the drags go.
        Defaults defaults(home / ".config/pelmar/defaults.json");
        EXPECT_TRUE(defaults.set(QStringLiteral("onboardingDone"), true));
        // Without the shelf's virtual notch drags show the tile.
        EXPECT_TRUE(defaults.set(QStringLiteral("virtualNotch"), false));
        xdotool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("540")});
    }
    // The tray application, up with its tile made and hidden.
    std::unique_ptr<Pelmar> start() {
        auto app = std::make_unique<Pelmar>(bus.address(), QStringList{});
        EXPECT_TRUE(waitUntil([] {
            return !run(QStringLiteral("xdotool"), {"search", "--name", "^Drop tile$"}).isEmpty();
        }, 60s)) << "no drop tile made at launch";
        EXPECT_FALSE(tileFrame()) << "made hidden";
        return app;
    }
    // A file drag that reaches the middle of the screen: the tile comes up.
    void dragFileToMiddle() {
        ASSERT_TRUE(driver.startSource({200, 200}, "files", {QString::fromStdString(file.string())}));
        ASSERT_TRUE(driver.begin()) << "the tool's drag begins";
        driver.glideTo({960, 540});
        ASSERT_TRUE(waitUntil([] { return tileFrame() == compactFrame; }, 20s))
            << "no tile in the corner: " << (tileFrame() ? tileFrame()->x() : -1);
    }
    void dropOnCard(int index, const char* look) {
        driver.glideTo(compactFrame.center());
        ASSERT_TRUE(waitUntil([] { return tileFrame() == expandedFrame; }, 20s)) << "the tile did not widen";
        driver.glideTo(cardCentre(index));
        EXPECT_TRUE(waitUntil(ScreenSettles(expandedFrame), 20s)) << "the highlight never came to rest";
        picture(expandedFrame, look);
        driver.release();
        EXPECT_EQ(driver.ended(), "copy");
        EXPECT_TRUE(waitUntil([] { return !tileFrame(); }, 20s)) << "a drop hides the tile";
    }
};

TEST_F(DropTileApp, ADropOnTheFirstCardKeepsTheFile) {
    auto app = start();
    dragFileToMiddle();
    picture(compactFrame, "e2e-drop-tile-compact");
    dropOnCard(0, "e2e-drop-tile-library");
    const fs::path kept = home / "Pictures/pelmar/report.txt";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(kept); }, 30s)) << "nothing in the library";
    EXPECT_EQ(readFile(kept), readFile(file)) << "byte for byte";
}

TEST_F(DropTileApp, ADropOnTheLastCardCopiesTheFile) {
    auto app = start();
    dragFileToMiddle();
    dropOnCard(4, "e2e-drop-tile-copy");
    ASSERT_TRUE(waitUntil([&] { return xclipPaste(QStringLiteral("text/uri-list")).contains("report.txt"); }, 30s));
    EXPECT_EQ(QUrl(QString::fromUtf8(xclipPaste(QStringLiteral("text/uri-list")).trimmed())).toLocalFile(),
              QString::fromStdString(file.string()));
}

TEST_F(DropTileApp, ADragEndedWithoutADropHidesTheTileAfterTheRelease) {
    auto app = start();
    dragFileToMiddle();
    driver.glideTo({400, 700});
    QElapsedTimer sinceRelease;
    driver.release();
    sinceRelease.start();
    EXPECT_EQ(driver.ended(), "none");
    ASSERT_TRUE(waitUntil([] { return !tileFrame(); }, 20s));
    EXPECT_GE(sinceRelease.elapsed(), 350) << "the end notice comes 0.4 s after the release";
}

}  // namespace
}  // namespace pelmar::test
