/*
 * Draws one file's cell and turns pointer events into growing, opening or dragging it. The
 * constructor requests the thumbnail; until it arrives, paintCell shows just the card fill and the
 * border. The resting frame and the hover scale are stored apart, and applyScale combines them
 * into the widget's geometry for both a new frame and an animation step. A left press is
 * remembered in pressedAt_: moving past the drag distance makes it a drag, releasing before that a
 * click. Either outcome clears it, so one press cannot cause both.
 */
#include "shell/ThumbnailView.h"

#include "design/core/Palette.h"
#include "design/core/Theme.h"
#include "platform/core/Folders.h"
#include "shell/CornerDeck.h"
#include "shell/ShotCard.h"
#include "shell/Thumbnails.h"
#include "shell/core/FileWork.h"
#include "shell/core/ImageFiles.h"

#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace pelmar {

namespace {

constexpr int hoverMs = 60;
constexpr qreal grownScale = 1.04;

}  // namespace

ThumbnailView::ThumbnailView(const std::filesystem::path& url, CornerDeck* deck, QWidget* parent)
    : QWidget(parent), url_(url), deck_(deck) {
    setToolTip(QString::fromStdString(url.filename().string()));
    setCursor(Qt::PointingHandCursor);
    hover_.setDuration(hoverMs);
    connect(&hover_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyScale(value.toReal()); });

    // The thumbnail arrives on a worker thread; the view may be gone by then.
    QPointer<ThumbnailView> self(this);
    Capture::thumbnail(url, 74, [self](std::optional<Capture::Thumbnail> thumb) {
        QImage image = thumb ? thumb->image : QImage();
        // The guarded pointer is tested inside the queued call, on the GUI thread where widgets
        // are destroyed; a test on the worker could pass just before the view goes. A failed
        // thumbnail arrives as a null image, which paintCell skips.
        QMetaObject::invokeMethod(
            qApp,
            [self, image] {
                if (!self)
                    return;
                self->thumbnail_ = image;
                self->update();
            },
            Qt::QueuedConnection);
    });
}

void ThumbnailView::setFrame(const QRect& frame) {
    frame_ = frame;
    applyScale(scale_);
}

void ThumbnailView::applyScale(qreal scale) {
    scale_ = scale;
    const QSizeF size = QSizeF(frame_.size()) * scale;
    // The centre is taken from a QRectF because QRect::center() rounds to whole pixels, which
    // would shift some sizes off their resting frame at scale 1. Example: a 100 by 100 frame at
    // 0,0 scaled by 1.04 spans -2 to 102 each way. Fractional edges are rounded outwards.
    const QPointF centre = QRectF(frame_).center();
    setGeometry(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size).toAlignedRect());
    update();
}

void ThumbnailView::setHover(bool hovering) {
    if (hovering_ == hovering)
        return;
    hovering_ = hovering;
    // The grown cell reaches past its resting frame, so it must lie above its siblings.
    if (hovering)
        raise();
    hover_.stop();
    // Starting from the present scale lets a pointer that leaves halfway shrink the cell from
    // where it is, without a jump.
    hover_.setStartValue(scale_);
    hover_.setEndValue(hovering ? grownScale : 1.0);
    hover_.start();
}

void ThumbnailView::paintCell(QPainter& painter, const QRectF& rect) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(rect, 8, 8);
    painter.fillPath(shape, Theme::Fill::card());
    if (!thumbnail_.isNull()) {
        painter.setClipPath(shape, Qt::IntersectClip);
        painter.drawImage(ShotCard::fittedRect(thumbnail_.size(), rect), thumbnail_);
        // The clip must end before the border is drawn, or it would cut into the outline's
        // antialiased edge.
        painter.setClipping(false);
    }
    // The accent outline exactly while the cell is grown.
    const QColor border = scale_ > 1 ? Theme::accent() : Palette::hairlineStrong();
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the 1-wide pen inside the rect: for a width of 74 the line runs
    // at 0.5 and 73.5 and covers 0 to 74. The radius shrinks by the same half, from 8 to 7.5.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
    painter.restore();
}

void ThumbnailView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCell(painter, QRectF(rect()));
}

void ThumbnailView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHover(true);
}

void ThumbnailView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHover(false);
}

void ThumbnailView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    pressedAt_ = event->position().toPoint();
    event->accept();
}

void ThumbnailView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_ || !(event->buttons() & Qt::LeftButton))
        return;
    if ((event->position().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before the drag starts, since the drag runs its own event loop and a release
    // arriving afterwards must not count as a click.
    pressedAt_.reset();
    startDrag();
}

void ThumbnailView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressedAt_)
        return;
    pressedAt_.reset();
    openFile();
}

void ThumbnailView::openFile() {
    QPointer<CornerDeck> deck = deck_;
    if (!deck)
        return;
    deck->dismiss();
    // A large picture takes seconds to decode: read it on the file-work pool
    // and open the card when it is there. The cell is gone by then.
    const std::filesystem::path file = url_;
    // Both lambdas hold their own copy of the path and the context is qApp, so the read and the
    // card do not depend on this cell.
    FileWork::runThen(
        qApp, [file] { return Capture::readImage(file); },
        [file](const std::expected<QImage, Capture::FileProblem>& image) {
            if (image)
                ShotCard::show(*image, file);
        });
}

void ThumbnailView::startDrag() {
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(url_.string()))});

    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    if (!thumbnail_.isNull()) {
        const qreal dpr = devicePixelRatioF();
        // The picture has device pixels but is painted in logical units: a 74-wide frame at ratio
        // 2 makes 148 pixels. The ratio must be set before the painter opens.
        QImage picture(frame_.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(dpr);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        paintCell(painter, QRectF(QPointF(), QSizeF(frame_.size())));
        painter.end();
        drag->setPixmap(QPixmap::fromImage(picture));
        drag->setHotSpot(mapFromGlobal(QCursor::pos()));
    }
    // exec returns only when the drag ends, and the cell may be deleted meanwhile, so no member is
    // touched before this check.
    QPointer<ThumbnailView> self(this);
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    if (self)
        dragEnded(action);
}

void ThumbnailView::dragEnded(Qt::DropAction action) {
    // A copy leaves the library as it was; only a move takes the file away.
    if (action != Qt::MoveAction)
        return;
    if (!Folders::moveToTrash(url_))
        return;  // the receiver may have moved it already
    // The deck may be gone by the end of the drag; the file has still been moved, and there is no
    // gallery to rebuild.
    if (deck_)
        deck_->refresh();
}

}  // namespace pelmar
