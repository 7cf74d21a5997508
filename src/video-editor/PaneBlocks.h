#pragma once

#include "design/PLabel.h"

#include <QAbstractButton>
#include <QWidget>
#include <functional>

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace pelmar {

class PSlider;

// The small widgets every inspector pane is built from.

// A text in the sans face at a size, weight and colour.
QLabel* paneText(const QString& text, qreal size, QFont::Weight weight, const QColor& color);
// The same style on a label made by the caller (a TabularLabel for numbers).
QLabel* paneText(QLabel* label, qreal size, QFont::Weight weight, const QColor& color);

// The body of a pane: a column with 14 between its children.
class Pane : public QWidget {
    Q_OBJECT
public:
    explicit Pane(QWidget* parent = nullptr);
    QVBoxLayout* column() const { return column_; }
    void add(QWidget* child);

private:
    QVBoxLayout* column_;
};

// A grouped box: 12 inside, 12 between children, on a surface-100 rounded
// rectangle (radius 12) edged with a hairline, or green at 0.4 when highlighted.
class Panel : public QWidget {
    Q_OBJECT
public:
    explicit Panel(bool highlighted, QWidget* parent = nullptr);
    bool isHighlighted() const { return highlighted_; }
    QVBoxLayout* column() const { return column_; }
    void add(QWidget* child);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool highlighted_;
    QVBoxLayout* column_;
};

// A titled line with its control at the right end; the caption, when given,
// sits under the title in muted type.
class Row : public QWidget {
    Q_OBJECT
public:
    Row(const QString& title, const QString& caption, QWidget* control, QWidget* parent = nullptr);
    Row(const QString& title, QWidget* control, QWidget* parent = nullptr) : Row(title, {}, control, parent) {}
    QLabel* titleLabel() const { return title_; }
    QLabel* captionLabel() const { return caption_; }  // nullptr without a caption
    QWidget* control() const { return control_; }

private:
    QLabel* title_;
    QLabel* caption_ = nullptr;
    QWidget* control_;
};

// A titled slider (no step, thumb 14) with its value text at the right. Each
// move the user makes goes to `onChange`; the end of a drag calls `endEdit`,
// which inside the inspector ends the model's edit, so one drag is one undo
// step. Built elsewhere it gets the default, which does nothing.
class SliderRow : public QWidget {
    Q_OBJECT
public:
    SliderRow(const QString& title, double lower, double upper, std::function<void(double)> onChange,
              std::function<void()> endEdit = [] {}, QWidget* parent = nullptr);
    // Shows a stored value (the thumb stops at the track's ends) and its text.
    void show(double value, const QString& text);
    PSlider* slider() const { return slider_; }
    QLabel* readout() const { return readout_; }
    QLabel* titleLabel() const { return title_; }

private:
    QLabel* title_;
    PSlider* slider_;
    QLabel* readout_;
};

// A line of explanation in the caption style, as many lines as it needs.
class Hint : public PLabel {
    Q_OBJECT
public:
    explicit Hint(const QString& text, QWidget* parent = nullptr);
};

// A capsule chip with a text, 30 high: green with dark ink when on, a
// strong hairline edge with ink-2 text when off. Used for the camera
// filters and the export speeds.
class PaneChip : public QAbstractButton {
    Q_OBJECT
public:
    PaneChip(const QString& text, const QString& accessibleName, QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return on_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_ = false;
};

// A grid of `columns` equal columns filled row by row.
QGridLayout* paneGrid(int columns, int spacing);

}  // namespace pelmar
