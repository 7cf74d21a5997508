#pragma once

#include "shelf/core/NowPlaying.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include <QImage>
#include <QMenu>

namespace pelmar {

class IconButton;
class MusicArtworkView;
class MusicTextLine;

// The shelf's Music tab: the track's artwork, title, artist and player, and
// shuffle, previous, play/pause, next and playlists buttons. Everything comes
// from the shared now-playing players; it reads them while it is live (every
// 2 s, at once when they change, and 0.35 s after each command).
class MusicView : public QWidget {
    Q_OBJECT
public:
    explicit MusicView(QWidget* parent = nullptr);

    bool isLive() const { return live_; }
    void setLive(bool live);
    bool hasTrack() const { return track_.has_value(); }
    const std::optional<NowPlaying::Track>& track() const { return track_; }
    bool isShuffling() const { return shuffling_; }
    // Called when `hasTrack` changes after a reading.
    std::function<void()> onContentChanged;

    // In order: shuffle, previous, play/pause, next, playlists.
    const std::vector<IconButton*>& buttons() const { return buttons_; }
    QWidget* artworkView() const { return artworkWidget_; }
    QWidget* titleLabel() const { return titleWidget_; }
    QWidget* artistLabel() const { return artistWidget_; }
    QWidget* sourceLabel() const { return sourceWidget_; }
    QImage artworkImage() const;
    QString titleText() const;
    QString artistText() const;
    QString sourceText() const;
    // The title as the line shows it at its width, cut with an ellipsis.
    QString shownTitle() const;
    // How often the lines worked out what they show: once per text and width.
    int textLayouts() const;
    // The playlists menu last shown, while it exists.
    QMenu* playlistsMenu() const { return menu_; }

    void toggleShuffle();
    void previous();
    void playPause();
    void next();
    void showPlaylists(IconButton* button);
    void playPlaylist(const QString& name);
    void refresh();

    static QString pausedSuffix();  // " · paused"

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void start();
    void render();
    void layoutContents();
    void loadArtwork(const std::optional<NowPlaying::Track>& track);
    void bump();
    void applyArtwork(const QString& key, const QImage& image);

    bool live_ = false;
    QWidget* artworkWidget_;
    QWidget* titleWidget_;
    QWidget* artistWidget_;
    QWidget* sourceWidget_;
    MusicArtworkView* artwork_;
    MusicTextLine* title_;
    MusicTextLine* artist_;
    MusicTextLine* source_;
    std::vector<IconButton*> buttons_;
    QTimer timer_;
    std::optional<NowPlaying::Track> track_;
    std::optional<QString> artworkKey_;
    bool shuffling_ = false;
    QPointer<QMenu> menu_;
    QPointer<NowPlaying::Players> listening_;
    QMetaObject::Connection changedConnection_;
};

}  // namespace pelmar
