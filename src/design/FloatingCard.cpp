/*
 * Handles the closing of a floating card and places its handle, close light and tiles. Escape and
 * the close light both lead to closeCard(), which marks the card closed, runs the subclass's
 * closing() and starts the dismissal. The hide event that follows then schedules the deletion.
 */
#include "design/FloatingCard.h"

#include "design/ActionTile.h"
#include "design/DragHandle.h"
#include "design/TooltipTrigger.h"
#include "design/TrafficCloseButton.h"

#include <QHideEvent>
#include <QKeyEvent>

namespace pelmar {

FloatingCard::FloatingCard(QSize size) : FloatingPanel(size, 18, GlassMaterial::underWindowBackground) {}

// Shift and the keypad flag are let through.
bool FloatingCard::isPlainKey(const QKeyEvent* event) {
    return !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

void FloatingCard::closeCard() {
    if (closed_) return;
    // Set before closing(), so a subclass that calls closeCard() from there returns at once.
    closed_ = true;
    closing();
    dismiss();
}

DragHandle* FloatingCard::addDragHandle(int width) {
    auto* handle = new DragHandle(glass());
    handle->setGeometry((width - 60) / 2, 10, 60, 34);
    TooltipTrigger::attach(handle, QStringLiteral("Drag to move"));
    return handle;
}

TrafficCloseButton* FloatingCard::addCloseButton() {
    auto* close = new TrafficCloseButton(glass());
    close->setAccessibleName(QStringLiteral("Close"));
    // Level with the drag handle's middle.
    close->setGeometry(14, 10 + 17 - 7, 14, 14);
    connect(close, &QAbstractButton::clicked, this, &FloatingCard::closeCard);
    return close;
}

ActionTile* FloatingCard::addActionTile(const char* symbol, const char* label, const char* key, int width, int top,
                                        int index) {
    constexpr int spacing = 4;
    // A width of 332 gives (332 - 20 - 12) / 4 = 75, so the tile at index 2 starts at 10 + 2 * 79
    // = 168.
    const int tileWidth = (width - 20 - 3 * spacing) / 4;
    auto* tile =
        new ActionTile(QString::fromLatin1(symbol), QString::fromLatin1(label), QString::fromLatin1(key), glass());
    tile->setGeometry(10 + index * (tileWidth + spacing), top, tileWidth, 76);
    return tile;
}

// Converted here because the header's template sees ActionTile only as a forward declaration.
QAbstractButton* FloatingCard::tileButton(ActionTile* tile) { return tile; }

void FloatingCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && isPlainKey(event)) {
        closeCard();
        return;
    }
    FloatingPanel::keyPressEvent(event);
}

void FloatingCard::hideEvent(QHideEvent* event) {
    FloatingPanel::hideEvent(event);
    // A card hidden without being closed survives. Deletion is deferred because the card is still
    // inside its own event handler.
    if (closed_) deleteLater();
}

}  // namespace pelmar
