#pragma once

#include <QStringList>
#include <QWidget>

namespace pelmar {

// A line that pairs key caps with what they do: the caps (KeyComboView) and,
// 10 pt after them, the label in Figtree Regular 14 and ink.
class ShortcutLine : public QWidget {
    Q_OBJECT
public:
    ShortcutLine(const QStringList& glyphs, const QString& label, QWidget* parent = nullptr);
};

}  // namespace pelmar
