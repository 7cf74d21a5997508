#pragma once

#include "annotate/core/AnnotationStroke.h"
#include "design/FloatingPanel.h"

#include <QList>
#include <QPointer>
#include <map>
#include <memory>
#include <optional>

namespace pelmar {

class ColorSwatch;
class DownloadChooser;
class IconButton;
class LiveAnnotation;

// The floating glass bar of a live-annotation session: tools, inks,
// thickness, fade and click-through switches, undo, clear, download and
// stop. It keeps no drawing state; every control reads and writes its
// session, and refresh() shows the session's state. Dragging its background
// moves it. Escape while it has the keyboard stops the session.
class AnnotationToolbar : public FloatingPanel {
    Q_OBJECT
public:
    static constexpr int kHeight = 52;
    static constexpr int kButton = 34;
    static constexpr qreal kSymbolSize = 15;

    // Builds the bar for `owner` without showing it.
    explicit AnnotationToolbar(LiveAnnotation* owner);
    ~AnnotationToolbar() override;

    void refresh();

    // The bar's content for `owner`, laid out at the bar's size, in no
    // window; its controls no longer act.
    static std::unique_ptr<GlassView> snapshotView(LiveAnnotation* owner);

    // Actions.
    void pickTool(AnnotationTool tool);
    void pickColor(const QColor& color);
    void cycleSize();
    void toggleFade();
    void togglePass();
    void showDownload();
    void closeChooser();

    const std::map<AnnotationTool, IconButton*>& toolButtons() const { return toolButtons_; }
    const QList<ColorSwatch*>& swatches() const { return swatches_; }
    IconButton* sizeButton() const { return sizeButton_; }
    IconButton* fadeButton() const { return fadeButton_; }
    IconButton* passButton() const { return passButton_; }
    IconButton* downloadButton() const { return downloadButton_; }
    DownloadChooser* chooser() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void takeKeys();

    QPointer<LiveAnnotation> owner_;
    std::map<AnnotationTool, IconButton*> toolButtons_;
    QList<ColorSwatch*> swatches_;
    IconButton* sizeButton_ = nullptr;
    IconButton* fadeButton_ = nullptr;
    IconButton* passButton_ = nullptr;
    IconButton* downloadButton_ = nullptr;
    QPointer<DownloadChooser> chooser_;
    // The press that began it closed the chooser: the download button's
    // click must not open it again.
    bool pressClosedChooser_ = false;
    std::optional<QPoint> dragOffset_;
};

}  // namespace pelmar
