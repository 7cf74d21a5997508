#pragma once

#include "annotate/core/CanvasGeometry.h"
#include "annotate/core/CropGeometry.h"
#include "annotate/core/Mark.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

namespace pelmar {

// The state of the editor canvas and its editing rules, free of widgets: the
// opened image, the marks, the mark being drawn, the selection, the undo
// history, the tool and ink, and the view geometry (zoom and pan). The canvas
// widget turns its events into the calls below and carries out what they
// return; tests drive the model directly. Image points are pixels of the
// opened, uncropped image (origin top-left, y down); view points are the
// widget's.
class CanvasModel {
public:
    // One entry of the undo history: one thing the user did, which undo
    // reverses exactly. A step names its mark by identity, so what was done
    // to other marks since never redirects it.
    struct Step {
        enum class Kind {
            add,     // a mark was drawn or a text placed
            remove,  // a mark was deleted from `index`
            change,  // a mark was moved, resized, nudged or restyled
            crop,    // a crop was applied
        };
        Kind kind = Kind::add;
        QRectF previousCrop{};  // crop: the crop in force before it
        quint64 mark = 0;       // add, remove, change: the mark's identity
        qsizetype index = 0;    // remove: its place in the list
        Mark before{};          // remove, change: the mark as it was
        bool operator==(const Step&) const = default;
    };

    enum class Cursor { arrow, openHand, closedHand, sizeHorizontal, sizeVertical, cross };

    // What an input asks of the widget besides the state change itself.
    struct Effects {
        bool handled = true;          // false: the key goes on to the parent
        bool redraw = false;
        bool geometryChanged = false;  // zoom, pan or crop moved: refresh the readouts
        // Report a selection: a copy of the selected mark, or nothing when a
        // click of the selection tool hit no mark.
        std::optional<std::optional<Mark>> selected;
        std::optional<Cursor> cursor;
        std::optional<QString> copyText;  // put on the clipboard as plain text
        // A text mark whose words are to be typed: open the text entry for
        // it (the model keeps it as pending()).
        std::optional<Mark> textDraft;
        bool cropEnded = false;  // crop mode ended, applied or not
    };

    // The keys the canvas knows, whatever the keyboard layout produced them.
    enum class Key { other, tab, enter, escape, equal, plus, minus, zero, space, erase, left, right, up, down };

    static constexpr double defaultStrokeWidth = 12;
    // Hits within this many view points of a mark's end point grab it.
    static constexpr double grabPoints = 9;

    explicit CanvasModel(const QImage& image);

    // The opened image, never replaced, and what is shown: it cut to the crop.
    const QImage& source() const { return source_; }
    const QImage& image() const { return image_; }
    QRectF cropRect() const { return geometry_.crop; }
    // The whole source: (0, 0, width, height).
    QRectF sourceRect() const;

    const QList<Mark>& marks() const { return marks_; }
    // Each mark's identity, in the order of marks(); never reused.
    const std::vector<quint64>& markIds() const { return ids_; }
    const std::optional<Mark>& draft() const { return draft_; }
    const QList<Step>& history() const { return history_; }
    std::optional<int> selection() const { return selection_; }
    std::optional<Mark::Handle> grabbed() const { return grabbed_; }
    int counter() const { return counter_; }
    std::optional<QColor> hovered() const { return hovered_; }
    bool spaceHeld() const { return spaceHeld_; }
    bool panning() const { return panning_; }

    // The drawing tool; nothing is the selection tool.
    std::optional<Mark::Kind> tool() const { return tool_; }
    void setTool(std::optional<Mark::Kind> tool) { tool_ = tool; }
    // Ink of new marks; the selected mark keeps its colour.
    QColor color() const { return color_; }
    void setColor(const QColor& color) { color_ = color; }
    // Width of new marks in image pixels. Also restyles the selected mark,
    // one undo step when its width changes (redraw after).
    double strokeWidth() const { return strokeWidth_; }
    void setStrokeWidth(double width);
    const Backdrop& backdrop() const { return geometry_.backdrop; }
    void setBackdrop(const Backdrop& backdrop) { geometry_.backdrop = backdrop; }

    // Zoom, pan and where the image lies in the view.
    const CanvasGeometry& geometry() const { return geometry_; }
    // The view was resized: the image moves, zoom and pan stay.
    void setViewSize(QSizeF size) { geometry_.bounds = size; }
    // View points per image pixel, as the last draw measured it.
    double displayScale() const { return displayScale_; }
    // Records what a draw measured; true when it moved by more than 0.001,
    // which the readouts follow.
    bool noteDisplayScale(double scale);

    // The marks, then the draft: what the canvas draws.
    QList<Mark> drawnMarks() const;

    // Appends a mark and records it; nothing else.
    void append(const Mark& mark);
    // Replaces the marks (the demo frames preset them); no history, and
    // steps naming the marks replaced no longer undo anything.
    void setMarks(const QList<Mark>& marks);
    // Puts a crop in force: the shown image becomes the source cut to it (the
    // whole source when that cut yields nothing).
    Effects show(const QRectF& crop);

    // Primary button pressed at a view point; `doubleClick` for the second
    // press of a double click, which inside the crop rectangle applies it.
    Effects press(QPointF view, bool doubleClick = false);
    // Another button (middle, back, ...) pressed: pans when zoomed in.
    Effects otherPress(QPointF view);
    // The pointer moved with a button down.
    Effects drag(QPointF view);
    // A button came up.
    Effects release();
    // The pointer moved with no button down: samples the source under it.
    // Returns the new sample (nothing outside the crop).
    std::optional<QColor> hover(QPointF view);
    // The cursor for the pointer at a view point with no button down:
    // crop mode's edge, corner and move cursors, or the open hand while
    // Space is held. Nothing: leave it as it is.
    std::optional<Cursor> hoverCursor(QPointF view) const;

    // The text mark being typed, opened by a release of the text tool.
    const std::optional<Mark>& pending() const { return pending_; }
    // Ends typing: a mark of the pending text mark with `typed`, trimmed of
    // white space at both ends, appended and selected; nothing when the
    // trimmed text is empty.
    Effects commitText(const QString& typed);
    // Ends typing without a mark.
    void endText() { pending_.reset(); }

    // Crop mode: the whole source is shown and `cropDraft` is edited.
    bool isCropping() const { return cropping_; }
    QRectF cropDraft() const { return cropDraft_; }
    // The crop in force when crop mode began.
    QRectF committedCrop() const { return committedCrop_; }
    const std::optional<CropGrab>& cropGrab() const { return cropGrab_; }
    // Enters crop mode (nothing when already in it). Commit an open text
    // entry first.
    Effects beginCrop();
    // Leaves crop mode putting the draft, rounded outward to whole pixels,
    // in force as one undo step, when it is more than 8 pixels on both sides
    // and differs from the crop before; otherwise that crop stays.
    Effects applyCrop();
    // Leaves crop mode with the crop in force before it.
    Effects cancelCrop();

    // Ends typing without a mark, else leaves crop mode and reverses the
    // last step that still names a mark (or a crop).
    Effects undo();

    // A key went down or up; `shift` selects the long nudge. Auto-repeated
    // Space presses are the caller's to drop.
    Effects keyDown(Key key, bool shift);
    Effects keyUp(Key key);

    // Zoom by `factor` about a view point (the view's centre when absent).
    Effects zoomBy(double factor, std::optional<QPointF> anchor = std::nullopt);
    // Fitted and centred again, in one step.
    Effects resetZoom();
    // A pinch by `magnification` (0.1 = 10 % larger) about a view point.
    Effects magnify(double magnification, QPointF at);
    // A scroll at a view point. With `zoomModifier` (Ctrl or Alt held) it
    // zooms: by 1 % per pixel of a precise delta, else 8 % per notch.
    // Without it, it pans when zoomed in: by the pixel delta, else
    // `linesPerNotch` × 10 points per notch. Deltas follow Qt's wheel events:
    // positive is content moving right and down.
    Effects scroll(QPointF at, std::optional<QPointF> pixelDelta, QPointF notches, bool zoomModifier,
                   double linesPerNotch);

    // The canvas key of a Qt key code: the character ignoring modifiers for
    // "=", "+", "-" and "0"; Backspace and Delete both erase.
    static Key key(int qtKey);
    // "#RRGGBB" of a colour's sRGB components, each truncated to a byte.
    static QString hex(const QColor& color);

private:
    Effects geometryMoved();
    // The topmost mark under an image point, and which part of it.
    std::optional<std::pair<int, Mark::Handle>> hit(QPointF p) const;
    Effects nudge(QPointF by);
    // Adds a step to the history; it ends a burst of nudges.
    void record(Step step);
    // A change step for the mark at `index` as it is now, before changing it.
    Step changeOf(qsizetype index) const;
    // Records the move or resize of the press under way, if it changed the mark.
    void finishGrab();
    // Where the mark of an identity is in marks_, or -1.
    qsizetype indexOf(quint64 id) const;
    // Reverses one step; false when it names a mark that is gone.
    bool reverse(const Step& step);
    // Leaves crop mode without changing the crop.
    void finishCrop();
    Effects cropPress(QPointF p, bool doubleClick);

    QImage source_;
    QImage image_;
    QImage sampler_;  // the source as 8-bit sRGB, read by hover()
    QList<Mark> marks_;
    std::vector<quint64> ids_;  // parallel to marks_
    quint64 nextId_ = 0;
    std::optional<Mark> draft_;
    QList<Step> history_;
    // The mark a press of the selection tool holds, as it was at the press.
    std::optional<Step> grabStart_;
    // The mark whose arrow-key nudges make up the newest step, while no
    // other action came between them.
    std::optional<quint64> nudging_;
    int counter_ = 1;
    std::optional<int> selection_;
    std::optional<Mark::Handle> grabbed_;
    QPointF lastPoint_;
    QPointF lastView_;  // the previous view point of a pan drag
    std::optional<QColor> hovered_;
    std::optional<Mark::Kind> tool_ = Mark::Kind::arrow;
    QColor color_;
    double strokeWidth_ = defaultStrokeWidth;
    CanvasGeometry geometry_;
    double displayScale_ = 1;
    bool spaceHeld_ = false;
    bool panning_ = false;
    std::optional<Mark> pending_;
    bool cropping_ = false;
    QRectF cropDraft_;
    QRectF committedCrop_;
    std::optional<CropGrab> cropGrab_;
};

}  // namespace pelmar
