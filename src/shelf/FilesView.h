#pragma once

#include "shelf/HeaderView.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QDrag;
class QLabel;
class QScrollArea;

namespace pelmar {

class ActionBar;
class IconButton;

// One library file in the shelf's strip: its thumbnail in a rounded cell.
// Hovering lifts it 3 points, outlines it in the accent colour and shows the
// Copy, Edit, Show in Folder and Move to Trash actions. A press and release
// opens the file; the first move of a press drags it out as a copy.
class FileCell final : public PointerView {
    Q_OBJECT
public:
    explicit FileCell(const std::filesystem::path& url, QWidget* parent = nullptr);

    const std::filesystem::path& url() const { return url_; }
    // Where the cell sits at rest, in its parent; the widget reaches 3 points
    // higher so that the lift stays inside it.
    QRect frame() const { return frame_; }
    void setFrame(const QRect& frame);

    bool isHovering() const { return hovering_; }
    void setHovering(bool hovering);
    // The current lift in points (0 at rest, 3 when hovered).
    qreal lift() const { return lift_; }
    const QImage& thumbnail() const { return thumbnail_; }
    bool hasThumbnail() const { return !thumbnail_.isNull(); }
    ActionBar* actions() const { return actions_; }
    const std::vector<IconButton*>& buttons() const { return buttons_; }

    void copyFile();
    void editFile();
    void revealFile();
    void deleteFile();

    std::function<void(const std::filesystem::path&)> onOpen;
    std::function<void()> onChanged;

    // Runs a drag the cell made with the actions it offers; the default is
    // QDrag::exec. Tests look at the drag instead. Empty restores the default.
    static void setDragRunner(std::function<void(QDrag*, Qt::DropActions)> runner);

    static constexpr qreal liftDistance = 3;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF cellRect() const;
    void placeActions();
    void startDrag();

    std::filesystem::path url_;
    QRect frame_;
    QImage thumbnail_;
    QSizeF thumbnailSize_;
    QPixmap face_;
    ActionBar* actions_;
    std::vector<IconButton*> buttons_;
    bool hovering_ = false;
    qreal lift_ = 0;
    QVariantAnimation liftAnimation_;
    bool pressed_ = false;
};

// The Files tab: the newest library files side by side, newest first, or a
// line saying how to add some. The vertical wheel scrolls sideways.
class FilesView final : public QWidget {
    Q_OBJECT
public:
    explicit FilesView(QWidget* parent = nullptr);

    // Lists the library's newest files (at most 40) on a file-work thread,
    // then shows them and scrolls back to the start: a cell whose file is
    // unchanged stays as it is, with its thumbnail; the others are made
    // anew. A reload asked for while one lists lists again after it.
    void reload();
    // True from a reload until its files show.
    bool isListing() const { return listing_; }

    // True while the strip is on screen: a pass 30 times a second marks the
    // cell under the pointer. False un-hovers every cell.
    bool isLive() const { return hoverTimer_.isActive(); }
    void setLive(bool live);
    // Marks the cell under `global` (a screen position) as hovered, and only
    // when it lies within this view's bounds.
    void hoverPass(QPoint global);

    const std::vector<FileCell*>& cells() const { return cells_; }
    QLabel* emptyLabel() const { return empty_; }
    QWidget* strip() const { return strip_; }
    QScrollArea* scrollArea() const { return scroll_; }
    int scrollX() const;

    std::function<void(const std::filesystem::path&)> onOpen;
    // Called when a listing has changed the cells.
    std::function<void()> onListed;

    static constexpr const char* emptyText = "Drop files here, or press Ctrl+V";

    // A library file as listed: the same path, date and size keep its cell.
    struct Entry {
        std::filesystem::path url;
        std::int64_t modified = 0;  // nanoseconds
        std::int64_t size = -1;
        bool operator==(const Entry&) const = default;
    };

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void layOut();
    void showListing(const std::vector<Entry>& entries);

    QScrollArea* scroll_;
    QWidget* strip_;
    QLabel* empty_;
    std::vector<FileCell*> cells_;
    std::vector<Entry> entries_;  // what each cell shows
    QTimer hoverTimer_;
    bool listing_ = false;
    bool listAgain_ = false;
};

}  // namespace pelmar
