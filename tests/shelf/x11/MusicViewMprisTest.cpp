// The music panel over the session bus's players (the fake player tool): its
// track and "file:" artwork arrive, its buttons reach the player, and a
// player that quits leaves "Nothing playing".
#include "design/IconButton.h"
#include "platform/MprisPlayers.h"
#include "shelf/MusicView.h"
#include "support/FakePlayerProcess.h"

#include <QBuffer>
#include <QPainter>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

using namespace std::chrono_literals;

TEST(MusicViewMpris, ShowsAndControlsASessionPlayer) {
    test::TempHome home;
    const auto art = home / "cover.png";
    QImage cover(80, 80, QImage::Format_RGB32);
    cover.fill(QColor(200, 60, 120));
    ASSERT_TRUE(cover.save(QString::fromStdString(art.string())));

    test::FakePlayerProcess player;
    ASSERT_TRUE(player.start(PELMAR_FAKE_PLAYER, "session",
                             {"--identity", "Session Player", "--title", "Night Drive", "--artist", "Ann",
                              "--status", "Playing", "--art",
                              QUrl::fromLocalFile(QString::fromStdString(art.string())).toString()}));
    MprisPlayers media;
    NowPlaying::Bridge bridge(media);
    NowPlaying::Players::install(&bridge);
    {
        MusicView view;
        view.resize(476, 70);
        int contentChanges = 0;
        view.onContentChanged = [&] { ++contentChanges; };
        view.setLive(true);
        // The first listing of the bus announces itself as a change.
        ASSERT_TRUE(test::waitUntil([&] { return view.titleText() == "Night Drive"; }));
        EXPECT_EQ(view.sourceText(), "Session Player");
        EXPECT_EQ(contentChanges, 1);
        ASSERT_TRUE(test::waitUntil([&] {
            const QImage a = view.artworkImage();
            return !a.isNull() && a.pixelColor(5, 5) == QColor(200, 60, 120);
        }))
            << "the file behind the player's artwork address";

        const struct {
            int button;
            const char* call;
        } kSessionButtons[] = {{2, "PlayPause"}, {3, "Next"}, {1, "Previous"}, {0, "Set org.mpris.MediaPlayer2.Player Shuffle true"}};
        for (const auto& c : kSessionButtons) {
            view.buttons()[c.button]->click();
            EXPECT_TRUE(player.waitForCall(c.call)) << c.call;
        }
        // The player's own answer to play/pause comes back without a poll.
        EXPECT_TRUE(test::waitUntil([&] { return view.sourceText() == "Session Player \u00B7 paused"; }, 1500ms));

        ASSERT_TRUE(player.command("title Morning Light"));
        EXPECT_TRUE(test::waitUntil([&] { return view.titleText() == "Morning Light"; }, 1500ms))
            << "a change is read at once, not at the next poll";

        player.stop();
        EXPECT_TRUE(test::waitUntil([&] { return view.titleText() == "Nothing playing"; }));
        EXPECT_EQ(contentChanges, 2);
    }
    NowPlaying::Players::install(nullptr);
}

}  // namespace
}  // namespace pelmar
