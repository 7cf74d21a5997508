#pragma once

#include "settings/ShortcutItem.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

namespace pelmar {

class GlowEffect;
class Tween;

// The control that shows and changes one global shortcut. It reads the
// recorder and the shortcut's binding whenever it redraws and shows one of
// three looks: key caps with a clear button beside them, the empty title
// when the shortcut has none, or a blinking "Press keys…" with a green edge
// and glow while the recorder listens for it. A click starts or stops the
// recording; the clear button removes the binding at once.
class ShortcutChip : public QWidget {
    Q_OBJECT
public:
    ShortcutChip(const ShortcutItem& item, const QString& emptyTitle, QWidget* parent = nullptr);

    enum class Look { listening, keyCaps, empty };
    Look look() const;
    const ShortcutItem& item() const { return item_; }
    QString emptyTitle() const { return emptyTitle_; }

    // The parts, for tests and pictures.
    QAbstractButton* mainButton() const;
    QAbstractButton* clearButton() const;

    static constexpr qreal height = 30;
    static constexpr qreal radius = 9;

private:
    void refresh();

    ShortcutItem item_;
    QString emptyTitle_;
    class MainButton* main_;
    class ClearButton* clear_;
};

}  // namespace pelmar
