/*
 * Builds the pane for drawing and editing marks: tool buttons, ink dots and widths on top, and
 * below them a part for the selected mark. Clicks, typing and slider moves go to the model and do
 * not set the pane's own state. sync() then reads the model back into the controls, so undo and
 * edits made elsewhere take the same path. The lower part is built again only when the selected
 * mark, its kind or its fade limit changes; otherwise its widgets stay and just get new values.
 */
#include "design/Accessibility.h"
#include "design/PButton.h"
#include "design/Segmented.h"
#include "design/TooltipTrigger.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "timeline/core/Time.h"
#include "video-editor/InspectorPanes.h"
#include "video-editor/core/InspectorTexts.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// How the editor shows each mark kind: icon, name and key letter.
struct MarkKindLook {
    Mark::Kind kind;
    const char* symbol;
    const char* name;
    const char* letter;
};

// The order matters: the constructor makes one button per entry, and sync() matches tools_[i] with
// entry i. A new kind needs an entry here and another column in the constructor's grid.
constexpr MarkKindLook kMarkKindLooks[] = {
    {Mark::Kind::arrow, "arrow.up.right", "Arrow", "a"},    {Mark::Kind::rect, "square", "Rectangle", "r"},
    {Mark::Kind::ellipse, "circle", "Ellipse", "o"},        {Mark::Kind::pen, "scribble.variable", "Draw", "d"},
    {Mark::Kind::text, "textformat", "Text", "t"},          {Mark::Kind::blur, "drop.fill", "Blur", "b"},
    {Mark::Kind::counter, "1.circle", "Step counter", "n"},
};

// A kind without an entry falls back to the first one, the arrow, so callers always get a valid
// reference.
const MarkKindLook& lookOf(Mark::Kind kind) {
    for (const MarkKindLook& look : kMarkKindLooks)
        if (look.kind == kind) return look;
    return kMarkKindLooks[0];
}

// Takes the bytes from the top down: 0xE8A87C gives red 232, green 168 and blue 124.
QColor inkColor(quint32 hex) { return QColor::fromRgb((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF); }

// Joins the changed property and the mark's id, so the keys for text and the two fades differ from
// each other and from mark to mark.
QString markKey(const char* prefix, const QUuid& id) {
    return QString::fromLatin1(prefix) + id.toString(QUuid::WithoutBraces).toUpper();
}

// One ink: a 22-pt dot inside 3 pt of room, ringed in its own colour when chosen.
class InkDot final : public QAbstractButton {
public:
    explicit InkDot(quint32 hex) : hex_(hex) {
        setAccessibleName(QStringLiteral("Color ") + QString::number(hex, 16).toUpper());
        setFixedSize(28, 28);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }
    // sync() calls this for every dot on each change, so an unchanged state returns early, without
    // a repaint or an accessibility update.
    void setOn(bool on) {
        if (on_ == on) return;
        on_ = on;
        Accessibility::setSelected(this, on);
        update();
    }
    quint32 hex() const { return hex_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(inkColor(hex_));
        painter.drawEllipse(QRectF(3, 3, 22, 22));
        if (on_) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(inkColor(hex_), 2));
            // The 2-pt pen is centred on this circle of radius 13 and covers 12 to 14. It touches
            // the widget's edge and leaves a gap of 1 pt around the dot, whose radius is 11.
            painter.drawEllipse(QRectF(1, 1, 26, 26));
        }
    }

private:
    quint32 hex_;
    bool on_ = false;
};

}  // namespace

// --- Text field ---------------------------------------------------------------------

MarkTextField::MarkTextField(QWidget* parent) : QLineEdit(parent) {
    setPlaceholderText(QStringLiteral("Text"));
    setFont(Typeface::sans(13, QFont::Normal));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // A style sheet of its own: the inspector's sheet would otherwise draw
    // the field with the application's light base, whatever its palette says.
    const auto rgba = [](const QColor& c) {
        // The alpha is written as 0 to 255, like the other channels.
        return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
    };
    setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px; "
                                 "padding: 7px; color: %3; selection-background-color: %4; selection-color: %3; }")
                      .arg(rgba(Palette::ground()), rgba(Palette::hairlineStrong()), rgba(Palette::ink()),
                           rgba(Palette::greenTint())));
    QPalette palette = this->palette();
    // The sheet names no placeholder colour, so that one comes from the palette.
    palette.setColor(QPalette::PlaceholderText, Palette::muted());
    setPalette(palette);
}

// The handled keys do not reach QLineEdit, so Return does not emit returnPressed here.
void MarkTextField::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Every letter is already written; these only end the typing, and
        // Escape must not go on to the window, where it would close the editor.
        clearFocus();
        event->accept();
        return;
    default: QLineEdit::keyPressEvent(event);
    }
}

// --- The pane -----------------------------------------------------------------------

const QList<quint32>& MarksPane::inks() {
    static const QList<quint32> values{0xE8A87C, 0xFF6B6B, 0xF2CC4B, 0x7DB394, 0x6EA8FE, 0xEDEDED};
    return values;
}

MarksPane::MarksPane(VideoEditorModel& model, std::function<void()> endEdit, QWidget* parent)
    : ModelPane(model, std::move(endEdit), parent) {
    auto* drawing = new QWidget;
    auto* column = new QVBoxLayout(drawing);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new PLabel(QStringLiteral("Draw on the video"), PLabel::Style::section));

    QGridLayout* grid = paneGrid(7, 2);
    for (int i = 0; i < int(std::size(kMarkKindLooks)); ++i) {
        const MarkKindLook& look = kMarkKindLooks[i];
        auto* tool = new PButton(QString::fromLatin1(look.name), {PButtonStyle::Kind::icon, false, false});
        tool->setSymbol(QString::fromLatin1(look.symbol), 14);
        tool->setFocusPolicy(Qt::NoFocus);
        TooltipTrigger::attach(tool, QString::fromLatin1(look.name), QString::fromLatin1(look.letter).toUpper());
        connect(tool, &QAbstractButton::clicked, this, [this, kind = look.kind] {
            // A click on the tool already in use turns it off, which gives the overlay back its
            // selecting and dragging.
            model_.setTool(model_.tool() == kind ? std::nullopt : std::optional(kind));
        });
        tools_.append(tool);
        grid->addWidget(tool, 0, i, Qt::AlignCenter);
    }
    column->addLayout(grid);

    auto* inkRow = new QHBoxLayout;
    inkRow->setSpacing(10);
    for (const quint32 hex : inks()) {
        auto* dot = new InkDot(hex);
        connect(dot, &QAbstractButton::clicked, this, [this, hex] { pickInk(hex); });
        swatches_.append(dot);
        inkRow->addWidget(dot);
    }
    inkRow->addStretch(1);
    column->addLayout(inkRow);

    widths_ = new Segmented({QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("L")});
    connect(widths_, &Segmented::activated, this,
            [this](int index) { pickWidth(MarkShape::widths[std::size_t(index)]); });
    column->addWidget(widths_, 0, Qt::AlignLeft);
    column->addWidget(new Hint(QStringLiteral("Drag on the preview to draw. Each mark gets its own bar on the Marks track.")));
    add(drawing);

    // A holder of its own, so that buildSelected() can empty lower_ without touching the drawing
    // controls above.
    auto* lower = new QWidget;
    lower_ = new QVBoxLayout(lower);
    lower_->setContentsMargins(0, 0, 0, 0);
    add(lower);
    // Must stay last: sync() uses the buttons, dots, widths and lower_ made above.
    follow();
}

void MarksPane::pickInk(quint32 hex) {
    model_.setInkHex(hex);
    // Without a selection only the ink for new marks changes. The edit carries no key, unlike
    // typing and slider moves, which send a run of changes.
    if (const auto mark = model_.selectedMark())
        model_.updateMark(mark->id, std::nullopt, [hex](TimedMark& m) { m.shape.colorHex = hex; });
}

void MarksPane::pickWidth(double width) {
    model_.setMarkWidth(width);
    if (const auto mark = model_.selectedMark())
        model_.updateMark(mark->id, std::nullopt, [width](TimedMark& m) { m.shape.width = width; });
}

// Makes the lower part fit the selection: a hint when nothing is selected, or a panel with
// handlers bound to that mark.
void MarksPane::buildSelected() {
    const std::optional<TimedMark> mark = model_.selectedMark();
    std::optional<Shape> shape;
    if (mark)
        shape = Shape{mark->id.toString(), int(mark->shape.kind), InspectorTexts::fadeLimit(mark->start, mark->end)};
    // Typing or fading leaves the shape equal, so the field keeps its focus and a slider its drag.
    // At the first call with no selection both sides are empty, and the check for an existing
    // panel or hint lets the hint be built.
    if (built_ == shape && (panel_ || hint_)) return;
    built_ = shape;
    // takeAt() hands over the item but does not delete its widget, so both are deleted. The
    // QPointers to the old widgets become null with them, which is how text_ is empty for a mark
    // that is not text.
    while (QLayoutItem* item = lower_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!mark) {
        hint_ = new Hint(QStringLiteral("Click a bar on the Marks track to change when it shows and how it fades."));
        lower_->addWidget(hint_);
        return;
    }
    panel_ = new Panel(true);
    auto* header = new QHBoxLayout;
    kindName_ = paneText(QString::fromLatin1(lookOf(mark->shape.kind).name), 13, QFont::Bold, Palette::ink());
    header->addWidget(kindName_);
    header->addStretch(1);
    header->addWidget(paneText(QStringLiteral("Selected"), 12, QFont::Normal, Palette::muted()));
    panel_->column()->addLayout(header);

    // The handlers keep a copy of the id, so they change the mark they were built for whatever is
    // selected later.
    const QUuid id = mark->id;
    if (mark->shape.kind == Mark::Kind::text) {
        text_ = new MarkTextField;
        // textEdited comes from the user's typing and not from setText(), so sync() can fill the
        // field without writing back to the model. The inner function holds a reference to s,
        // valid only while this slot runs.
        connect(text_, &QLineEdit::textEdited, this, [this, id](const QString& s) {
            model_.updateMark(id, markKey("text-", id), [&s](TimedMark& m) { m.shape.text = s; });
        });
        panel_->add(text_);
    }
    starts_ = paneText(QString(), 13, QFont::Normal, Palette::ink2());
    ends_ = paneText(QString(), 13, QFont::Normal, Palette::ink2());
    panel_->add(new Row(QStringLiteral("Starts"), starts_));
    panel_->add(new Row(QStringLiteral("Ends"), ends_));
    const double limit = shape->limit;
    fadeIn_ = sliderRow(QStringLiteral("Fade in"), 0, limit, [this, id](double v) {
        model_.updateMark(id, markKey("fadein-", id), [v](TimedMark& m) { m.fadeIn = v; });
    });
    fadeOut_ = sliderRow(QStringLiteral("Fade out"), 0, limit, [this, id](double v) {
        model_.updateMark(id, markKey("fadeout-", id), [v](TimedMark& m) { m.fadeOut = v; });
    });
    panel_->add(fadeIn_);
    panel_->add(fadeOut_);
    delete_ = new PButton(QStringLiteral("Delete mark"), {PButtonStyle::Kind::destructive, true, false});
    delete_->setFocusPolicy(Qt::NoFocus);
    connect(delete_, &QAbstractButton::clicked, &model_, &VideoEditorModel::deleteSelection);
    panel_->column()->addWidget(delete_, 0, Qt::AlignLeft);
    lower_->addWidget(panel_);
}

void MarksPane::sync() {
    const std::optional<TimedMark> mark = model_.selectedMark();
    for (qsizetype i = 0; i < tools_.size(); ++i) {
        // With no tool set, the empty optional equals no kind and every button is off.
        const bool on = model_.tool() == kMarkKindLooks[i].kind;
        PButtonStyle style = tools_[i]->buttonStyle();
        if (style.isOn != on) {
            style.isOn = on;
            tools_[i]->setButtonStyle(style);
        }
        Accessibility::setSelected(tools_[i], on);
    }
    // A selected mark shows its own ink, and the ink for new marks shows otherwise. If the colour
    // is not among inks(), no dot is ringed.
    const quint32 ink = mark ? mark->shape.colorHex : model_.inkHex();
    for (QAbstractButton* swatch : swatches_) {
        // The cast holds because the constructor puts nothing but InkDot objects into swatches_.
        auto* dot = static_cast<InkDot*>(swatch);
        dot->setOn(dot->hex() == ink);
    }
    const double width = mark ? mark->shape.width : model_.markWidth();
    // Exact comparison works for widths set by pickWidth(), which come from this same array. Any
    // other width gives -1, no segment.
    const auto at = std::find(MarkShape::widths.begin(), MarkShape::widths.end(), width);
    widths_->setSelection(at == MarkShape::widths.end() ? -1 : int(at - MarkShape::widths.begin()));

    // Must run before the lines below, which write to widgets it may have just replaced. With no
    // mark there are none, hence the return.
    buildSelected();
    if (!mark) return;
    // Setting equal text would still move the cursor to the end, so typing in the middle of a word
    // would jump after each letter.
    if (text_ && text_->text() != mark->shape.text) text_->setText(mark->shape.text);
    starts_->setText(Time::clock(mark->start));
    ends_->setText(Time::clock(mark->end));
    fadeIn_->show(mark->fadeIn, InspectorTexts::seconds(mark->fadeIn));
    fadeOut_->show(mark->fadeOut, InspectorTexts::seconds(mark->fadeOut));
}

}  // namespace pelmar
