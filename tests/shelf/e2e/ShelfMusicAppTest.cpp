// The tray application with a media player on its session bus: the closed
// shelf widens to the idle strip with the player's artwork, the Music tab
// shows the track and its buttons reach the player, and the strip goes back
// to the bare notch when the player quits. Pictures in the test output.
#include "platform/core/Defaults.h"
#include "support/FakePlayerProcess.h"
#include "support/PelmarProcess.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QUrl>
#include <gtest/gtest.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<QRect> musicShelfFrame() {
    if (auto shelf = windowNamed(QStringLiteral("Shelf"))) return shelf->geometry;
    return std::nullopt;
}

QImage musicShot(const std::string& name) {
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, 560, 0, 800, 300).toImage();
    shot.save(QString::fromStdString((outputDir() / (name + ".png")).string()));
    return shot;
}

void click(QPoint at) {
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    waitUntil([] { return false; }, 200ms);
    xdotool({"click", "1"});
}

class ShelfMusicApp : public ::testing::Test {
protected:
    TempHome home;
    PrivateBus bus;
    FakePlayerProcess player;
    const QColor artColour{230, 120, 30};

    void SetUp() override {
        ASSERT_NE(std::getenv("PELMAR_BINARY"), nullptr);
        EXPECT_TRUE(Defaults(home / ".config/pelmar/defaults.json").set(QStringLiteral("onboardingDone"), true));
        xdotool({QStringLiteral("mousemove"), QStringLiteral("960"), QStringLiteral("540")});
        run(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#5f7390")});
        QImage art(64, 64, QImage::Format_RGB32);
        art.fill(artColour);
        ASSERT_TRUE(art.save(QString::fromStdString((home / "art.png").string())));
        // The player on the application's bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        ASSERT_TRUE(player.start(PELMAR_FAKE_PLAYER, QStringLiteral("fake"),
                                 {"--identity", "Fake Player", "--title", "Morning Light", "--artist", "Ann",
                                  "--status", "Playing", "--shuffle", "false", "--art",
                                  QUrl::fromLocalFile(QString::fromStdString((home / "art.png").string())).toString()}));
    }
};

TEST_F(ShelfMusicApp, TheStripShowsThePlayerAndTheMusicTabDrivesIt) {
    Pelmar app(bus.address(), {});
    ASSERT_TRUE(waitUntil([] { return musicShelfFrame() && musicShelfFrame()->width() == 340; }, 60s))
        << "no idle strip";
    waitUntil([] { return false; }, 800ms);  // the outline and the artwork settle
    const QImage strip = musicShot("e2e-shelf-playing");
    // The artwork left of the notch: the strip runs from x 790 on the screen.
    bool artSeen = false;
    for (int x = 790 - 560; x < 867 - 560 && !artSeen; ++x)
        for (int y = 2; y < 22 && !artSeen; ++y)
            artSeen = qAbs(strip.pixelColor(x, y).red() - artColour.red()) < 20 &&
                      qAbs(strip.pixelColor(x, y).green() - artColour.green()) < 20;
    EXPECT_TRUE(artSeen) << "no artwork left of the notch";

    // The Music tab of the open card.
    xdotool({"mousemove", "960", "12"});
    ASSERT_TRUE(waitUntil([] { return musicShelfFrame() == QRect(680, 0, 560, 236); }, 20s));
    waitUntil([] { return false; }, 600ms);
    click({880, 53});
    waitUntil([] { return false; }, 1500ms);
    musicShot("e2e-shelf-music");

    // The buttons at the right of the card, 107 points below the top.
    const struct {
        int x;
        const char* call;
    } kShelfButtons[] = {{1099, "PlayPause"}, {1139, "Next"}, {1019, "Set org.mpris.MediaPlayer2.Player Shuffle true"}};
    for (const auto& b : kShelfButtons) {
        click({b.x, 107});
        EXPECT_TRUE(player.waitForCall(b.call)) << b.call;
    }

    // The player quits: the strip goes back to the bare notch.
    xdotool({"mousemove", "960", "700"});
    player.stop();
    EXPECT_TRUE(waitUntil([] { return musicShelfFrame() == QRect(867, 0, 185, 24); }, 20s)) << "the strip stays";
    musicShot("e2e-shelf-player-gone");
}

}  // namespace
}  // namespace pelmar::test
