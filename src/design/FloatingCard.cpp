#include "design/FloatingCard.h"

#include <QHideEvent>
#include <QKeyEvent>

namespace pelmar {

FloatingCard::FloatingCard(QSize size) : FloatingPanel(size, 18, GlassMaterial::underWindowBackground) {}

bool FloatingCard::isPlainKey(const QKeyEvent* event) {
    return !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

void FloatingCard::closeCard() {
    if (closed_) return;
    closed_ = true;
    closing();
    dismiss();
}

void FloatingCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && isPlainKey(event)) {
        closeCard();
        return;
    }
    FloatingPanel::keyPressEvent(event);
}

void FloatingCard::hideEvent(QHideEvent* event) {
    FloatingPanel::hideEvent(event);
    if (closed_) deleteLater();
}

}  // namespace pelmar
