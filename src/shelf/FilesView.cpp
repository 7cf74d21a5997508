/*
 * Shows the newest library files as a horizontal strip of thumbnail cells that can be opened,
 * dragged out, copied, revealed or trashed. A reload lists the files on a worker thread and
 * returns to the view, which keeps the cells of unchanged entries, makes cells for new ones and
 * lays out the strip. Cells report back through callbacks: opening is passed on to the owner, and
 * a successful move to the trash starts another reload. Hovering is not driven by enter and leave
 * events but by a timer that compares the pointer with the cells' frames while the view is live.
 */
#include "shelf/FilesView.h"

#include "design/FileActionBar.h"
#include "design/IconButton.h"
#include "design/Toast.h"
#include "design/core/Motion.h"
#include "design/core/Theme.h"
#include "platform/Workspace.h"
#include "platform/core/Folders.h"
#include "shell/Capture.h"
#include "shell/Thumbnails.h"
#include "shell/core/FileWork.h"
#include "shelf/core/ShelfLayouts.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <sys/stat.h>

namespace pelmar {

namespace {

// One runner for all cells. While it is empty, startDrag runs the drag itself.
std::function<void(QDrag*, Qt::DropActions)>& dragRunner() {
    static std::function<void(QDrag*, Qt::DropActions)> runner;
    return runner;
}

constexpr qreal cellRadius = 12;
constexpr double thumbnailPixels = 96;

}  // namespace

FileCell::FileCell(const std::filesystem::path& url, QWidget* parent)
    : PointerView(parent), url_(url), actions_(FileActionBar::make()) {
    setToolTip(QString::fromStdString(url.filename().string()));
    // A rounded cell: the bar's scrim follows the cell's bottom corners.
    FileActionBar::install(actions_, this);
    // The bar's background is painted by this cell's eventFilter, not by the bar.
    actions_->installEventFilter(this);
    actions_->hide();
    const struct {
        const char* symbol;
        const char* label;
        void (FileCell::*action)();
    } rows[] = {{"doc.on.doc", "Copy", &FileCell::copyFile},
                {"pencil.tip", "Edit", &FileCell::editFile},
                {"folder", "Show in Folder", &FileCell::revealFile},
                {"trash", "Move to Trash", &FileCell::deleteFile}};
    for (const auto& row : rows) {
        auto* button = new IconButton(QString::fromLatin1(row.symbol), QString::fromLatin1(row.label), QString(), 14,
                                      QSize(49, 49));
        button->setTintOverride(QColor(Qt::white));
        button->setFillsAlignmentRect(true);
        button->setFixedHeight(34);
        connect(button, &QAbstractButton::clicked, this, row.action);
        actions_->addArrangedView(button);
        buttons_.push_back(button);
    }

    liftAnimation_.setDuration(120);
    liftAnimation_.setEasingCurve(Motion::easeOut());
    // Each step moves the bar along with the picture; without placeActions it would stay behind
    // while the cell rises.
    connect(&liftAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        lift_ = value.toReal();
        placeActions();
        update();
    });

    // The thumbnail comes on a worker thread; a cell dropped by a reload meanwhile is gone.
    QPointer<FileCell> self(this);
    // The result is passed on to the application's thread, and the guarded pointer is tested only
    // there, where cells are also deleted. Without a thumbnail the cell keeps its plain fill.
    Capture::thumbnail(url, thumbnailPixels, [self](std::optional<Capture::Thumbnail> thumbnail) {
        if (!thumbnail) return;
        QMetaObject::invokeMethod(qApp, [self, thumbnail = std::move(*thumbnail)] {
            if (!self) return;
            self->thumbnail_ = thumbnail.image;
            self->thumbnailSize_ = QSizeF(thumbnail.size);
            // A null pixmap matches no cell size, so the next paint draws the face again with the
            // picture.
            self->face_ = QPixmap();
            self->update();
        });
    });
}

// The widget reaches `liftDistance` above the cell, so the raised cell is not cut off at the top.
// If that distance were 4, a frame at y 10 and 100 high would give a widget at y 6 and 104 high.
void FileCell::setFrame(const QRect& frame) {
    frame_ = frame;
    setGeometry(frame.adjusted(0, -int(liftDistance), 0, 0));
}

// The height stays the same and only the top moves: from `liftDistance` at rest to 0 when fully
// raised.
QRectF FileCell::cellRect() const {
    return QRectF(0, liftDistance - lift_, width(), height() - liftDistance);
}

void FileCell::placeActions() {
    const QRectF cell = cellRect();
    actions_->setGeometry(0, qRound(cell.bottom()) - FileActionBar::height, width(), FileActionBar::height);
}

void FileCell::resizeEvent(QResizeEvent* event) {
    PointerView::resizeEvent(event);
    placeActions();  // after the bar's own pinning to the widget's bottom
}

void FileCell::setHovering(bool hovering) {
    // The hover pass calls this for every cell about 30 times a second. Without this return, each
    // pass would restart the animation.
    if (hovering_ == hovering) return;
    hovering_ = hovering;
    actions_->setVisible(hovering);
    // From wherever a running lift is.
    liftAnimation_.stop();
    liftAnimation_.setStartValue(lift_);
    liftAnimation_.setEndValue(hovering ? liftDistance : 0.0);
    liftAnimation_.start();
    update();
}

void FileCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF cell = cellRect();
    const qreal ratio = devicePixelRatioF();
    // The rounded, clipped thumbnail is drawn once per size and picture: the
    // cell is painted on every frame of the shelf's spring and of its lift.
    const QSize pixels = (cell.size() * ratio).toSize();
    // Compared in device pixels: a 100 x 100 cell at ratio 2 needs a 200 x 200 face. Moving the
    // window to a screen with another ratio therefore redraws it.
    if (face_.size() != pixels || face_.devicePixelRatio() != ratio) {
        face_ = QPixmap(pixels);
        face_.setDevicePixelRatio(ratio);
        face_.fill(Qt::transparent);
        QPainter f(&face_);
        f.setRenderHint(QPainter::Antialiasing);
        f.setRenderHint(QPainter::SmoothPixmapTransform);
        // The face is drawn from its own origin, so a lift changes only where it is placed, not
        // its content.
        const QRectF box(QPointF(), cell.size());
        QPainterPath shape;
        shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), cellRadius, cellRadius);
        f.fillPath(shape, Theme::Fill::subtle());
        if (!thumbnail_.isNull()) {
            // Scaled proportionally up or down to fit, centred.
            const QSizeF size = thumbnail_.size().toSizeF().scaled(box.size(), Qt::KeepAspectRatio);
            // The clip keeps the picture's corners inside the rounded shape.
            f.setClipPath(shape);
            f.drawImage(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), thumbnail_);
        }
    }
    p.drawPixmap(cell.topLeft(), face_);
    QPainterPath outline;
    // The half-pixel inset centres the one-unit line inside the cell's edge. The outline stays out
    // of the cached face because its colour follows the hover state.
    outline.addRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), cellRadius, cellRadius);
    p.setPen(QPen(hovering_ ? Theme::accent() : Theme::Fill::cellStroke(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
}

bool FileCell::eventFilter(QObject* watched, QEvent* event) {
    // The scrim with the cell's rounded bottom corners.
    if (watched == actions_ && event->type() == QEvent::Paint) {
        QPainter p(actions_);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF bar = actions_->rect();
        // The cell's rounded shape cut to the bar by a whole-pixel clip,
        // not by intersecting paths on every paint.
        p.setClipRect(bar);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::Fill::scrim());
        // The shape has the height of the whole cell and ends at the bar's bottom. For a cell 100
        // high and a bar 30 high its top is 30 - 100 + 0.5 = -69.5, so only the bottom corners
        // show within the clip.
        p.drawRoundedRect(QRectF(0.5, bar.height() - (height() - liftDistance) + 0.5, bar.width() - 1,
                                 height() - liftDistance - 1),
                          cellRadius, cellRadius);
        // Returning true keeps the bar from painting itself. Its buttons are widgets of their own
        // and still paint.
        return true;
    }
    return PointerView::eventFilter(watched, event);
}

void FileCell::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return PointerView::mousePressEvent(event);
    // A press only arms the cell: the first move turns it into a drag, and a release without a
    // move opens the file.
    pressed_ = true;
    event->accept();
}

void FileCell::mouseMoveEvent(QMouseEvent* event) {
    // No distance threshold: the first move of a press drags.
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
    // Cleared before the drag starts, so later moves do not start a second one and the release
    // does not open the file as well.
    pressed_ = false;
    startDrag();
}

void FileCell::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_ || event->button() != Qt::LeftButton) return;
    pressed_ = false;
    editFile();
}

void FileCell::setDragRunner(std::function<void(QDrag*, Qt::DropActions)> runner) { dragRunner() = std::move(runner); }

void FileCell::startDrag() {
    auto* drag = new QDrag(this);
    // The file as a link and as GNOME's file managers take it; a copy only,
    // so the library file stays where it is, whatever the target does.
    auto* data = new QMimeData;
    const QUrl link = QUrl::fromLocalFile(QString::fromStdString(url_.string()));
    data->setUrls({link});
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + link.toEncoded());
    // The drag takes ownership of the data, so it is not deleted here.
    drag->setMimeData(data);
    if (!thumbnail_.isNull()) {
        const QSizeF size = thumbnail_.size().toSizeF().scaled(QSizeF(frame_.size()), Qt::KeepAspectRatio);
        drag->setPixmap(QPixmap::fromImage(
            thumbnail_.scaled((size * devicePixelRatioF()).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    if (dragRunner())
        dragRunner()(drag, Qt::CopyAction);
    else
        drag->exec(Qt::CopyAction, Qt::CopyAction);
    // The drag is a child of the cell, so one that a runner left alone would otherwise stay as
    // long as the cell does.
    drag->deleteLater();
}

void FileCell::copyFile() {
    Capture::copyToPasteboard({url_}, QGuiApplication::clipboard());
    Toast::show(QStringLiteral("Copied"), QString::fromStdString(url_.filename().string()),
                QStringLiteral("doc.on.doc"), 2.8);
}

void FileCell::editFile() {
    if (onOpen) onOpen(url_);
}

void FileCell::revealFile() { Workspace::shared().reveal(url_); }

void FileCell::deleteFile() {
    // A failed move leaves the file and its cell in place, and onChanged is not called.
    if (!Folders::moveToTrash(url_)) {
        QApplication::beep();
        return;
    }
    // This can lead to a reload that drops this very cell, which is why showListing defers the
    // deletion.
    if (onChanged) onChanged();
}

// `strip_` starts without a parent because the scroll area takes ownership of it below.
FilesView::FilesView(QWidget* parent)
    : QWidget(parent), scroll_(new QScrollArea(this)), strip_(new QWidget), empty_(new QLabel(this)) {
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // layOut sizes the strip itself; a resizable one would be fitted to the viewport by the scroll
    // area.
    scroll_->setWidgetResizable(false);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setWidget(strip_);
    strip_->setAutoFillBackground(false);  // setWidget turns it on
    // The vertical wheel passes the empty vertical range up to this view.
    scroll_->setFocusPolicy(Qt::NoFocus);

    empty_->setText(QString::fromUtf8(emptyText));
    empty_->setFont(Theme::Font::caption.font());
    QPalette palette = empty_->palette();
    palette.setColor(QPalette::WindowText, Theme::Ink::quaternary());
    empty_->setPalette(palette);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->raise();
    empty_->hide();  // until a listing finds the library empty

    // Integer division gives 33 ms. The timer is only set up here; setLive starts and stops it.
    hoverTimer_.setInterval(1000 / 30);
    connect(&hoverTimer_, &QTimer::timeout, this, [this] { hoverPass(QCursor::pos()); });
}

namespace {

// The newest library files with their dates and sizes; file-work thread.
std::vector<FilesView::Entry> listLibrary() {
    std::vector<FilesView::Entry> entries;
    for (const std::filesystem::path& url : Capture::recent(ShelfLayouts::maxFiles)) {
        FilesView::Entry entry{url};
        struct stat st {};
        // lstat reads a symbolic link itself, not its target. If the call fails, the file is still
        // listed, with the entry's default date and size.
        if (::lstat(url.c_str(), &st) == 0) {
            // Seconds and nanoseconds become one number: 5 s and 7 ns give 5,000,000,007. The cast
            // comes first so that the multiplication is done in 64 bits.
            entry.modified = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            entry.size = st.st_size;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

// At most one listing runs at a time. However many calls arrive meanwhile, they set one flag and
// lead to a single further listing.
void FilesView::reload() {
    // Reading the folder's dates waits on the disk, and 20,000 entries take
    // a long moment when the index has to be read again: never here.
    if (listing_) {
        listAgain_ = true;
        return;
    }
    listing_ = true;
    const bool queued = FileWork::runThen(this, [] { return listLibrary(); }, [this](const std::vector<Entry>& entries) {
        // Cleared before reload() is called again, which would otherwise only set the flag and
        // return.
        listing_ = false;
        if (std::exchange(listAgain_, false)) {
            reload();  // what changed meanwhile may be missing from this listing
            return;
        }
        showListing(entries);
    });
    // When the work is not queued, the completion above does not run. Leaving the flag set would
    // turn every later reload into a mere note.
    if (!queued) listing_ = false;  // a flood of file work: the strip stays as it is
}

void FilesView::showListing(const std::vector<Entry>& entries) {
    // `cells_` and `entries_` run in parallel: the same position means the same file in both. They
    // are moved out together so that old cells can be matched by their entry.
    std::vector<FileCell*> old = std::move(cells_);
    std::vector<Entry> oldEntries = std::move(entries_);
    cells_.clear();
    QPointer<FilesView> self(this);
    for (const Entry& entry : entries) {
        FileCell* cell = nullptr;
        // A reused cell leaves a null in `old`, so it cannot be taken twice, and what remains is
        // what has to go. From A, B, C to D, A, B: A and B are kept, D is made and C is deleted.
        for (std::size_t i = 0; i < old.size() && !cell; ++i)
            if (old[i] && oldEntries[i] == entry) cell = std::exchange(old[i], nullptr);
        if (!cell) {
            cell = new FileCell(entry.url, strip_);
            // The handlers look up the view's own callback when they fire, so one assigned to
            // `onOpen` later also serves existing cells.
            cell->onOpen = [self](const std::filesystem::path& file) {
                if (self && self->onOpen) self->onOpen(file);
            };
            cell->onChanged = [self] {
                if (self) self->reload();
            };
            cell->show();
        }
        cells_.push_back(cell);
    }
    for (FileCell* cell : old) {
        if (!cell) continue;
        // A cell may be reloading from its own action: it goes once that returns.
        cell->hide();
        cell->setParent(nullptr);
        cell->deleteLater();
    }
    entries_ = entries;
    empty_->setVisible(cells_.empty());
    // The strip gets its new width before the scroll position returns to the start.
    layOut();
    scroll_->horizontalScrollBar()->setValue(0);
    scroll_->verticalScrollBar()->setValue(0);
    if (onListed) onListed();
}

int FilesView::scrollX() const { return scroll_->horizontalScrollBar()->value(); }

void FilesView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void FilesView::layOut() {
    const qreal w = width(), h = height();
    scroll_->setGeometry(rect());
    empty_->setGeometry(QRectF(0, h / 2 - 8, w, 16).toRect());
    const qreal side = ShelfLayouts::cellSide(h);
    const int n = int(cells_.size());
    // The strip is never narrower than the view. In a view 600 wide, content of 900 leaves 300 to
    // scroll, while content of 400 is widened to 600 and leaves nothing.
    strip_->resize(int(std::max(w, ShelfLayouts::contentWidth(n, side))), int(h));
    for (int i = 0; i < n; ++i) cells_[std::size_t(i)]->setFrame(ShelfLayouts::cellRect(i, side, h).toRect());
}

void FilesView::wheelEvent(QWheelEvent* event) {
    // A wheel notch is 120 eighths of a degree; a touchpad gives points.
    const QPointF delta = event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 8.0
                                                       : QPointF(event->pixelDelta());
    // A mostly vertical turn scrolls the strip sideways: one notch is 120 / 8 = 15 units. A turn
    // that is mostly horizontal, or equal in both directions, is ignored and goes on to the
    // parent.
    if (std::abs(delta.y()) > std::abs(delta.x())) {
        QScrollBar* bar = scroll_->horizontalScrollBar();
        bar->setValue(qRound(
            ShelfLayouts::wheelScrolled(bar->value(), delta.y(), strip_->width(), scroll_->viewport()->width())));
        event->accept();
    } else {
        event->ignore();
    }
    // The cells may have moved under a pointer that stands still, so the hover is brought up to
    // date without waiting for the timer.
    hoverPass(QCursor::pos());
}

void FilesView::setLive(bool live) {
    if (live == isLive()) return;
    hoverTimer_.stop();
    if (live) {
        hoverTimer_.start();
        return;
    }
    // No further pass will come from the timer, so a raised cell would otherwise stay raised.
    for (FileCell* cell : cells_) cell->setHovering(false);
}

void FilesView::hoverPass(QPoint global) {
    // Tested against the view, because the strip reaches beyond its edges and a cell scrolled out
    // of sight must not react.
    const bool inside = rect().contains(mapFromGlobal(global));
    // Mapping to the strip takes the scroll position into account: scrolled by 200, a pointer at x
    // 50 in the view is at x 250 in the strip.
    const QPoint inStrip = strip_->mapFromGlobal(global);
    bool found = false;
    for (FileCell* cell : cells_) {
        // Only the first cell hit is raised. The others are still told false, which lowers the one
        // the pointer has left.
        const bool over = inside && !found && cell->frame().contains(inStrip);
        found = found || over;
        cell->setHovering(over);
    }
}

}  // namespace pelmar
