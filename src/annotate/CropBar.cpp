/*
 * Builds a small bar with a hint and two buttons, and passes their clicks to the two callbacks
 * given at construction. It keeps no crop state and does not close itself; whoever owns it does
 * that in answer to the callbacks.
 */
#include "annotate/CropBar.h"

#include "design/IconButton.h"
#include "design/TooltipTrigger.h"
#include "design/core/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace pelmar {

namespace {

IconButton* barButton(const QString& symbol, const QString& label, const QString& tooltip) {
    auto* button = new IconButton(symbol, label, QString(), 14, QSize(34, 34));
    button->setFixedSize(34, 34);
    TooltipTrigger::attach(button, tooltip);
    return button;
}

}  // namespace

CropBar::CropBar(std::function<void()> apply, std::function<void()> cancel, QWidget* parent)
    : GlassView(14, GlassMaterial::underWindowBackground, parent),
      onApply_(std::move(apply)),
      onCancel_(std::move(cancel)) {
    auto* hint = new QLabel(QStringLiteral("Drag the edges or the zone"));
    hint->setFont(Theme::Font::body.font());
    // palette() gives a read-only reference, so a copy is changed and set back; only the text
    // colour differs.
    QPalette palette = hint->palette();
    palette.setColor(QPalette::WindowText, Theme::Ink::secondary());
    hint->setPalette(palette);

    cancel_ = barButton(QStringLiteral("xmark"), QStringLiteral("Cancel"), QStringLiteral("Cancel  Esc"));
    crop_ = barButton(QStringLiteral("checkmark"), QStringLiteral("Crop"), QStringLiteral("Crop  Return"));
    crop_->setActive(true);
    connect(cancel_, &IconButton::clicked, this, [this] {
        // Calling an empty std::function throws, hence the check.
        if (onCancel_) onCancel_();
    });
    connect(crop_, &IconButton::clicked, this, [this] {
        if (onApply_) onApply_();
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(8);
    row->addWidget(hint, 0, Qt::AlignVCenter);
    row->addWidget(cancel_, 0, Qt::AlignVCenter);
    row->addWidget(crop_, 0, Qt::AlignVCenter);
}

// QWidget ignores mouse events by default, and they then travel to the parent. Accepting them here
// keeps a press between the buttons from starting a drag on the widget below.
void CropBar::mousePressEvent(QMouseEvent* event) { event->accept(); }
void CropBar::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void CropBar::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void CropBar::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

}  // namespace pelmar
