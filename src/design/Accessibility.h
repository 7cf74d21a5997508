#pragma once

#include <QString>

class QWidget;

// What the painted controls tell assistive technology beyond a widget's
// accessible name: a value ("On", "40 percent"), the selected trait, being
// hidden, and the increment and decrement of an adjustable control.
namespace pelmar::Accessibility {

void setValue(QWidget* widget, const QString& value);
void setSelected(QWidget* widget, bool selected);
void setHidden(QWidget* widget, bool hidden);
// The widget answers the increase and decrease actions by invoking its
// slots "increment()" and "decrement()".
void setAdjustable(QWidget* widget, bool adjustable);

// The texts as read back through the accessibility interface (tests, and
// any code that wants to know what a screen reader hears).
QString value(QWidget* widget);
bool isSelected(QWidget* widget);

}  // namespace pelmar::Accessibility
