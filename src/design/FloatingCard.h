#pragma once

#include "design/FloatingPanel.h"

class QHideEvent;
class QKeyEvent;

namespace pelmar {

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

    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool closed_ = false;
};

}  // namespace pelmar
