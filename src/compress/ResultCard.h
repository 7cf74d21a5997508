#pragma once

#include "compress/core/PanelBatch.h"
#include "compress/core/ResultCardLayout.h"

#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRegion>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace pelmar {

// The hand-drawn face of the compression panel: the picture under a veil and
// a moving sheen, the progress bar, the sizes and saving, the option chips,
// close and reveal buttons and a count badge. It knows nothing of files: the
// panel sets what it shows and answers its callbacks. Main thread.
class ResultCard final : public QWidget {
    Q_OBJECT
public:
    explicit ResultCard(QWidget* parent = nullptr);

    void setOptions(const QStringList& options, std::int64_t choice);
    void setChoice(std::int64_t choice);
    void setValues(const PanelBatch::CardValues& values);
    // Cross-fades from the current picture to `image` (none keeps the slot
    // empty) over 0.32 s.
    void showPreview(const std::optional<QImage>& image);
    // Turns into the skeleton over 0.2 s; `onClosed` runs once at 0.26 s.
    void beginClosing(std::function<void()> onClosed);
    bool isClosing() const { return closingStart_.has_value(); }

    // Runs the 60 Hz animation unless it already runs.
    void startAnimating();
    bool isAnimating() const { return timer_.isActive(); }
    // One animation step at the clock's current time.
    void tick();

    const QStringList& options() const { return options_; }
    std::int64_t choice() const { return choice_; }
    const PanelBatch::CardValues& values() const { return values_; }
    double previewMix() const { return previewMix_; }
    double skeletonMix() const { return skeletonMix_; }
    const std::vector<QRectF>& chipRects() const { return chipRects_; }
    // Paints one frame into `painter` at the card's size (also for pictures).
    void paintCard(QPainter& painter);

    std::function<void(std::int64_t)> onChoose;
    std::function<void()> onClose;
    std::function<void()> onReveal;
    std::function<std::vector<std::filesystem::path>()> dragItems;

    static constexpr double frameSeconds = 1.0 / 60;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    using Hit = ResultCardLayout::Hit;
    void layoutChips();
    const QImage& scaledPicture(const QImage& image, qreal dpr);
    void drawPicture(QPainter& p, const QPainterPath& outline);
    void drawButtons(QPainter& p);
    void drawBar(QPainter& p);
    void drawNumbers(QPainter& p);
    void scrimmedLine(QPainter& p, const QString& text, qreal midX, qreal midY);
    void drawFailure(QPainter& p);
    void drawChips(QPainter& p);
    void drawSkeleton(QPainter& p, double alpha);
    void drawSweep(QPainter& p, qreal dpr);
    void drawGround(QPainter& p);
    void drawContent(QPainter& p);
    // A display value changed: the face is drawn again.
    void changed();
    void circle(QPainter& p, const QRectF& rect, const QString& symbol, bool highlighted);
    void startDrag(const std::vector<std::filesystem::path>& files);

    struct ScaledPicture {
        qint64 key;
        QImage image;
    };
    const QFont chipFont_, numberFont_, failureFont_, savingFont_;
    std::optional<QImage> preview_, oldPreview_;
    std::vector<ScaledPicture> scaled_;  // the two pictures at their drawn size
    // Everything under the sweep as last drawn, and the sweep's band.
    std::optional<QImage> face_;
    struct Sweep {
        QSize size;
        qreal dpr;
        QImage image;
        QPointF origin;
        QRegion clip;
    };
    std::optional<Sweep> sweep_;
    struct Symbol {
        QString name;
        qreal dpr;
        QImage image;
    };
    std::vector<Symbol> symbols_;
    double previewMix_ = 1;
    double shimmerPhase_ = 0;
    double skeletonMix_ = 0;
    QStringList options_;
    std::int64_t choice_ = 0;
    PanelBatch::CardValues values_;
    std::vector<QRectF> chipRects_;
    std::optional<Hit> pressed_;
    QTimer timer_;
    double lastTick_;
    std::optional<double> closingStart_;
    std::function<void()> onClosed_;
};

}  // namespace pelmar
