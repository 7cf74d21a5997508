/*
 * Lays out one row of controls made elsewhere and picks how densely to pack them. Each resize runs
 * fit(), which measures the row at up to three densities, rebuilds it when the density changes and
 * then gives the swatch strip the width that remains. Measuring and building share one table of
 * sizes, so a gap added in apply() must also be counted in needed().
 */
#include "annotate/BackdropBar.h"

#include "annotate/EditorLayout.h"
#include "annotate/core/EditorRules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <algorithm>

namespace pelmar {

struct BackdropBar::Measures {
    int margin;      // left and right of the row
    int spacing;     // between the parts after the swatches
    int captionGap;  // between the caption and the swatches
    int slider;      // each slider's width
    bool caption;    // the "Backdrop" caption shows
};

const BackdropBar::Measures& BackdropBar::measures(Level level) {
    static const Measures roomy{20, 20, 12, 110, true};
    static const Measures compact{12, 12, 8, 80, true};
    static const Measures tight{12, 12, 8, 72, false};
    switch (level) {
    case Level::roomy: return roomy;
    case Level::compact: return compact;
    case Level::tight: break;
    }
    return tight;
}

BackdropBar::BackdropBar(const Parts& parts, QWidget* parent) : QWidget(parent), parts_(parts) {
    setFixedHeight(int(EditorRules::backdropBarHeight));
    row_ = new QHBoxLayout(this);
    row_->setSpacing(0);
    // Made here, laid out by apply().
    parts_.caption->setParent(this);
    auto* rule = EditorLayout::rule();
    rule->setParent(this);
    rule->setObjectName(QStringLiteral("rule"));
    apply(Level::roomy);
}

// The four spacings are the ones apply() inserts: before the divider, before each slider group and
// before the stretch. Roomy, margins, spacings and the divider's 1 make 2 * 20 + 4 * 20 + 1 = 121
// points. A group's size hint contains its slider at the current width, so that width is swapped
// for the asked level's; there must be at least one slider.
int BackdropBar::needed(Level level, int strip) const {
    const Measures& m = measures(level);
    int width = 2 * m.margin + strip + 4 * m.spacing + 1 + parts_.ratio->sizeHint().width();
    if (m.caption) width += parts_.caption->sizeHint().width() + m.captionGap;
    // Each group at this level's slider width.
    for (const QWidget* group : {parts_.padding, parts_.corners})
        width += group->sizeHint().width() - parts_.sliders.front()->width() + m.slider;
    return width;
}

QSize BackdropBar::minimumSizeHint() const {
    const int strip = std::min(EditorLayout::ScrollingStrip::minimumWidth, parts_.swatches->contentWidth());
    return {needed(Level::tight, strip), int(EditorRules::backdropBarHeight)};
}

void BackdropBar::fit() {
    // Roomier spacing only while about eight swatches still show.
    const int content = parts_.swatches->contentWidth();
    const int comfortable = std::min(content, 300);
    Level level = Level::tight;
    for (Level roomier : {Level::roomy, Level::compact})
        if (needed(roomier, comfortable) <= width()) {
            level = roomier;
            break;
        }
    if (level != level_) apply(level);
    const int least = std::min(EditorLayout::ScrollingStrip::minimumWidth, content);
    // needed(level, 0) is everything but the strip, so a bar 180 points wider than that offers the
    // strip 180. `least` is itself capped by `content`, which keeps the bounds of std::clamp in
    // order.
    parts_.swatches->setFixedWidth(std::clamp(width() - needed(level, 0), least, content));
}

// Deleting the layout items leaves the widgets alive as children of the bar, so the same ones can
// be added again.
void BackdropBar::apply(Level level) {
    level_ = level;
    const Measures& m = measures(level);
    while (QLayoutItem* item = row_->takeAt(0)) delete item;
    row_->setContentsMargins(m.margin, 0, m.margin, 0);
    parts_.caption->setVisible(m.caption);
    if (m.caption) {
        row_->addWidget(parts_.caption, 0, Qt::AlignVCenter);
        row_->addSpacing(m.captionGap);
    }
    row_->addWidget(parts_.swatches, 0, Qt::AlignVCenter);
    for (QWidget* part : {findChild<QWidget*>(QStringLiteral("rule"), Qt::FindDirectChildrenOnly), parts_.padding,
                          parts_.corners}) {
        row_->addSpacing(m.spacing);
        row_->addWidget(part, 0, Qt::AlignVCenter);
    }
    for (QSlider* slider : parts_.sliders) slider->setFixedWidth(m.slider);
    row_->addSpacing(m.spacing);
    row_->addStretch(1);
    row_->addWidget(parts_.ratio, 0, Qt::AlignVCenter);
}

void BackdropBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

void BackdropBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    EditorLayout::paintBar(painter, rect(), false);
}

}  // namespace pelmar
