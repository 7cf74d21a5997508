/*
 * Builds the shared pieces of the editor's bars: a painted ground, a divider, captioned readouts
 * and a strip that scrolls sideways. The strip's position lives in its hidden horizontal scroll
 * bar, which the wheel and a drag set directly, while paging and revealing reach it through a
 * short glide. A change of that bar's value or range, or of the strip's size, leads to
 * updateEnds(), which shows the chevrons to match. A direct scroll stops the glide first, or the
 * glide would go on writing its own values over it.
 */
#include "annotate/EditorLayout.h"

#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace pelmar::EditorLayout {

namespace {

class Rule final : public QWidget {
public:
    Rule() { setFixedSize(1, 32); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(255, 255, 255, 20)); }
};

// One end of a scrolling strip: the bar's ground fading in towards the
// edge, a chevron on it. A press scrolls a page that way.
class StripEnd final : public QWidget {
public:
    static constexpr int width = 30;
    StripEnd(ScrollingStrip* strip, bool after) : QWidget(strip), strip_(strip), after_(after) {
        setFixedWidth(width);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(after ? QStringLiteral("More backdrops") : QStringLiteral("Earlier backdrops"));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) strip_->page(after_);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The transparent stop keeps the ground's own red, green and blue, so the fade changes in
        // opacity and not in hue. Measured from the inner edge, the ground is solid from 0.55 × 30
        // = 16.5 points on.
        QColor clear = Palette::surface100();
        clear.setAlpha(0);
        QLinearGradient fade(after_ ? QPointF(0, 0) : QPointF(width, 0), after_ ? QPointF(width, 0) : QPointF(0, 0));
        fade.setColorAt(0, clear);
        fade.setColorAt(0.55, Palette::surface100());
        fade.setColorAt(1, Palette::surface100());
        painter.fillRect(rect(), fade);
        // The chevron in the solid part, pointing outwards.
        const double x = after_ ? width - 11 : 11, y = height() / 2.0, d = after_ ? 1 : -1;
        QPainterPath chevron;
        chevron.moveTo(x - 3 * d, y - 6);
        chevron.lineTo(x + 2 * d, y);
        chevron.lineTo(x - 3 * d, y + 6);
        painter.setPen(QPen(underMouse() ? Palette::ink() : Palette::ink2(), 1.8, Qt::SolidLine, Qt::RoundCap,
                            Qt::RoundJoin));
        painter.drawPath(chevron);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    ScrollingStrip* strip_;
    bool after_;
};

void paint(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

}  // namespace

void paintBar(QPainter& painter, const QRect& rect, bool ruleBelow) {
    painter.fillRect(rect, Palette::surface100());
    // Drawn after the ground, over its last or first row of pixels. QRect::bottom() is still
    // inside the rectangle: a bar 76 high at 0 has its lower hairline at y 75.
    painter.fillRect(QRect(rect.left(), ruleBelow ? rect.bottom() : rect.top(), rect.width(), 1), Palette::hairline());
}

QWidget* rule() { return new Rule; }

// `view` may be `value` itself or a row that contains it. The layout makes it a child of the
// returned stack, which has no parent until the caller places it.
QWidget* readout(QWidget* view, QLabel* value, const QString& caption) {
    value->setFont(Typeface::sans(13, QFont::Bold));
    paint(value, Palette::ink());
    auto* label = new QLabel(caption);
    label->setFont(Typeface::sans(11, QFont::Normal));
    paint(label, Palette::muted());

    auto* stack = new QWidget;
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(view, 0, Qt::AlignLeft);
    layout->addWidget(label, 0, Qt::AlignLeft);
    return stack;
}

QLabel* caption(const QString& text) {
    auto* label = new QLabel(text.toUpper());
    QFont font = Typeface::sans(11, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.88);
    label->setFont(font);
    paint(label, Palette::muted());
    return label;
}

ScrollingStrip* scrollingStrip(const QList<QWidget*>& views) { return new ScrollingStrip(views); }

ScrollingStrip::ScrollingStrip(const QList<QWidget*>& views, QWidget* parent) : QScrollArea(parent) {
    auto* row = new QWidget;
    row->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (QWidget* view : views) {
        layout->addWidget(view);
        // The views are watched as well as the row, because a view that accepts a press, as a
        // button does, keeps it from reaching the row.
        view->installEventFilter(this);
    }
    row->installEventFilter(this);
    // A scroll area does not resize its widget by default, so the row gets its full width here and
    // keeps it while the strip is narrower.
    row->resize(row->sizeHint());
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(row);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setFixedHeight(row->sizeHint().height());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Index 0 is the start and 1 the end, as updateEnds() expects. Their parent is the strip, not
    // the viewport, so they stay in place while the row moves beneath them.
    for (bool after : {false, true}) ends_[after ? 1 : 0] = new StripEnd(this, after);
    glide_.setDuration(180);
    glide_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&glide_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { horizontalScrollBar()->setValue(value.toInt()); });
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, &ScrollingStrip::updateEnds);
    updateEnds();
}

int ScrollingStrip::contentWidth() const { return widget() ? widget()->sizeHint().width() : 0; }

bool ScrollingStrip::hasMoreBefore() const { return horizontalScrollBar()->value() > horizontalScrollBar()->minimum(); }

bool ScrollingStrip::hasMoreAfter() const { return horizontalScrollBar()->value() < horizontalScrollBar()->maximum(); }

QSize ScrollingStrip::sizeHint() const { return {contentWidth(), widget() ? widget()->sizeHint().height() : 0}; }

QSize ScrollingStrip::minimumSizeHint() const { return {std::min(minimumWidth, contentWidth()), sizeHint().height()}; }

// page() and reveal() count from the glide's end, so quick presses add up: a second page of 140
// during a glide from 0 to 140 aims for 280, wherever the row is at that moment.
int ScrollingStrip::target() const {
    return glide_.state() == QAbstractAnimation::Running ? glide_.endValue().toInt() : horizontalScrollBar()->value();
}

void ScrollingStrip::glideTo(int value) {
    QScrollBar* bar = horizontalScrollBar();
    value = std::clamp(value, bar->minimum(), bar->maximum());
    // Stopped before the comparison, so that asking for the present position still ends a glide
    // headed elsewhere.
    glide_.stop();
    if (value == bar->value()) return;
    glide_.setStartValue(bar->value());
    glide_.setEndValue(value);
    glide_.start();
}

void ScrollingStrip::reveal(QWidget* view) {
    if (!view || !widget() || !widget()->isAncestorOf(view)) return;
    // Clear of the fade at either end, unless it is the first or last view.
    const QRect r(view->mapTo(widget(), QPoint()), view->size());
    const int from = target(), shown = viewport()->width();
    const int before = r.left() > 0 ? StripEnd::width : 0;
    const int after = r.right() + 1 < widget()->width() ? StripEnd::width : 0;
    // In a row 400 wide with 200 showing from 0, a view spanning 250 to 280 needs 280 + 30 = 310,
    // so the row glides to 110 and leaves 30 for the fade. A view cut off on both sides is brought
    // in by its start; one already clear moves nothing.
    if (r.left() - before < from)
        glideTo(r.left() - before);
    else if (r.right() + 1 + after > from + shown)
        glideTo(r.right() + 1 + after - shown);
}

void ScrollingStrip::page(bool forward) {
    // A width's worth of views, less the fades, so the one under a fade shows whole.
    const int step = std::max(34, viewport()->width() - 2 * StripEnd::width);
    // With 200 showing, a page is 200 - 60 = 140. The floor of 34 takes over below a width of 94,
    // where the subtraction gives less or even a negative step. glideTo() stops a page at the
    // row's ends.
    glideTo(target() + (forward ? step : -step));
}

void ScrollingStrip::wheelEvent(QWheelEvent* event) {
    // Pixel deltas are used as they come; without them a usual wheel notch of 120 becomes 30
    // pixels. The larger axis wins, the vertical one on a tie.
    const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
    const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    glide_.stop();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step);
    event->accept();
}

void ScrollingStrip::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Comes after the base class, which brings the scroll range up to date for the new size.
    updateEnds();
}

void ScrollingStrip::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    updateEnds();
}

void ScrollingStrip::updateEnds() {
    const std::array<bool, 2> more{hasMoreBefore(), hasMoreAfter()};
    for (int i = 0; i < 2; ++i) {
        QWidget* end = ends_[std::size_t(i)];
        if (!end) continue;
        end->setGeometry(i == 0 ? 0 : width() - StripEnd::width, 0, StripEnd::width, height());
        end->setVisible(more[std::size_t(i)]);
        end->raise();
    }
}

bool ScrollingStrip::eventFilter(QObject* watched, QEvent* event) {
    // A drag anywhere on the row scrolls it; once the pointer has moved far
    // enough to be a drag, what the press went to is no longer pressed.
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton) break;
        pressed_ = qobject_cast<QWidget*>(watched);
        // Global, because the view moves with the row: a position local to it would shift with
        // each scroll and upset the distance.
        pressX_ = int(press->globalPosition().x());
        pressValue_ = horizontalScrollBar()->value();
        dragging_ = false;
        // Holds the row still, so that pressValue_ stays the position the drag counts from.
        glide_.stop();
        break;
    }
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        if (!(move->buttons() & Qt::LeftButton) || !pressed_) break;
        const int dx = int(move->globalPosition().x()) - pressX_;
        if (!dragging_ && std::abs(dx) >= QApplication::startDragDistance()) {
            dragging_ = true;
            if (auto* button = qobject_cast<QAbstractButton*>(pressed_.data())) button->setDown(false);
        }
        if (!dragging_) break;
        // Counted from the press, not the last move: pressed at 500 with the row at 40, a pointer
        // at 470 gives -30 and sets 70. Returning true keeps the move from the button, which would
        // otherwise press itself again while the pointer is over it.
        horizontalScrollBar()->setValue(pressValue_ - dx);
        return true;
    }
    case QEvent::MouseButtonRelease:
        pressed_ = nullptr;
        // The release still reaches the button, which is no longer down: no click.
        dragging_ = false;
        break;
    default: break;
    }
    // The base class follows the row's size through this same filter, so events not consumed above
    // must reach it.
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace pelmar::EditorLayout
