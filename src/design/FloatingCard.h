#pragma once

#include "design/FloatingPanel.h"

#include <QAbstractButton>
#include <QList>
#include <cstddef>

class QHideEvent;
class QKeyEvent;

namespace pelmar {

class ActionTile;
class DragHandle;
class TrafficCloseButton;

// One of a card's action tiles: its symbol, label, key and what it does.
template <class Card>
struct CardAction {
    const char* symbol;
    const char* label;
    const char* key;
    void (Card::*action)();
};

// A card that floats over the desktop until the user is done with it: the
// glass of a card, Escape (without Ctrl, Alt or Meta) closing it, and a
// close that fades it out once and deletes it when hidden. Subclasses add
// what the card shows and what else closing does.
class FloatingCard : public FloatingPanel {
    Q_OBJECT
public:
    // `size` in points; created hidden.
    explicit FloatingCard(QSize size);

    bool isClosed() const { return closed_; }

    // Whether the key was pressed without Ctrl, Alt or Meta.
    static bool isPlainKey(const QKeyEvent* event);

public slots:
    // Once: closing(), then the fade out; the card is deleted once hidden.
    void closeCard();

protected:
    // What the card does as it closes, before it fades out.
    virtual void closing() {}

    // The chrome of a card `width` wide, on its glass: the handle that drags
    // it, centred at the top; the close light at its left; a row of four
    // action tiles `top` down, 10 in from the sides and 4 apart.
    DragHandle* addDragHandle(int width);
    TrafficCloseButton* addCloseButton();
    template <class Card, std::size_t N>
    QList<ActionTile*> addActionRow(Card* card, int width, int top, const CardAction<Card> (&actions)[N]) {
        QList<ActionTile*> tiles;
        for (std::size_t i = 0; i < N; ++i) {
            ActionTile* tile = addActionTile(actions[i].symbol, actions[i].label, actions[i].key, width, top, int(i));
            connect(tileButton(tile), &QAbstractButton::clicked, card, actions[i].action);
            tiles << tile;
        }
        return tiles;
    }

    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ActionTile* addActionTile(const char* symbol, const char* label, const char* key, int width, int top, int index);
    static QAbstractButton* tileButton(ActionTile* tile);

    bool closed_ = false;
};

}  // namespace pelmar
