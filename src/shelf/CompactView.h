#pragma once

#include "shelf/core/NowPlaying.h"
#include "shelf/core/ShelfGeometry.h"

#include <QImage>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace pelmar {

// Three bars standing on the bottom edge, pulsing while music plays.
class EqualiserView final : public QWidget {
    Q_OBJECT
public:
    explicit EqualiserView(QWidget* parent = nullptr);

    bool isAnimating() const { return animating_; }
    void setAnimating(bool animating) { animating_ = animating; }
    // Each bar scales between 0.25 and 1 of the height and back, in 0.42,
    // 0.55 and 0.68 s, from its bottom edge.
    void start();
    // The bars stand still at full height.
    void stop();
    qreal barScale(int index) const { return scales_[std::size_t(index)]; }
    bool isPulsing() const;

    static constexpr std::array<int, 3> pulseMs{420, 550, 680};

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool animating_ = false;
    std::array<qreal, 3> scales_{1, 1, 1};
    std::array<std::unique_ptr<QVariantAnimation>, 3> pulses_;
};

// What the closed shelf shows beside the notch: while music plays, the
// artwork (or the player's icon) at the left and the equaliser at the
// right; for a few seconds after a paste, the mark and the count of files kept.
class CompactView final : public QWidget {
    Q_OBJECT
public:
    explicit CompactView(QWidget* parent = nullptr);

    const ShelfGeometry::Idle& idle() const { return idle_; }
    // A different value shows at once; an equal one changes nothing.
    void setIdle(const ShelfGeometry::Idle& idle);
    qreal notchWidth() const { return notchWidth_; }
    void setNotchWidth(qreal width);

    // Asks once per track for its artwork: the address the player reported
    // (http and https only, within limits) and the player's own bytes. The
    // later answer wins; an answer for an earlier track is dropped. The icon
    // is never cleared.
    void load(const NowPlaying::Track& track);
    std::optional<QString> artworkKey() const { return artworkKey_; }
    static QString keyOf(const NowPlaying::Track& track);

    const QImage& icon() const { return icon_; }
    bool isIconShown() const { return iconShown_; }
    QString label() const { return label_; }
    bool isLabelShown() const { return labelShown_; }
    EqualiserView* bars() const { return bars_; }
    QRectF iconRect() const;
    QRectF labelRect() const;

    // How the artwork at an address is fetched; `done` gets the body, or
    // nothing. Tests hold the answers back. Empty restores the web fetch.
    using Fetcher = std::function<void(const QUrl& url, QObject* context,
                                       std::function<void(std::optional<QByteArray>)> done)>;
    static void setFetcher(Fetcher fetcher);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void layOut();
    void showArtwork(const QString& key, const QByteArray& bytes);

    ShelfGeometry::Idle idle_;
    QImage icon_;
    bool iconShown_ = false;
    QString label_;
    bool labelShown_ = false;
    EqualiserView* bars_;
    std::optional<QString> artworkKey_;
    qreal notchWidth_ = 185;
};

}  // namespace pelmar
