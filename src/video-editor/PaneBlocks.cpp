/*
 * Provides the blocks the inspector panes are put together from: styled text, grids, columns,
 * framed panels, rows with a control, slider rows, hints and chips. Pane and Panel stack the
 * children they are given, and the rows lay out one line each. The blocks hold no model: a slider
 * row reports through the functions passed to it, and its owner sets the value and readout with
 * show(). Colours and fonts come from Palette and Typeface.
 */
#include "video-editor/PaneBlocks.h"

#include "design/Accessibility.h"
#include "design/PSlider.h"
#include "design/TabularLabel.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace pelmar {

QLabel* paneText(const QString& text, qreal size, QFont::Weight weight, const QColor& color) {
    return paneText(new QLabel(text), size, weight, color);
}

// Styles a label that already exists and returns it, so a subclass such as TabularLabel can go
// through the same call.
QLabel* paneText(QLabel* label, qreal size, QFont::Weight weight, const QColor& color) {
    label->setFont(Typeface::sans(size, weight));
    QPalette palette = label->palette();
    // QLabel draws its text with the WindowText role.
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

// Equal stretch lets the columns share spare width evenly. The grid has no parent yet, so the
// caller must add it to a layout.
QGridLayout* paneGrid(int columns, int spacing) {
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(spacing);
    for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
    return grid;
}

Pane::Pane(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(14);
    // Keeps the blocks together at the top when the pane is taller than they are.
    column_->setAlignment(Qt::AlignTop);
}

void Pane::add(QWidget* child) { column_->addWidget(child); }

Panel::Panel(bool highlighted, QWidget* parent)
    : QWidget(parent), highlighted_(highlighted), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(12);
}

void Panel::add(QWidget* child) { column_->addWidget(child); }

void Panel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a point so that the 1-pt edge, centred on this box, lies wholly inside the
    // widget. Its radius of 11.5 plus half the pen gives 12, the radius of the fill.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::surface100());
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    QColor edge = Palette::green();
    if (highlighted_)
        edge.setAlphaF(0.4);
    else
        edge = Palette::hairline();
    painter.setPen(QPen(edge, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 11.5, 11.5);
}

Row::Row(const QString& title, const QString& caption, QWidget* control, QWidget* parent)
    : QWidget(parent), control_(control) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = paneText(title, 13, QFont::DemiBold, Palette::ink());
    texts->addWidget(title_);
    // Without a caption no label is made, so the title stands alone and is centred against the
    // control.
    if (!caption.isEmpty()) {
        caption_ = paneText(caption, 12, QFont::Normal, Palette::muted());
        caption_->setWordWrap(true);
        texts->addWidget(caption_);
    }
    // The texts take all the stretch, which pushes the control to the right edge at its own width.
    line->addLayout(texts, 1);
    line->addSpacing(8);
    line->addWidget(control, 0, Qt::AlignVCenter);
}

SliderRow::SliderRow(const QString& title, double lower, double upper, std::function<void(double)> onChange,
                     std::function<void()> endEdit, QWidget* parent)
    : QWidget(parent) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    title_ = paneText(title, 13, QFont::DemiBold, Palette::ink());
    // This width and the readout's are fixed, so sliders in rows of equal width line up and do not
    // shift as the numbers change.
    title_->setFixedWidth(64);
    line->addWidget(title_);
    slider_ = new PSlider(title, lower, upper, std::nullopt, 14);
    line->addWidget(slider_, 1);
    readout_ = paneText(new TabularLabel, 12, QFont::DemiBold, Palette::ink2());
    readout_->setFixedWidth(56);
    readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(readout_);
    connect(slider_, &PSlider::valueChanged, this, [onChange = std::move(onChange)](double v) {
        // Either function may be empty, and calling an empty std::function would throw.
        if (onChange) onChange(v);
    });
    // Only the end of a drag matters: it closes the undo step.
    connect(slider_, &PSlider::editingChanged, this, [endEdit = std::move(endEdit)](bool editing) {
        if (!editing && endEdit) endEdit();
    });
}

// The caller formats the text, so one row type serves seconds and other units alike.
void SliderRow::show(double value, const QString& text) {
    slider_->setValue(value);
    readout_->setText(text);
}

Hint::Hint(const QString& text, QWidget* parent) : PLabel(text, PLabel::Style::caption, parent) {
    setWordWrap(true);
    // Minimum keeps a layout from squeezing the label below its height hint.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

PaneChip::PaneChip(const QString& text, const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent) {
    setText(text);
    setAccessibleName(accessibleName);
    setFont(Typeface::sans(12, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PaneChip::setOn(bool on) {
    if (on_ == on) return;
    on_ = on;
    Accessibility::setSelected(this, on);
    update();
}

// Leaves 8 pt on each side of the text: a label 40 wide asks for 56 by 30.
QSize PaneChip::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 16, 30}; }
// Far narrower than most labels need, so a grid can squeeze chips; paintEvent() then shrinks the
// text.
QSize PaneChip::minimumSizeHint() const { return {20, 30}; }

void PaneChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the height makes the ends full half circles: a chip 30 high has a box of 29 and a
    // radius of 14.5.
    const qreal radius = box.height() / 2;
    if (on_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::green());
    } else {
        painter.setPen(QPen(Palette::hairlineStrong(), 1));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawRoundedRect(box, radius, radius);
    // The label may shrink to 0.8 of its size to fit.
    QFont font = this->font();
    const qreal room = width() - 8;
    const qreal wide = QFontMetricsF(font).horizontalAdvance(text());
    // A label 60 wide with 50 of room is scaled by 0.83, while one 100 wide would need 0.5 and is
    // held at 0.8. The limit also keeps the factor positive when the chip is narrower than 8 and
    // room is negative.
    if (wide > room && wide > 0) font.setPointSizeF(font.pointSizeF() * std::max(0.8, room / wide));
    painter.setFont(font);
    painter.setPen(on_ ? Palette::buttonInk() : Palette::ink2());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace pelmar
