#pragma once

#include "annotate/core/Mark.h"

#include <QAbstractButton>
#include <QWidget>
#include <optional>

class QPainter;

namespace pelmar {

// A button of the timeline's toolbar: its symbol at 12 pt, the title in the
// sans face at 12 pt semibold and, when it has one, a key cap of 18 pt,
// 10 pt inside its sides and 28 pt high, on a rounded face that lights up
// under the pointer. Disabled it is drawn at 40 % and takes no clicks.
class TimelineToolButton final : public QAbstractButton {
    Q_OBJECT
public:
    TimelineToolButton(const QString& title, const QString& symbol, const std::optional<QString>& key,
                       QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    const std::optional<QString>& key() const { return key_; }
    bool isHovering() const { return hovering_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString title_;
    QString symbol_;
    std::optional<QString> key_;
    bool hovering_ = false;
};

// The playhead: a 12 x 10 pt knob over a 2-pt line, centred on `x`, from
// `top` down `height` points, in the ink colour with a soft dark shadow.
namespace Playhead {
constexpr double width = 12;
void paint(QPainter& painter, double x, double top, double height);
}  // namespace Playhead

// The popup that asks which kind of mark to insert: "Insert a mark" over one
// icon button per kind, each with its name and key letter as tooltip.
// Choosing a kind reports it and closes the popup; closing it otherwise
// (a click elsewhere, Escape) reports nothing.
class MarkKindPicker final : public QWidget {
    Q_OBJECT
public:
    explicit MarkKindPicker(QWidget* parent = nullptr);

    // Shows the popup beside `anchor` (global coordinates): above it, or
    // below it when there is no room above.
    void popUp(const QRect& anchor);
    QAbstractButton* button(Mark::Kind kind) const;

signals:
    void chosen(Mark::Kind kind);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QAbstractButton*> buttons_;
};

}  // namespace pelmar
