/*
 * Shows the current track with its artwork and turns button clicks into commands for the shared
 * players object. While live, a timer and the players' change signal both lead to refresh, which
 * stores an answer that differs and calls render to bring the widgets in line with it. Commands
 * are followed by a delayed refresh, except for shuffle, whose state is kept here. Track, artwork
 * and playlist answers arrive through callbacks, so artwork carries a key that tells whether its
 * track is still the one shown.
 */
#include "shelf/MusicView.h"

#include "design/IconButton.h"
#include "design/core/Theme.h"
#include "platform/core/MediaPlayers.h"
#include "platform/core/TextCut.h"
#include "shelf/ArtworkLoader.h"
#include "shelf/core/Delays.h"
#include "shelf/core/MusicLayout.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <chrono>

namespace pelmar {

// The artwork, rounded, scaled to fit, fainter without a track.
class MusicArtworkView final : public QWidget {
public:
    explicit MusicArtworkView(QWidget* parent) : QWidget(parent) {}
    // Setting image or alpha does not repaint; the caller has to call update() afterwards.
    QImage image;
    qreal alpha = 1;

protected:
    void paintEvent(QPaintEvent*) override {
        if (image.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(alpha);
        QPainterPath clip;
        // The rounded clip follows the widget's edges, while the picture is centred inside them. A
        // 200 by 100 picture in a 60 by 60 widget is drawn 60 by 30, starting at y 15.
        clip.addRoundedRect(QRectF(rect()), 10, 10);
        p.setClipPath(clip);
        QSizeF size = image.deviceIndependentSize();
        size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        p.drawImage(target, image);
    }
};

// One line of text, cut at its end with an ellipsis when it does not fit.
// The cut is worked out once per text and width, from the text's start only:
// a player may send a title of millions of characters, and the line is
// painted on every frame of the shelf's spring.
class MusicTextLine final : public QWidget {
public:
    MusicTextLine(const QFont& font, const QColor& color, QWidget* parent)
        : QWidget(parent), font_(font), color_(color) {}
    // Change this through setText: a direct write would leave the old cut in shown_ and ask for no
    // repaint.
    QString text;
    // An equal value returns early, so the kept cut survives the many renders that leave the text
    // as it was.
    void setText(const QString& value) {
        if (value == text) return;
        text = value;
        shown_.reset();
        update();
    }
    // What the line shows at its current width.
    const QString& shown() const {
        // The optional tells "not worked out yet" from an empty result, so an empty text is kept
        // like any other. A new width makes the cut stale just as a new text does.
        if (!shown_ || shownWidth_ != width()) {
            // No line is wide enough for more than the text's start.
            const QString start = cutText(text, MediaPlayers::maxTextLength);
            // The ellipsis is added by hand because elidedText sees only the shortened start, and
            // would not mark the loss if that start fitted the width.
            const QString whole = start.size() < text.size() ? start + QStringLiteral("\u2026") : text;
            shown_ = QFontMetricsF(font_).elidedText(whole, Qt::ElideRight, width());
            shownWidth_ = width();
            ++layouts;
        }
        return *shown_;
    }
    mutable int layouts = 0;  // how often the cut was worked out

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font_);
        p.setPen(color_);
        p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, shown());
    }

private:
    QFont font_;
    QColor color_;
    mutable std::optional<QString> shown_;
    mutable int shownWidth_ = -1;
};

namespace {

// The play state is left out, so pausing and resuming keep the same key and the picture is not
// loaded again.
QString musicArtworkKey(const NowPlaying::Track& track) {
    return track.source.busName + QLatin1Char('|') + track.title + QLatin1Char('|') + track.artist;
}

}  // namespace

QString MusicView::pausedSuffix() { return QStringLiteral(" \u00B7 paused"); }

MusicView::MusicView(QWidget* parent) : QWidget(parent) {
    artwork_ = new MusicArtworkView(this);
    title_ = new MusicTextLine(Theme::Font::title.font(), Qt::white, this);
    artist_ = new MusicTextLine(Theme::TextStyle{11, QFont::Normal}.font(), Theme::Ink::tertiary(), this);
    source_ = new MusicTextLine(Theme::TextStyle{10, QFont::Medium}.font(), QColor(255, 255, 255, int(0.35 * 255 + 0.5)), this);
    artworkWidget_ = artwork_;
    titleWidget_ = title_;
    artistWidget_ = artist_;
    sourceWidget_ = source_;
    // The order matters beyond looks: render and toggleShuffle reach shuffle as buttons_[0] and
    // render reaches play as buttons_[2]. A null action marks the entry that opens the playlist
    // menu, which needs its button as an anchor.
    const struct {
        const char* symbol;
        const char* label;
        void (MusicView::*action)();
    } kMusicButtons[] = {{"shuffle", "Shuffle", &MusicView::toggleShuffle},
                         {"backward.fill", "Previous", &MusicView::previous},
                         {"play.fill", "Play", &MusicView::playPause},
                         {"forward.fill", "Next", &MusicView::next},
                         {"music.note.list", "Playlists", nullptr}};
    for (const auto& b : kMusicButtons) {
        auto* button = new IconButton(QString::fromLatin1(b.symbol), QString::fromLatin1(b.label), QString(), 14,
                                      QSize(38, 38), {}, this);
        button->setTintOverride(QColor(Qt::white));
        button->setFillsAlignmentRect(true);
        if (b.action)
            connect(button, &QAbstractButton::clicked, this, b.action);
        else
            connect(button, &QAbstractButton::clicked, this, [this, button] { showPlaylists(button); });
        buttons_.push_back(button);
    }
    // Only the interval is set here; the timer runs from start() until setLive(false).
    timer_.setInterval(2000);  // a Qt timer goes on firing while a menu is open
    connect(&timer_, &QTimer::timeout, this, &MusicView::refresh);
    render();
    layoutContents();
}

// Stopping leaves the change signal connected; its handler checks live_ and ignores signals while
// the panel is hidden.
void MusicView::setLive(bool live) {
    if (live == live_) return;
    live_ = live;
    if (live)
        start();
    else
        timer_.stop();
}

void MusicView::start() {
    // Players that change are read again at once while the panel is shown;
    // the players installed now are the ones listened to.
    NowPlaying::Players* players = &NowPlaying::Players::shared();
    // Connects once per players object, not once per start; otherwise each reopening would add
    // another refresh to every change.
    if (players != listening_) {
        disconnect(changedConnection_);
        changedConnection_ = connect(players, &NowPlaying::Players::changed, this, [this] {
            if (live_) refresh();
        });
        listening_ = players;
    }
    // Reads at once, as the timer's first tick comes only after two seconds. Shuffle is asked for
    // here and not in refresh.
    refresh();
    NowPlaying::Players::shared().shuffling(this, [this](bool on) {
        shuffling_ = on;
        render();
    });
    timer_.start();
}

// onContentChanged reports only a switch between a track and none, so going from one song to
// another renders without calling it. The old state has to be read before track_ is overwritten.
void MusicView::refresh() {
    NowPlaying::current(this, [this](std::optional<NowPlaying::Track> answer) {
        if (answer == track_) return;
        const bool had = hasTrack();
        track_ = std::move(answer);
        render();
        if (hasTrack() != had && onContentChanged) onContentChanged();
    });
}

// Waits 350 ms because a player asked at once may still report the state from before the command.
// It runs whether or not the view is live.
void MusicView::bump() {
    Delays::shared().after(std::chrono::milliseconds(350), this, [this] { refresh(); });
}

// Brings every widget in line with track_ and shuffling_, so callers change those first and then
// call this. It needs buttons_ filled, and ends with the layout because frames and visibility
// depend on having a track.
void MusicView::render() {
    title_->setText(track_ ? track_->title : QStringLiteral("Nothing playing"));
    artist_->setText(track_ ? track_->artist : QString());
    QString source;
    // A playing track shows the bare player name; a paused one shows the name followed by
    // pausedSuffix().
    if (track_) source = NowPlaying::name(track_->source) + (track_->isPlaying ? QString() : pausedSuffix());
    source_->setText(source);
    for (IconButton* button : buttons_) {
        button->setEnabled(hasTrack());
        // Dimmed while disabled, as a disabled button of the desktop looks.
        button->setTintOverride(hasTrack() ? QColor(Qt::white) : QColor(255, 255, 255, 90));
    }
    buttons_[2]->setSymbol(track_ && track_->isPlaying ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    buttons_[0]->setActive(shuffling_);
    artwork_->alpha = track_ ? 1.0 : 0.35;
    artwork_->update();
    loadArtwork(track_);
    layoutContents();
}

// The title stays visible without a track, since it then carries "Nothing playing". The frames
// must hold one rectangle per button, hence the count passed in.
void MusicView::layoutContents() {
    const MusicLayout::Frames f = MusicLayout::frames(size(), hasTrack(), int(buttons_.size()));
    artwork_->setGeometry(f.artwork.toAlignedRect());
    title_->setGeometry(f.title.toAlignedRect());
    artist_->setGeometry(f.artist.toAlignedRect());
    source_->setGeometry(f.source.toAlignedRect());
    for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setGeometry(f.buttons[i].toAlignedRect());
    artwork_->setVisible(hasTrack());
    artist_->setVisible(hasTrack());
    source_->setVisible(hasTrack());
}

void MusicView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContents();
}

// Shows the player's icon first, then replaces it with the picture from the track's URL or,
// without a URL, from bytes the player supplies. If neither gives a picture, the icon stays. Cheap
// to call on every render, as an unchanged key returns early.
void MusicView::loadArtwork(const std::optional<NowPlaying::Track>& track) {
    if (!track) {
        if (!artworkKey_) return;
        // Clearing the key also makes answers still under way miss in applyArtwork, and lets the
        // same track load again if it returns.
        artworkKey_.reset();
        artwork_->image = QImage();
        artwork_->update();
        return;
    }
    const QString key = musicArtworkKey(*track);
    if (artworkKey_ == key) return;  // the same track, whatever its play state
    artworkKey_ = key;
    artwork_->image = NowPlaying::icon(track->source);
    artwork_->update();
    // The key is captured by value, so each answer remembers the track it was requested for.
    const auto apply = [this, key](QImage image) { applyArtwork(key, image); };
    if (track->artworkURL) {
        ArtworkLoader::fetch(*track->artworkURL, this, apply);
        return;
    }
    NowPlaying::artwork(this, [this, key, apply](std::optional<QByteArray> bytes) {
        // Checked before decoding to spare the work for an outdated track; applyArtwork checks
        // again because the track may change during the decoding.
        if (bytes && artworkKey_ == key) ArtworkLoader::decode(*bytes, this, apply);
    });
}

void MusicView::applyArtwork(const QString& key, const QImage& image) {
    // A picture for a track that is no longer shown is dropped.
    if (image.isNull() || artworkKey_ != key) return;
    artwork_->image = image;
    artwork_->update();
}

// Without a track only the early button change is skipped; the command is still sent. The refresh
// from bump then replaces the assumed state if the player's answer differs.
void MusicView::playPause() {
    if (track_) {
        track_->isPlaying = !track_->isPlaying;  // the button turns before the player answers
        render();
    }
    NowPlaying::Players::shared().playPause();
    bump();
}

// Nothing is changed ahead here, as the new title is known only once the player answers.
void MusicView::next() {
    NowPlaying::Players::shared().nextTrack();
    bump();
}

void MusicView::previous() {
    NowPlaying::Players::shared().previousTrack();
    bump();
}

// No bump follows, because refresh does not read the shuffle state; the button shows what was
// asked for.
void MusicView::toggleShuffle() {
    shuffling_ = !shuffling_;
    NowPlaying::Players::shared().setShuffle(shuffling_);
    buttons_[0]->setActive(shuffling_);
}

void MusicView::showPlaylists(IconButton* button) {
    // The button may be gone by the time the names arrive; the menu then opens below the whole
    // view instead.
    QPointer<IconButton> sender(button);
    NowPlaying::Players::shared().playlists(this, [this, sender](QStringList names) {
        // A later answer replaces the earlier menu. deleteLater waits for the event loop, so a
        // menu is not destroyed in the middle of its own event.
        if (menu_) menu_->deleteLater();
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu_ = menu;
        for (const QString& name : names) {
            QAction* item = menu->addAction(name);
            connect(item, &QAction::triggered, this, [this, name] { playPlaylist(name); });
        }
        if (names.isEmpty()) {
            // Names the player that was asked; none was when the target quit.
            const NowPlaying::Players& players = NowPlaying::Players::shared();
            std::optional<NowPlaying::Source> target = players.target();
            if (target && !players.isRunning(*target)) target.reset();
            QAction* empty = menu->addAction(target ? QStringLiteral("No playlists in ") + NowPlaying::name(*target)
                                                    : QStringLiteral("No playlists"));
            // Disabled, so the line informs but cannot be chosen.
            empty->setEnabled(false);
        }
        QWidget* anchor = sender ? static_cast<QWidget*>(sender.data()) : this;
        // popup returns at once, so the menu has to outlive this callback and deletes itself on
        // closing. It opens 6 below the anchor: for a button 38 high, at y 44.
        menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() + 6)));
    });
}

void MusicView::playPlaylist(const QString& name) {
    NowPlaying::Players::shared().play(name);
    bump();
}

QImage MusicView::artworkImage() const { return artwork_->image; }
QString MusicView::titleText() const { return title_->text; }
QString MusicView::artistText() const { return artist_->text; }
QString MusicView::sourceText() const { return source_->text; }
// Works out the cut if it is stale, so this call can itself raise the count textLayouts returns.
QString MusicView::shownTitle() const { return title_->shown(); }
int MusicView::textLayouts() const { return title_->layouts + artist_->layouts + source_->layouts; }

}  // namespace pelmar
