#include "annotate/EditorToolbar.h"

#include "annotate/EditorLayout.h"
#include "annotate/InkSwatches.h"
#include "annotate/ThicknessPicker.h"
#include "annotate/core/EditorRules.h"
#include "design/IconButton.h"
#include "design/KeycapView.h"
#include "design/TooltipTrigger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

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
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    QColor color_ = Qt::black;
};

QHBoxLayout* rowLayout(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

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
    inks_ = new InkSwatches([this](const QColor& ink) { emit inkPicked(ink); });
    auto* controls = new QWidget;
    QHBoxLayout* controlRow = rowLayout(controls, 8);
    controlRow->addWidget(thickness_, 0, Qt::AlignVCenter);
    controlRow->addWidget(inks_, 0, Qt::AlignVCenter);

    colorChip_ = new ColorChip;
    colorLabel_ = new QLabel(QStringLiteral("#000000"));
    sizeLabel_ = new QLabel;
    zoomLabel_ = new QLabel(QStringLiteral("100%"));
    auto* colorRow = new QWidget;
    QHBoxLayout* chipRow = rowLayout(colorRow, 6);
    chipRow->addWidget(colorChip_, 0, Qt::AlignVCenter);
    chipRow->addWidget(colorLabel_);
    readouts_ = new QWidget;
    // The row may squeeze the readouts; fitReadouts() hides them instead.
    readouts_->setMinimumWidth(1);
    QHBoxLayout* readoutRow = rowLayout(readouts_, 22);
    readoutRow->setAlignment(Qt::AlignTop);
    readoutItems_ = {EditorLayout::readout(colorRow, colorLabel_, QStringLiteral("Tab to copy")),
                     EditorLayout::readout(sizeLabel_, sizeLabel_, QStringLiteral("Image size")),
                     EditorLayout::readout(zoomLabel_, zoomLabel_, QStringLiteral("Zoom"))};
    for (QWidget* item : readoutItems_) readoutRow->addWidget(item);
    TooltipTrigger::attach(zoomLabel_, QStringLiteral("Pinch or hold Ctrl and scroll to zoom, hold Space "
                                                      "and drag to move, Ctrl+0 to fit"));

    row_ = rowLayout(this, 14);
    // The row sits 2 points below the bar's middle.
    row_->setContentsMargins(int(EditorRules::toolbarLeading), 4, int(EditorRules::toolbarTrailing), 0);
    row_->addWidget(group({copy_, save_, undo_}), 0, Qt::AlignVCenter);
    row_->addWidget(EditorLayout::rule(), 0, Qt::AlignVCenter);
    QList<IconButton*> toolRow(tools_.begin(), tools_.end());
    toolRow.append(crop_);
    row_->addWidget(group(toolRow), 0, Qt::AlignVCenter);
    row_->addWidget(EditorLayout::rule(), 0, Qt::AlignVCenter);
    row_->addWidget(controls, 0, Qt::AlignVCenter);
    row_->addStretch(1);
    row_->addWidget(readouts_, 0, Qt::AlignVCenter);
}

QColor EditorToolbar::chipColor() const { return static_cast<ColorChip*>(colorChip_)->color(); }

void EditorToolbar::setChipColor(const QColor& color) { static_cast<ColorChip*>(colorChip_)->setColor(color); }

IconButton* EditorToolbar::toolButton(std::optional<Mark::Kind> tool) const {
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
    for (IconButton* b : buttons) {
        auto* entry = new QWidget;
        auto* column = new QVBoxLayout(entry);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(5);
        column->addWidget(b, 0, Qt::AlignHCenter);
        const QKeySequence shortcut = b->shortcut();
        if (!shortcut.isEmpty()) {
            const QKeyCombination combo = shortcut[0];
            const QString key = QKeySequence(combo.key()).toString().toLower();
            auto* cap = new KeycapView(*IconButton::keyText(key, combo.keyboardModifiers()), KeycapView::Size::small);
            cap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            column->addWidget(cap, 0, Qt::AlignHCenter);
            b->setCaption(cap);
        }
        layout->addWidget(entry, 0, Qt::AlignTop);
    }
    return strip;
}

void EditorToolbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitReadouts();
}

void EditorToolbar::fitReadouts() {
    // The buttons and controls keep their room; the readouts take what is
    // left, the colour first, then the zoom, then the image size.
    int used = row_->contentsMargins().left() + row_->contentsMargins().right();
    for (int i = 0; i < row_->count(); ++i) {
        QWidget* w = row_->itemAt(i)->widget();
        if (w && w != readouts_) used += w->sizeHint().width() + row_->spacing();
    }
    int room = width() - used - row_->spacing();  // the gap before the readouts
    const int gap = static_cast<QHBoxLayout*>(readouts_->layout())->spacing();
    bool fits = true;
    for (int i : {0, 2, 1}) {
        const int needed = readoutItems_[std::size_t(i)]->sizeHint().width();
        fits = fits && needed <= room;
        readoutItems_[std::size_t(i)]->setVisible(fits);
        room -= needed + gap;
    }
}

void EditorToolbar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    EditorLayout::paintBar(painter, rect(), true);
}

}  // namespace pelmar
