/*
 * Builds the editor's top bar and refits it to its width. The constructor makes the buttons,
 * pickers and readouts, and group() records the buttons and key-cap widths in one shared order
 * that needed() relies on. On a resize, fit() works out the row's width for the roomier levels
 * from a table of measures, takes the first that fits and has apply() set it, which also moves the
 * thickness and ink controls between the row and a popup. Picks go out as signals, and an ink pick
 * recolours the fold button too.
 */
#include "annotate/EditorToolbar.h"

#include "annotate/EditorLayout.h"
#include "annotate/InkSwatches.h"
#include "annotate/ThicknessPicker.h"
#include "annotate/core/EditorRules.h"
#include "design/GlassStyle.h"
#include "design/IconButton.h"
#include "design/Icons.h"
#include "design/KeycapView.h"
#include "design/TooltipTrigger.h"
#include "design/core/Palette.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

namespace pelmar {

namespace {

struct ToolLook {
    const char* symbol;
    const char* label;
    const char* key;
};

// Per mark kind, in kind order.
constexpr ToolLook toolLooks[] = {
    {"arrow.up.right", "Arrow", "a"},  {"square", "Rectangle", "r"},    {"circle", "Ellipse", "o"},
    {"scribble.variable", "Draw", "d"}, {"textformat", "Text", "t"},     {"drop.fill", "Blur", "b"},
    {"1.circle", "Step counter", "n"},
};
// Checks the count alone. The order has to be kept by hand, since the constructor pairs entry i
// with tools_[i + 1].
static_assert(std::size(toolLooks) == kAllMarkKinds.size());

// The colour readout's chip: a 12-point dot with a faint white rim.
class ColorChip final : public QWidget {
public:
    ColorChip() { setFixedSize(12, 12); }
    QColor color() const { return color_; }
    void setColor(const QColor& color) {
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 255, 255, 51), 1));
        painter.setBrush(color_);
        // Inset by half the pen's width, so that the rim lies wholly inside the widget.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    QColor color_ = Qt::black;
};

// Stands for the thickness and inks while they are folded: the ink as a
// dot and a chevron, on glass while hovered.
class FoldButton final : public QAbstractButton {
public:
    FoldButton() {
        setFixedSize(sizeHint());
        setAccessibleName(QStringLiteral("Width and ink"));
        TooltipTrigger::attach(this, accessibleName());
    }
    QSize sizeHint() const override { return {42, 32}; }
    void setInk(const QColor& ink) {
        ink_ = ink;
        update();
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        GlassLayer layer;
        layer.cornerRadius = 10;
        GlassStyle::apply(&layer, underMouse() || isDown() ? std::optional(GlassState::hover) : std::nullopt);
        layer.paint(painter, rect());
        painter.setPen(QPen(QColor(255, 255, 255, 51), 1));
        painter.setBrush(ink_);
        painter.drawEllipse(QRectF(6, height() / 2.0 - 9, 18, 18));
        Icons::render(painter, QRectF(27, height() / 2.0 - 5, 10, 10), QStringLiteral("chevron.down"),
                      underMouse() ? Palette::ink() : Palette::ink2());
    }

private:
    QColor ink_;
};

// The folded thickness and inks, opened under their button; a click
// elsewhere or Escape closes it. Opaque: without a compositor a
// translucent window shows black.
class FoldPanel final : public QWidget {
public:
    // A window of its own, yet still a child of `owner`, which deletes it. Its layout stays empty
    // until apply() first folds the controls into it.
    explicit FoldPanel(QWidget* owner) : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 10, 12, 10);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::surface100());
        painter.setPen(Palette::hairlineStrong());
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

QHBoxLayout* rowLayout(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Reserves the room of `widest` in the label's font, so that the row does
// not move as the value changes.
void reserveRoom(QLabel* label, const QString& widest) {
    // Reads the font at the time of the call, so it must come after readout(), which sets it. A
    // fraction is rounded up, as cutting it off would leave the text short of room.
    label->setMinimumWidth(int(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(widest))));
}

}  // namespace

struct EditorToolbar::Measures {
    int margin;          // left and right of the row
    int spacing;         // between the row's parts
    int buttonWidth;
    int buttonSpacing;   // within a group of buttons
    int readoutSpacing;
    bool folded;         // the thickness and inks behind one button
};

const EditorToolbar::Measures& EditorToolbar::measures(Level level) {
    static const Measures roomy{int(EditorRules::toolbarLeading), 14, 38, 4, 22, false};
    static const Measures compact{10, 6, 32, 2, 14, false};
    // Differs from compact in the flag alone, so folding saves the controls' width less the 42 of
    // the button that replaces them.
    static const Measures folded{10, 6, 32, 2, 14, true};
    switch (level) {
    case Level::roomy: return roomy;
    case Level::compact: return compact;
    case Level::folded: break;
    }
    return folded;
}

EditorToolbar::EditorToolbar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(int(EditorRules::toolbarHeight));

    copy_ = button(QStringLiteral("doc.on.doc"), QStringLiteral("Copy"), QStringLiteral("c"));
    save_ = button(QStringLiteral("arrow.down.to.line"), QStringLiteral("Save"), QStringLiteral("s"));
    undo_ = button(QStringLiteral("arrow.uturn.backward"), QStringLiteral("Undo"), QStringLiteral("z"),
                   Qt::ControlModifier);
    tools_[0] = button(QStringLiteral("cursorarrow"), QStringLiteral("Select"), QStringLiteral("v"));
    for (std::size_t i = 0; i < kAllMarkKinds.size(); ++i) {
        const ToolLook& look = toolLooks[i];
        tools_[i + 1] = button(QLatin1String(look.symbol), QLatin1String(look.label), QLatin1String(look.key));
    }
    toolButton(Mark::Kind::arrow)->setActive(true);
    crop_ = button(QStringLiteral("crop"), QStringLiteral("Crop"), QStringLiteral("k"));

    thickness_ = new ThicknessPicker([this](double width) { emit widthPicked(width); });
    auto* fold = new FoldButton;
    fold->setInk(InkSwatches::inks().front().color);
    fold_ = fold;
    // Captures the concrete `fold`, because fold_ is a plain QAbstractButton without setInk(). The
    // dot is recoloured before the signal goes out.
    inks_ = new InkSwatches([this, fold](const QColor& ink) {
        fold->setInk(ink);
        emit inkPicked(ink);
    });
    controls_ = new QWidget;
    QHBoxLayout* controlRow = rowLayout(controls_, 8);
    controlRow->addWidget(thickness_, 0, Qt::AlignVCenter);
    controlRow->addWidget(inks_, 0, Qt::AlignVCenter);
    foldPanel_ = new FoldPanel(this);
    connect(fold_, &QAbstractButton::clicked, this, &EditorToolbar::showFoldPanel);

    colorChip_ = new ColorChip;
    colorLabel_ = new QLabel(QStringLiteral("#000000"));
    sizeLabel_ = new QLabel;
    zoomLabel_ = new QLabel(QStringLiteral("100%"));
    auto* colorRow = new QWidget;
    QHBoxLayout* chipRow = rowLayout(colorRow, 6);
    chipRow->addWidget(colorChip_, 0, Qt::AlignVCenter);
    chipRow->addWidget(colorLabel_);
    readouts_ = new QWidget;
    QHBoxLayout* readoutRow = rowLayout(readouts_, 22);
    readoutRow->setAlignment(Qt::AlignTop);
    // The colour readout passes its whole row as the view and the label as the value, which puts
    // the chip beside the number. The other two labels serve as both.
    readoutItems_ = {EditorLayout::readout(colorRow, colorLabel_, QStringLiteral("Tab to copy")),
                     EditorLayout::readout(sizeLabel_, sizeLabel_, QStringLiteral("Image size")),
                     EditorLayout::readout(zoomLabel_, zoomLabel_, QStringLiteral("Zoom"))};
    for (QWidget* item : readoutItems_) readoutRow->addWidget(item);
    reserveRoom(colorLabel_, QStringLiteral("#DDDDDD"));
    reserveRoom(sizeLabel_, QStringLiteral("8888 × 8888"));
    reserveRoom(zoomLabel_, QStringLiteral("1600%"));
    TooltipTrigger::attach(zoomLabel_, QStringLiteral("Pinch or hold Ctrl and scroll to zoom, hold Space "
                                                      "and drag to move, Ctrl+0 to fit"));

    row_ = rowLayout(this, 14);
    // The row sits 2 points below the bar's middle.
    row_->setContentsMargins(int(EditorRules::toolbarLeading), 4, int(EditorRules::toolbarTrailing), 0);
    // The groups must be made in the order they stand: group() fills groups_ and the per-button
    // lists as it goes, and needed() walks them with one running index.
    row_->addWidget(group({copy_, save_, undo_}), 0, Qt::AlignVCenter);
    row_->addWidget(EditorLayout::rule(), 0, Qt::AlignVCenter);
    QList<IconButton*> toolRow(tools_.begin(), tools_.end());
    toolRow.append(crop_);
    row_->addWidget(group(toolRow), 0, Qt::AlignVCenter);
    row_->addWidget(EditorLayout::rule(), 0, Qt::AlignVCenter);
    row_->addWidget(controls_, 0, Qt::AlignVCenter);
    row_->addWidget(fold_, 0, Qt::AlignVCenter);
    row_->addStretch(1);
    row_->addWidget(readouts_, 0, Qt::AlignVCenter);
    // Called directly, because level_ already starts at roomy and fit() skips a level that is in
    // force. It replaces the spacings set above with those of the table.
    apply(Level::roomy);
}

QColor EditorToolbar::chipColor() const { return static_cast<ColorChip*>(colorChip_)->color(); }

void EditorToolbar::setChipColor(const QColor& color) { static_cast<ColorChip*>(colorChip_)->setColor(color); }

IconButton* EditorToolbar::toolButton(std::optional<Mark::Kind> tool) const {
    // Slot 0 is Select, so a kind sits at its numeric value plus one. This needs the kinds
    // numbered from 0 in the order of kAllMarkKinds.
    return tools_[tool ? std::size_t(*tool) + 1 : 0];
}

IconButton* EditorToolbar::button(const QString& symbol, const QString& label, const QString& key,
                                  Qt::KeyboardModifiers modifiers) {
    auto* b = new IconButton(symbol, label, key, 16, QSize(38, 38), modifiers);
    b->setFixedSize(38, 38);
    return b;
}

QWidget* EditorToolbar::group(const QList<IconButton*>& buttons) {
    auto* strip = new QWidget;
    QHBoxLayout* layout = rowLayout(strip, 4);
    // The first call takes slot 0 and a later one slot 1. There is room for two groups: a third
    // would replace the second here, and needed() would no longer count it.
    groups_[groups_[0] ? 1 : 0] = layout;
    for (IconButton* b : buttons) {
        auto* entry = new QWidget;
        auto* column = new QVBoxLayout(entry);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(5);
        column->addWidget(b, 0, Qt::AlignHCenter);
        const QKeySequence shortcut = b->shortcut();
        if (!shortcut.isEmpty()) {
            // Splits the shortcut into key and modifiers: for Ctrl+Z the key alone reads "Z" and
            // is lowered to "z", while Control goes to keyText() separately.
            const QKeyCombination combo = shortcut[0];
            const QString key = QKeySequence(combo.key()).toString().toLower();
            auto* cap = new KeycapView(*IconButton::keyText(key, combo.keyboardModifiers()), KeycapView::Size::small);
            cap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            column->addWidget(cap, 0, Qt::AlignHCenter);
            b->setCaption(cap);
        }
        buttons_.append(b);
        // Added for a button without a cap too, as 0, so that the indices match buttons_ and
        // needed() falls back to the button's width.
        capWidths_.append(b->caption() ? b->caption()->sizeHint().width() : 0);
        layout->addWidget(entry, 0, Qt::AlignTop);
    }
    return strip;
}

void EditorToolbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

// Works from the table and size hints, not from the live layout, so a level can be measured
// without being applied.
int EditorToolbar::needed(Level level) const {
    const Measures& m = measures(level);
    int width = 2 * m.margin, parts = 0;
    const auto part = [&](int w) {
        width += w;
        ++parts;
    };
    qsizetype at = 0;
    for (const QHBoxLayout* group : groups_) {
        int w = m.buttonSpacing * (group->count() - 1);
        // An entry takes the wider of its button and cap. Three compact buttons with caps of 32 or
        // less need 2 × 2 + 3 × 32 = 100; one cap of 40 would add 8.
        for (int i = 0; i < group->count(); ++i, ++at) w += std::max(m.buttonWidth, capWidths_[at]);
        part(w);
        part(1);  // the rule after it
    }
    // One part either way, as the row shows either the controls or the fold button.
    part(m.folded ? fold_->sizeHint().width() : controls_->sizeHint().width());
    int readouts = m.readoutSpacing * (int(readoutItems_.size()) - 1);
    for (const QWidget* item : readoutItems_) readouts += item->sizeHint().width();
    part(readouts);
    // Two groups, two rules, the controls and the readouts make six parts and so five gaps: 70
    // points at the roomy spacing of 14.
    return width + m.spacing * (parts - 1);
}

QSize EditorToolbar::minimumSizeHint() const { return {needed(Level::folded), int(EditorRules::toolbarHeight)}; }

void EditorToolbar::fit() {
    // The fallback is taken without measuring, so a bar narrower than minimumSizeHint() still gets
    // a layout.
    Level level = Level::folded;
    for (Level roomier : {Level::roomy, Level::compact})
        if (needed(roomier) <= width()) {
            level = roomier;
            break;
        }
    if (level != level_) apply(level);
}

void EditorToolbar::apply(Level level) {
    level_ = level;
    const Measures& m = measures(level);
    // The row sits 2 points below the bar's middle.
    row_->setContentsMargins(m.margin, 4, m.margin, 0);
    row_->setSpacing(m.spacing);
    for (QHBoxLayout* group : groups_) group->setSpacing(m.buttonSpacing);
    for (IconButton* b : buttons_) b->setFixedWidth(m.buttonWidth);
    readouts_->layout()->setSpacing(m.readoutSpacing);
    // The parent tells where the controls are now, so they move on crossing into or out of folded,
    // and not between roomy and compact.
    const bool inPanel = controls_->parentWidget() == foldPanel_;
    if (m.folded && !inPanel) {
        foldPanel_->layout()->addWidget(controls_);
    } else if (!m.folded && inPanel) {
        // An open panel would be left empty once its controls go. They return just before the fold
        // button, where they stood: without them it has index 4, and inserting at 4 pushes it to
        // 5.
        foldPanel_->hide();
        row_->insertWidget(row_->indexOf(fold_), controls_, 0, Qt::AlignVCenter);
    }
    // Changing a widget's parent hides it, so the controls must be shown again. In a closed panel
    // they stay out of sight until it opens.
    controls_->show();
    fold_->setVisible(m.folded);
}

void EditorToolbar::showFoldPanel() {
    // The size must be settled first, since the placement below is worked out from it.
    foldPanel_->adjustSize();
    // Under its button, kept on the screen.
    QRect frame(fold_->mapToGlobal(QPoint(0, fold_->height() + 6)), foldPanel_->size());
    if (const QScreen* screen = fold_->screen()) {
        const QRect area = screen->availableGeometry();
        // On a screen spanning 0 to 1919, a panel 400 wide starts at 1520 at most. The inner max()
        // matters when the panel is wider than the screen: std::clamp needs its upper bound no
        // lower than the other, and the panel then lines up with the screen's left edge.
        frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())));
        // Lifts the panel if it would pass the bottom edge, and otherwise leaves it under the
        // button.
        frame.moveTop(std::min(frame.top(), area.bottom() + 1 - frame.height()));
    }
    foldPanel_->move(frame.topLeft());
    foldPanel_->show();
}

void EditorToolbar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    EditorLayout::paintBar(painter, rect(), true);
}

}  // namespace pelmar
