#pragma once

#include <QWidget>

class QLabel;

namespace pelmar {

class MarkOverlayView;
class PButton;
class TabularLabel;
class PlayerSurfaceView;
class VideoEditorModel;

// The preview's picture area: the largest rectangle of the output canvas's
// proportions that fits, rounded (radius 10) on the surface colour, with the
// player's picture clipped to it, "Preview failed: …" over it when a build
// failed, and the mark overlay laid over it unclipped.
class PreviewCanvas final : public QWidget {
    Q_OBJECT
public:
    PreviewCanvas(VideoEditorModel& model, PlayerSurfaceView* surface, QWidget* parent = nullptr);

    // The picture's rectangle in a canvas of `offered` points for an output canvas of `canvas` pixels.
    static QRectF fittedRect(QSizeF offered, QSizeF canvas);
    QRectF pictureRect() const;
    MarkOverlayView* overlay() const { return overlay_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    VideoEditorModel& model_;
    PlayerSurfaceView* surface_;
    QWidget* frame_;
    MarkOverlayView* overlay_;
};

// The content of an editor window: the top bar (name, save state, Undo,
// Redo, Export), the preview with the transport bar over a grid, the
// inspector's column on the right, the timeline's strip at the bottom, the
// empty and loading states, and the export sheet's place over everything.
// The inspector, the timeline and the export sheet come from their own
// widgets, put in with setInspector(), setTimeline() and setExportSheet().
class VideoEditorView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int topBarHeight = 56;
    static constexpr int inspectorWidth = 320;
    static constexpr int timelineHeight = 262;

    VideoEditorView(VideoEditorModel& model, PlayerSurfaceView* surface, QWidget* parent = nullptr);

    // The window's background, sRGB (15, 15, 15); the inspector's (16, 16, 16).
    static QColor background();
    static QColor inspectorBackground();

    // The slots; each takes the widget and fills its place (the export
    // sheet covers the whole view while the model's export is not hidden).
    void setInspector(QWidget* inspector);
    void setTimeline(QWidget* timeline);
    void setExportSheet(QWidget* sheet);
    QWidget* inspectorSlot() const { return inspectorSlot_; }
    QWidget* timelineSlot() const { return timelineSlot_; }
    QWidget* exportSheetSlot() const { return exportSlot_; }

    PreviewCanvas* canvas() const { return canvas_; }
    PButton* undoButton() const { return undo_; }
    PButton* redoButton() const { return redo_; }
    PButton* exportButton() const { return export_; }
    QWidget* loadingOverlay() const { return loading_; }
    QWidget* emptyOverlay() const { return empty_; }
    QLabel* saveLabel() const { return saveLabel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeTopBar();
    QWidget* makeTransportBar();
    void refresh();
    void showHistory();  // Undo and Redo enabled as the history allows
    static void fill(QWidget* slot, QWidget* content);

    VideoEditorModel& model_;
    PreviewCanvas* canvas_ = nullptr;
    QWidget* inspectorSlot_ = nullptr;
    QWidget* timelineSlot_ = nullptr;
    QWidget* exportSlot_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* saveLabel_ = nullptr;
    TabularLabel* timeLabel_ = nullptr;
    PButton* undo_ = nullptr;
    PButton* redo_ = nullptr;
    PButton* export_ = nullptr;
    QWidget* play_ = nullptr;
};

}  // namespace pelmar
