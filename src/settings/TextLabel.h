#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace pelmar {

// A plain-text label in one font and colour, wrapping at word breaks when
// `wraps` (never cut): the text of the settings panes and onboarding pages.
QLabel* makeTextLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent, bool wraps = false);

}  // namespace pelmar
