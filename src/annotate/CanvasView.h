#pragma once

#include "annotate/CropBar.h"
#include "annotate/TextEntry.h"
#include "annotate/core/CanvasModel.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace pelmar {

// The screenshot editor's drawing surface. It holds a CanvasModel (the image,
// marks, selection, history, tool and view geometry), turns mouse, wheel,
// pinch and key events into the model's calls, carries out what they return
// (redraw, cursor, clipboard, callbacks) and paints the draw pass. It reads
// no file and knows nothing of the window around it: the editor sets its
// tool, ink, width and backdrop and fills the callbacks.
class CanvasView final : public QWidget {
    Q_OBJECT
public:
    explicit CanvasView(const QImage& image, QWidget* parent = nullptr);

    const CanvasModel& model() const { return model_; }

    void setTool(std::optional<Mark::Kind> tool) { model_.setTool(tool); }
    void setColor(const QColor& color) { model_.setColor(color); }
    // Also restyles the selected mark.
    void setStrokeWidth(double width);
    void setBackdrop(const Backdrop& backdrop);
    // Shows these marks (the demo frames preset them).
    void setMarks(const QList<Mark>& marks);

    // Puts a crop in force (image points): the canvas shows that part of the
    // image, with the marks reaching beyond it drawn faintly.
    void showCrop(const QRectF& crop);
    // Closes an open text entry without a mark, else undoes the last step.
    void undo();
    // Zoom by `factor` about a view point (the centre when absent).
    void zoomBy(double factor, std::optional<QPointF> anchor = std::nullopt);
    // Fitted and centred again.
    void resetZoom();

    // The open text entry, if any.
    TextEntry* entry() const { return entry_; }
    // Turns the open entry's text into a mark (none when blank) and closes it.
    void commitText();

    // Crop mode: commits an open entry, shows the whole image with the crop
    // zone and the crop bar, and takes the keyboard.
    void beginCrop();
    void applyCrop();
    void cancelCrop();
    CropBar* cropBar() const { return cropBar_; }

    // The pointer's colour sample (nothing when it leaves the image).
    std::function<void(std::optional<QColor>)> onHover;
    // A mark was selected, or a click of the selection tool hit none.
    std::function<void(std::optional<Mark>)> onSelect;
    // Zoom, pan, crop or the drawn scale changed.
    std::function<void()> onGeometryChange;
    // Crop mode ended, applied or cancelled.
    std::function<void()> onCropEnded;

    // The dark checkerboard behind transparent areas: 10-point squares.
    static const QImage& checker();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // Carries out what the model asked for.
    void apply(const CanvasModel::Effects& effects);
    // Marks, then the draft, over the image; at 30 % outside a crop.
    void drawMarks(QPainter& painter) const;
    // Crop mode's overlay over the image drawn at `imageRect`: the dimmed
    // outside, thirds, outline, handles and the size label.
    void drawCropZone(QPainter& painter, const QRectF& imageRect) const;
    // Opens the entry for the model's pending text mark.
    void beginText(const Mark& mark);
    // Closes the entry without a mark.
    void endText();
    // Places and sizes the entry over its anchor.
    void layoutEntry();
    // Shows or removes the crop bar with crop mode, and places it.
    void syncCropBar();
    // The shown image, or a copy halved as often as it stays at least
    // `width` pixels wide: drawing a large screenshot small then averages
    // its pixels instead of skipping them.
    const QImage& pictureFor(double width);

    CanvasModel model_;
    QList<QImage> reduced_;  // the shown image halved once, twice, ...
    qint64 reducedFrom_ = 0;  // cache key of the image they were made from
    QPointF lastDrag_;  // where the last drag event of a press was
    QPointer<TextEntry> entry_;
    QPointer<CropBar> cropBar_;
};

}  // namespace pelmar
