#pragma once

#include "video-editor/core/Player.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace pelmar {

// What the preview surface shows: the picture of the engine's active
// player. One per engine; the view that paints it is made once and moved
// between parents, never made again.
class PlayerSurface final : public QObject {
    Q_OBJECT
public:
    Player* player() const { return player_; }
    // Shows `player`'s pictures (null: nothing).
    void setPlayer(Player* player);
    // The picture to paint now; null for none.
    QImage frame() const;
    // The painting view reports its height in device pixels here.
    void setPixelHeight(int pixels);
    int pixelHeight() const { return pixelHeight_; }

signals:
    void changed();
    void pixelHeightChanged(int pixels);

private:
    QPointer<Player> player_;
    QMetaObject::Connection watch_;
    int pixelHeight_ = 0;
};

// The player behind the preview: two players, the active one shown and
// played, the idle one where a newly built item is positioned before the
// two swap, so a rebuild never shows a blank or earlier picture. Seek
// requests while scrubbing collapse into at most one seek in flight: the
// latest request wins, and a coarse seek (any earlier key frame, or up to
// 0.25 s after) is followed by one exact seek to settle the picture, which
// a newer request ends at once. Main thread only.
class PlaybackEngine final : public QObject {
    Q_OBJECT
public:
    using PlayerFactory = std::function<std::unique_ptr<Player>()>;

    // The tolerance after every coarse seek.
    static constexpr double coarseTolerance = 0.25;
    // The tolerance before it: a scrub shows the key frame the decoder
    // starts from, however far back, as soon as it is decoded.
    static constexpr double coarseBefore = std::numeric_limits<double>::infinity();
    // "The preview could not be prepared."
    static QString unplayableText();

    // How an install ended: installed, cancelled, or the failure's sentence.
    struct InstallOutcome {
        enum class Kind { installed, cancelled, failed };
        Kind kind = Kind::installed;
        QString error;
    };

    explicit PlaybackEngine(PlayerFactory makePlayer);
    ~PlaybackEngine() override;

    PlayerSurface* surface() { return &surface_; }

    // Output seconds while playing, about 30 times a second.
    std::function<void(double)> onTime = [](double) {};
    // The installed item played to its end.
    std::function<void()> onEnd = [] {};

    // Loads `item` into the idle player, shows it exactly at the output
    // time `time()` gives, then swaps players; `done` reports the outcome
    // once. Cancelled when `cancelled()` is true once the positioning seek
    // is over (a newer install interrupts it); failed with the item's own
    // sentence, or unplayableText() when it has none or the seek did not
    // finish. A failed or cancelled install leaves the shown player as it
    // was and the idle one empty.
    void install(std::shared_ptr<PlayerItem> item, const std::function<double()>& time,
                 std::function<bool()> cancelled, std::function<void(InstallOutcome)> done);

    void play();
    void pause();
    // Scrubbing: the latest request wins; coarse requests get one exact follow-up.
    void seek(double time, bool exact);
    // Detaches everything: no more reports, both players empty, nothing shown.
    void shutdown();

    double position() const { return position_; }
    bool wantsToPlay() const { return wantsToPlay_; }
    Player* activePlayer() const { return active_.get(); }
    Player* idlePlayer() const { return idle_.get(); }

private:
    void tick(Player* player, double time);
    void chase();
    void watchEnd(Player* player, const std::shared_ptr<PlayerItem>& item);

    PlayerSurface surface_;
    std::unique_ptr<Player> active_;
    std::unique_ptr<Player> idle_;
    QList<QMetaObject::Connection> timeObservers_;
    QMetaObject::Connection endObserver_;
    bool wantsToPlay_ = false;
    double position_ = 0;
    struct SeekRequest {
        double time;
        bool exact;
    };
    std::optional<SeekRequest> pendingSeek_;
    bool seekInFlight_ = false;
    bool followUpInFlight_ = false;  // the one in flight is a coarse seek's exact follow-up
    std::uint64_t seekTicket_ = 0;   // of the seek in flight
    bool lastSeekWasCoarse_ = false;
};

}  // namespace pelmar
