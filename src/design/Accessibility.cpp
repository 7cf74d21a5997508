/*
 * Keeps accessibility traits as dynamic properties on the widgets and serves them to Qt through a
 * custom interface. The setters go through mark(), which stores the property, drops a plain
 * interface made earlier and announces the change. From then on factory() builds an Interface for
 * that widget, which reads the properties at each query and so holds no copies to keep in step.
 * The two readers at the end ask that same interface, not the properties.
 */
#include "design/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace pelmar::Accessibility {

namespace {

constexpr char valueKey[] = "pelmarAccessibleValue";
constexpr char selectedKey[] = "pelmarAccessibleSelected";
constexpr char hiddenKey[] = "pelmarAccessibleHidden";
constexpr char adjustableKey[] = "pelmarAccessibleAdjustable";

class Interface final : public QAccessibleWidget {
public:
    // The role is chosen once, when the interface is made, while actionNames() looks at the
    // property each time. A widget meant to be a slider therefore needs setAdjustable() before the
    // other setters.
    explicit Interface(QWidget* widget)
        : QAccessibleWidget(widget, widget->property(adjustableKey).toBool() ? QAccessible::Slider
                                                                              : QAccessible::Client) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return widget()->property(valueKey).toString();
        return QAccessibleWidget::text(t);
    }

    // A property that was never set reads as false, so the base class's state stands unless a
    // trait is on.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (widget()->property(selectedKey).toBool())
            s.selected = true;
        if (widget()->property(hiddenKey).toBool())
            s.invisible = true;
        return s;
    }

    QStringList actionNames() const override {
        if (!widget()->property(adjustableKey).toBool())
            return QAccessibleWidget::actionNames();
        return {increaseAction(), decreaseAction()};
    }

    // The slots are found by name at run time, so the widget needs no common base class, but they
    // must be known to Qt's meta-object system.
    void doAction(const QString& name) override {
        if (name == increaseAction())
            QMetaObject::invokeMethod(widget(), "increment");
        else if (name == decreaseAction())
            QMetaObject::invokeMethod(widget(), "decrement");
        else
            QAccessibleWidget::doAction(name);
    }
};

// Returning null leaves the widget to Qt's own interfaces. The test is for a property being
// present, not true: setSelected(widget, false) is enough to get an Interface.
QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (!widget->property(valueKey).isValid() && !widget->property(selectedKey).isValid() &&
        !widget->property(hiddenKey).isValid() && !widget->property(adjustableKey).isValid())
        return nullptr;
    return new Interface(widget);
}

void mark(QWidget* widget, const char* key, const QVariant& value) {
    // A static initialiser runs once, so the factory is installed by the first mark() and not
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    if (widget->property(key) == value)
        return;
    // Must precede the query below, which may build the interface: factory() decides by the
    // properties it finds.
    widget->setProperty(key, value);
    // Qt makes a widget's interface as soon as anything about it changes
    // (its name, during construction) and keeps it: replace a plain one.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    if (face && !dynamic_cast<Interface*>(face))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
    // The event is built only while assistive technology is listening. The value key reports a
    // changed value, the other three a changed state.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(widget, key == valueKey ? QAccessible::ValueChanged : QAccessible::StateChanged);
        QAccessible::updateAccessibility(&event);
    }
}

}  // namespace

void setValue(QWidget* widget, const QString& value) { mark(widget, valueKey, value); }
void setSelected(QWidget* widget, bool selected) { mark(widget, selectedKey, selected); }
void setHidden(QWidget* widget, bool hidden) { mark(widget, hiddenKey, hidden); }
void setAdjustable(QWidget* widget, bool adjustable) { mark(widget, adjustableKey, adjustable); }

// The query creates an interface if the widget has none yet; without one the answer is an empty
// string.
QString value(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Value) : QString();
}

bool isSelected(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face && face->state().selected;
}

}  // namespace pelmar::Accessibility
