#include "design/StockWidgets.h"

#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMenu>

namespace pelmar::StockWidgets {

namespace {

// Gives each stock menu and dialog the look as it is first shown, when the
// typeface has long been registered (start-up reads it on a worker).
class Dresser final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        // Qt polishes every new widget in the loop turn after it is made. A
        // stock one made ahead (the tray's menu, at start) is polished when
        // it is shown or measured instead, as Qt does then anyway: dressing
        // reads the typeface, which would hold up that first turn and every
        // bus call waiting for it.
        if (event->type() == QEvent::PolishRequest) return isStock(widget) && !widget->isVisible();
        if (event->type() == QEvent::Polish) dress(widget);
        return false;
    }
};

}  // namespace

QPalette palette() {
    QPalette p;
    const auto set = [&p](QPalette::ColorRole role, const QColor& color, const QColor& disabled) {
        p.setColor(QPalette::Active, role, color);
        p.setColor(QPalette::Inactive, role, color);
        p.setColor(QPalette::Disabled, role, disabled);
    };
    const auto both = [&set](QPalette::ColorRole role, const QColor& color) { set(role, color, color); };
    // Ground and surfaces: windows a step above the fields and lists in them.
    both(QPalette::Window, Palette::surface200());
    both(QPalette::Base, Palette::surface100());
    both(QPalette::AlternateBase, Palette::surface200());
    both(QPalette::Button, Palette::surface300());
    both(QPalette::ToolTipBase, Palette::surface300());
    // The bevels and edges the style draws from; no etched copy of disabled text.
    set(QPalette::Light, QColor(0x3a, 0x3a, 0x3a), Qt::transparent);
    both(QPalette::Midlight, QColor(0x2e, 0x2e, 0x2e));
    both(QPalette::Mid, Palette::surface300());
    both(QPalette::Dark, Palette::ground());
    both(QPalette::Shadow, Qt::black);
    // Inks.
    set(QPalette::WindowText, Palette::ink(), Palette::disabled());
    set(QPalette::Text, Palette::ink(), Palette::disabled());
    set(QPalette::ButtonText, Palette::ink(), Palette::disabled());
    set(QPalette::BrightText, Palette::ink(), Palette::disabled());
    both(QPalette::ToolTipText, Palette::ink());
    both(QPalette::PlaceholderText, Palette::muted());
    // The chosen row and item: the primary buttons' green.
    set(QPalette::Highlight, Palette::button(), Palette::surface300());
    set(QPalette::HighlightedText, Palette::buttonInk(), Palette::disabled());
    both(QPalette::Link, Palette::greenSoft());
    both(QPalette::LinkVisited, Palette::green());
    return p;
}

QFont font() { return Typeface::sans(13, QFont::Normal); }

bool isStock(const QWidget* widget) {
    return widget && (qobject_cast<const QMenu*>(widget) || qobject_cast<const QDialog*>(widget));
}

void dress(QWidget* widget) {
    if (!isStock(widget)) return;
    // What the code asked of a menu or dialog of its own stays.
    if (!widget->testAttribute(Qt::WA_SetPalette)) widget->setPalette(palette());
    if (!widget->testAttribute(Qt::WA_SetFont)) widget->setFont(font());
}

void install() {
    static bool installed = false;
    if (installed || !qApp) return;
    installed = true;
    qApp->installEventFilter(new Dresser(qApp));
}

}  // namespace pelmar::StockWidgets
