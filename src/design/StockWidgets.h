#pragma once

#include <QFont>
#include <QPalette>

class QWidget;

// Qt's own menus and dialogs (QMenu, QMessageBox, QFileDialog without the
// platform's dialog, every other QDialog) among pelmar's dark panels: they
// take the design system's dark palette and its typeface. Nothing else
// changes: the application's palette and font stay as they are, and so do
// pelmar's own widgets. Main thread only.
namespace pelmar::StockWidgets {

// The dark palette built from the design's colour tokens.
QPalette palette();
// Figtree at the size of body text in dialogs and menus.
QFont font();

// Whether `widget` is one of Qt's stock menus or dialogs.
bool isStock(const QWidget* widget);

// Gives one stock menu or dialog palette() and font(), each unless the code
// that made it set one of its own; other widgets are left alone.
void dress(QWidget* widget);

// From now on every stock menu and dialog takes palette() and font() as it
// is first shown (the typeface is read then, once it has been registered).
// Once per application; later calls do nothing.
void install();

}  // namespace pelmar::StockWidgets
