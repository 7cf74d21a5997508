#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QVariantAnimation>
#include <QWidget>
#include <filesystem>
#include <optional>

namespace pelmar {

class CornerDeck;

// One cell of the corner deck's gallery: the file's thumbnail in a rounded
// frame that grows a little under the pointer. A click opens the file on the
// capture card; a drag hands the file out, and a drop that moved it sends the
// library file to the Trash.
class ThumbnailView : public QWidget {
    Q_OBJECT
public:
    ThumbnailView(const std::filesystem::path& url, CornerDeck* deck, QWidget* parent);

    const std::filesystem::path& url() const { return url_; }
    // The cell's resting frame; hovering grows the widget about its centre.
    QRect frame() const { return frame_; }
    void setFrame(const QRect& frame);

    const QImage& thumbnail() const { return thumbnail_; }
    bool hasThumbnail() const { return !thumbnail_.isNull(); }
    bool isHovering() const { return hovering_; }
    qreal hoverScale() const { return scale_; }

    // Paints the cell into `rect` of any painter (the fan animation draws it).
    void paintCell(QPainter& painter, const QRectF& rect) const;

    // Closes the deck and opens the file on the capture card once it is read
    // (off the GUI thread); a file that is not a readable image only closes
    // the deck.
    void openFile();
    // What a finished drag does: only a move sends the library file to the
    // Trash (and rebuilds the gallery); a copy or no drop leaves it.
    void dragEnded(Qt::DropAction action);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHover(bool hovering);
    void applyScale(qreal scale);
    void startDrag();

    std::filesystem::path url_;
    QPointer<CornerDeck> deck_;
    QRect frame_;
    QImage thumbnail_;
    bool hovering_ = false;
    qreal scale_ = 1;
    QVariantAnimation hover_;
    std::optional<QPoint> pressedAt_;
};

}  // namespace pelmar
