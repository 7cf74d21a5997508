#include "video-editor/VideoEditorView.h"

#include "video-editor/PlayerSurfaceView.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QPainter>
#include <QVBoxLayout>

namespace pelmar {

VideoEditorView::VideoEditorView(VideoEditorModel& model, PlayerSurfaceView* surface, QWidget* parent)
    : QWidget(parent), model_(model) {
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface);
}

QColor VideoEditorView::background() { return QColor(15, 15, 15); }

void VideoEditorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background());
}

}  // namespace pelmar
