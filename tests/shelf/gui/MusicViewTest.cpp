// The music panel offscreen over fake media players: its frames, what it
// shows with and without a track, its commands, the playlists menu and
// artwork that arrives late.
#include "design/IconButton.h"
#include "design/core/Typeface.h"
#include "platform/core/MediaPlayers.h"
#include "shelf/MusicView.h"
#include "shelf/core/Delays.h"
#include "shelf/core/MusicLayout.h"

#include <QBuffer>
#include <QMenu>
#include <QPainter>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

using namespace std::chrono_literals;
using Player = FakeMediaPlayers::Player;

// Puts the music view in front of made-up media players and checks what it shows and what it asks
// them. The fake logs each request in its calls and answers only when deliver() runs, so a test
// can look at the view between a question and its answer. Delays advance by hand, while artwork
// decoding and animations run in real time and need real waits. A test usually sets a player,
// makes the view live or refreshes it, settles the answers and then compares; the view must be
// created after the fakes are installed and destroyed before they are removed.
const QString kFake = QStringLiteral("org.mpris.MediaPlayer2.fake");

// The gradient runs from the given colour to a third of its brightness, since darker(300) divides
// the value by three. That keeps the picture easy to tell from the flat player icon.
QByteArray musicPng(QColor color) {
    QImage image(96, 96, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 96, 96);
    g.setColorAt(0, color);
    g.setColorAt(1, color.darker(300));
    p.fillRect(image.rect(), g);
    // The painter has to let go of the image before it is encoded.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Rendered at two pixels per point. The widget's own window background is left out, so the black
// filled in here shows through wherever the view paints nothing.
QImage musicRender(QWidget* widget) {
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::black);  // the shelf's card
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

class MusicViewTest : public ::testing::Test {
protected:
    FakeDelays delays;
    FakeMediaPlayers media;
    // Takes media when it is built, so it must be declared after it.
    NowPlaying::Bridge bridge{media};
    std::unique_ptr<MusicView> view;
    int contentChanges = 0;

    void SetUp() override {
        Typeface::registerFonts();
        Delays::install(&delays);
        NowPlaying::Players::install(&bridge);
        // One flat colour, so any single pixel tells whether the view shows this fallback icon. It
        // is stored under "fake", the same text that setPlayer() gives as the player's second
        // field.
        QImage icon(64, 64, QImage::Format_ARGB32_Premultiplied);
        icon.fill(QColor(90, 90, 200));
        media.icons["fake"] = icon;
        view = std::make_unique<MusicView>();
        view->resize(476, 70);  // the open card of 540 x 158 less its margins
        // Connected only after the view is built and sized, so the count starts at zero for what
        // the test itself causes.
        view->onContentChanged = [this] { ++contentChanges; };
    }
    void TearDown() override {
        // The view goes first, while the players and delays it uses are still installed.
        view.reset();
        NowPlaying::Players::install(nullptr);
        Delays::install(nullptr);
    }
    // Replaces the whole entry for the fake player, so anything set on it before, such as shuffle,
    // is back at its default. The view is not told: it sees the change on its next reading, after
    // refresh(), setLive() or emitChanged().
    void setPlayer(const QString& status, const QString& title, const QString& art = {}) {
        Player p;
        p.read = {"Fake Player", "fake", status, title, {"Ann", "Bob"}, art};
        p.playlists = {{"/fake/playlist/1", "Morning"}, {"/fake/playlist/2", "Evening"}};
        media.players[kFake] = p;
    }
    // Answers everything asked so far, and what those answers ask.
    void settle() {
        // One answer can lead to another question, such as the artwork after a track has been
        // read. The loop ends when a round delivers nothing, and five rounds at most keep an
        // endless chain from hanging the test.
        for (int i = 0; i < 5 && media.deliver() > 0; ++i) {}
    }
};

// Checks the arithmetic of the frames alone, with no widget and no player.
TEST(MusicLayout, FramesWithAndWithoutATrack) {
    const MusicLayout::Frames with = MusicLayout::frames({476, 70}, true);
    EXPECT_EQ(with.artwork, QRectF(0, 3, 64, 64));
    EXPECT_EQ(with.title, QRectF(78, 11, 184, 18));
    EXPECT_EQ(with.artist, QRectF(78, 29, 184, 16));
    // The three lines are 18 + 16 + 14 = 48 high and sit centred in 70, so they start at (70 - 48)
    // / 2 = 11. Each begins where the one above ends: 11, 29 and 45.
    EXPECT_EQ(with.source, QRectF(78, 45, 184, 14));
    ASSERT_EQ(with.buttons.size(), 5u);
    // Five buttons of 38 with gaps of 2 take 198, so the first starts at 476 - 198 = 278. The text
    // stops 16 before it, which leaves 278 - 16 - 78 = 184.
    EXPECT_EQ(with.buttons.front(), QRectF(278, 16, 38, 38));
    EXPECT_EQ(with.buttons.back(), QRectF(438, 16, 38, 38));

    const MusicLayout::Frames without = MusicLayout::frames({356, 36}, false);
    EXPECT_EQ(without.title, QRectF(0, 9, 142, 18)) << "alone at x 0, centred";
    EXPECT_EQ(without.artwork, QRectF(0, 0, 36, 36)) << "never taller than the view";
    // By the same sum 356 - 198 = 158. A button is 2 taller than this view, so centring puts it at
    // y -1.
    EXPECT_EQ(without.buttons.front(), QRectF(158, -1, 38, 38));
    // In a width of 100 the buttons alone would start at -98; the text width must stop at 0 and
    // not go negative.
    EXPECT_EQ(MusicLayout::frames({100, 70}, true).title.width(), 0) << "no room: no text width";
}

TEST_F(MusicViewTest, RendersWhatThePlayersSay) {
    const struct {
        const char* name;
        // No value means that there is no player at all, which has to look the same as a player
        // that is there but stopped.
        std::optional<QString> status;
        QString title, source, playSymbol;
        bool enabled;
    } kRenderCases[] = {
        {"no player", std::nullopt, "Nothing playing", "", "play.fill", false},
        {"stopped", QString("Stopped"), "Nothing playing", "", "play.fill", false},
        {"paused", QString("Paused"), "Song", "Fake Player \u00B7 paused", "play.fill", true},
        {"playing", QString("Playing"), "Song", "Fake Player", "pause.fill", true},
    };
    view->setLive(true);
    // One view runs through all the cases in turn, so each also checks that nothing is left over
    // from the one before.
    for (const auto& c : kRenderCases) {
        media.players.clear();
        if (c.status) setPlayer(*c.status, "Song");
        view->refresh();
        settle();
        EXPECT_EQ(view->titleText(), c.title) << c.name;
        EXPECT_EQ(view->sourceText(), c.source) << c.name;
        // The symbol names what a click would do, not the present state: a playing track shows
        // pause.
        EXPECT_EQ(view->buttons()[2]->symbol(), c.playSymbol) << c.name;
        for (IconButton* b : view->buttons()) EXPECT_EQ(b->isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(view->artworkView()->isHidden(), !c.enabled) << c.name;
        EXPECT_EQ(view->sourceLabel()->isHidden(), !c.enabled) << c.name;
        // With a track the title starts after the artwork, at 78; without one it moves to the left
        // edge.
        EXPECT_EQ(view->titleLabel()->geometry().x(), c.enabled ? 78 : 0) << c.name;
    }
    EXPECT_EQ(view->artistText(), "Ann, Bob");
}

TEST_F(MusicViewTest, PlayPauseTurnsAtOnceAndReadsAgainLater) {
    setPlayer("Playing", "Song");
    view->setLive(true);
    settle();
    ASSERT_EQ(view->buttons()[2]->symbol(), "pause.fill");
    media.calls.clear();
    view->buttons()[2]->click();
    EXPECT_EQ(view->buttons()[2]->symbol(), "play.fill") << "before the player answers";
    EXPECT_EQ(view->sourceText(), "Fake Player \u00B7 paused");
    // The whole log is compared, so this also shows that the click caused no reading of its own
    // yet.
    EXPECT_EQ(media.calls, QStringList{"send " + kFake + " playPause"});
    // 349 ms and then 1 ms more pin the delay to exactly 350 ms.
    delays.advance(349ms);
    EXPECT_FALSE(media.calls.contains("read " + kFake));
    delays.advance(1ms);
    EXPECT_TRUE(media.calls.contains("read " + kFake)) << "0.35 s later the players are read again";

    const struct {
        int button;
        QString call;
    } kMusicCommandCases[] = {{1, "send " + kFake + " previous"}, {3, "send " + kFake + " next"}};
    for (const auto& c : kMusicCommandCases) {
        // Answers the reading left open by the step before. Otherwise its follow-up questions
        // could land in the log that is compared as a whole below.
        settle();
        media.calls.clear();
        view->buttons()[c.button]->click();
        EXPECT_EQ(media.calls, QStringList{c.call});
    }
}

TEST_F(MusicViewTest, ShuffleIsReadWhenShownAndFlipsAtOnce) {
    setPlayer("Playing", "Song");
    // Must come after setPlayer(), which replaces the entry and would wipe this setting.
    media.players[kFake].shuffle = true;
    view->setLive(true);
    settle();
    EXPECT_TRUE(view->buttons()[0]->isActive());
    view->buttons()[0]->click();
    // No settle() stands between the click and this check, so the change must come from the view
    // itself.
    EXPECT_FALSE(view->buttons()[0]->isActive()) << "before the player answers";
    EXPECT_TRUE(media.calls.contains("setShuffle " + kFake + " false"));
}

TEST_F(MusicViewTest, ContentChangesOnlyWhenATrackComesOrGoes) {
    view->setLive(true);
    settle();
    // A first reading that finds no player is no change, because the view starts out without a
    // track.
    EXPECT_EQ(contentChanges, 0);
    setPlayer("Playing", "One");
    view->refresh();
    settle();
    EXPECT_EQ(contentChanges, 1);
    setPlayer("Paused", "Two");
    view->refresh();
    settle();
    EXPECT_EQ(view->titleText(), "Two");
    EXPECT_EQ(contentChanges, 1) << "another track is no change of content";
    media.players.clear();
    view->refresh();
    settle();
    EXPECT_EQ(contentChanges, 2);
}

TEST_F(MusicViewTest, PollsOnlyWhileLiveAndReadsAtOnceOnAChange) {
    setPlayer("Playing", "Song");
    media.emitChanged();
    // The view has not been made live yet, so a change announced by a player must cause no
    // question at all.
    EXPECT_TRUE(media.calls.isEmpty()) << "not shown: nothing is read";
    view->setLive(true);
    settle();
    media.calls.clear();
    delays.advance(1s);  // past the quiet time of the last change
    media.emitChanged();
    EXPECT_EQ(media.calls, QStringList{"read " + kFake});
    view->setLive(false);
    // Lets any reading still under way finish, so that its follow-ups don't count as polling once
    // the log is cleared.
    settle();
    media.calls.clear();
    // Waits in real time with the event loop running, and leaves the fake delays where they are,
    // so a timer still active in the view would get its chance to fire.
    QTest::qWait(2300);
    EXPECT_TRUE(media.calls.isEmpty()) << "the poll stopped";
}

TEST_F(MusicViewTest, AHugeTitleIsCutOnceAndShowsItsStart) {
    // Five million characters straight from a player: the view bounds what it
    // lays out on its own, once per title and width, not on every paint.
    const QString phrase = QStringLiteral("A long title 0123456789 ");
    // The phrase has 24 characters and fits 208,333 times, which makes a title of 4,999,992.
    const QString title = phrase.repeated(5'000'000 / phrase.size());
    setPlayer("Playing", title);
    view->setLive(true);
    settle();
    ASSERT_EQ(view->titleText(), title);
    // Earlier layouts are not of interest, so the counts below are taken relative to this one.
    const int before = view->textLayouts();
    QImage painted;
    for (int frame = 0; frame < 10; ++frame) painted = musicRender(view.get());
    EXPECT_EQ(view->textLayouts() - before, 3) << "title, artist and source once each";
    const QString shown = view->shownTitle();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_GT(shown.size(), 10) << shown.toStdString();
    // The last character is the ellipsis; what is left must be the unchanged beginning of the
    // title.
    EXPECT_TRUE(title.startsWith(shown.chopped(1))) << shown.toStdString();
    painted.save(QString::fromStdString((test::outputDir() / "music-huge-title.png").string()));

    // A wider line shows more of it, worked out once more.
    view->resize(676, 70);
    for (int frame = 0; frame < 10; ++frame) musicRender(view.get());
    // Three more than before: the new width makes each of the three texts be laid out once more,
    // and the other nine frames reuse the result.
    EXPECT_EQ(view->textLayouts() - before, 6);
    EXPECT_GT(view->shownTitle().size(), shown.size());
    EXPECT_TRUE(title.startsWith(view->shownTitle().chopped(1)));
}

TEST_F(MusicViewTest, PlaylistsMenuNamesThemOrSaysThereAreNone) {
    const struct {
        const char* name;
        bool player;
        std::vector<MediaPlaylist> lists;
        QStringList items;
        bool enabled;
    } kMenuCases[] = {
        {"two playlists", true, {{"/p/1", "Morning"}, {"/p/2", "Evening"}}, {"Morning", "Evening"}, true},
        {"none", true, {}, {"No playlists in Fake Player"}, false},
        {"no player", false, {}, {"No playlists"}, false},
    };
    view->setLive(true);
    for (const auto& c : kMenuCases) {
        media.players.clear();
        if (c.player) {
            setPlayer("Playing", "Song");
            // setPlayer() supplies two playlists of its own, which this case's list replaces, an
            // empty one included.
            media.players[kFake].playlists = c.lists;
        }
        view->refresh();
        settle();
        view->showPlaylists(view->buttons()[4]);
        // The playlists are asked for when the menu is requested, so the menu can be inspected
        // only after the answer has come.
        settle();
        ASSERT_TRUE(view->playlistsMenu()) << c.name;
        QStringList items;
        for (QAction* a : view->playlistsMenu()->actions()) {
            items << a->text();
            // Where there is nothing to choose, the menu holds a single disabled entry that gives
            // the reason.
            EXPECT_EQ(a->isEnabled(), c.enabled) << c.name;
        }
        EXPECT_EQ(items, c.items) << c.name;
        if (c.enabled) {
            media.calls.clear();
            // Triggers the second entry, so a menu that sent the wrong row, or the name in place
            // of the id, would be caught.
            view->playlistsMenu()->actions()[1]->trigger();
            EXPECT_EQ(media.calls, QStringList{"activatePlaylist " + kFake + " /p/2"}) << c.name;
        }
        view->playlistsMenu()->close();
    }
}

TEST_F(MusicViewTest, ArtworkOfATrackNoLongerShownIsDropped) {
    media.artworkFiles["file:///art/one.png"] = musicPng(QColor(230, 80, 40));
    setPlayer("Playing", "One", "file:///art/one.png");
    view->setLive(true);
    // One's reading is answered; its artwork is asked for but not answered yet.
    media.deliver();
    ASSERT_EQ(view->titleText(), "One");
    EXPECT_EQ(view->artworkImage().pixelColor(10, 10), QColor(90, 90, 200)) << "the player's icon meanwhile";
    // Then Two starts (no artwork of its own) before One's picture arrives.
    setPlayer("Playing", "Two");
    view->refresh();
    settle();
    ASSERT_EQ(view->titleText(), "Two");
    // Gives a wrongly accepted picture time to arrive. Without the wait the check below would pass
    // before the worker had finished.
    QTest::qWait(300);  // One's picture is decoded on a worker
    EXPECT_EQ(view->artworkImage().pixelColor(10, 10), QColor(90, 90, 200));

    // A track's own artwork shows; a change of play state keeps it without asking again.
    media.artworkFiles["file:///art/three.png"] = musicPng(QColor(40, 160, 230));
    setPlayer("Playing", "Three", "file:///art/three.png");
    view->refresh();
    settle();
    // Pixel (2, 2) lies at the bright end of the gradient, far from the icon's colour, so a
    // difference there means that the new picture is in place.
    ASSERT_TRUE(test::waitUntil([&] { return view->artworkImage().pixelColor(2, 2) != QColor(90, 90, 200); }));
    media.calls.clear();
    setPlayer("Paused", "Three", "file:///art/three.png");
    view->refresh();
    settle();
    EXPECT_EQ(view->sourceText(), "Fake Player \u00B7 paused");
    // The artwork's address is the same as before, so pausing must not make the view ask for the
    // file again.
    EXPECT_FALSE(media.calls.contains("artworkFile file:///art/three.png"));
    QTest::qWait(250);  // the play/pause symbol's crossfade
    const QImage picture = musicRender(view.get());
    // Saved to be looked at, not compared with a stored picture.
    picture.save(QString::fromStdString((test::outputDir() / "music-view-track.png").string()));

    media.players.clear();
    view->refresh();
    settle();
    view->resize(356, 36);  // the card without a track
    QTest::qWait(250);
    musicRender(view.get()).save(QString::fromStdString((test::outputDir() / "music-view-nothing.png").string()));
}

}  // namespace
}  // namespace pelmar
