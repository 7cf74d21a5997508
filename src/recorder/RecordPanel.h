#pragma once

#include "design/FloatingPanel.h"
#include "design/Icons.h"
#include "design/PanelPositions.h"
#include "platform/Screens.h"

#include <QAbstractButton>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QVariantAnimation;

namespace pelmar {

// The base of the recording's panels (set-up pill, countdown, recording
// bar): a floating panel whose size is its content's, re-fitted about its
// horizontal centre and lower edge whenever the content asks for a new size
// or the screens change; optionally draggable, remembering where it was left
// per screen; Escape calls onCancel. Level 1001, above the picker and the
// countdown. Main thread.
class RecordPanel : public FloatingPanel {
    Q_OBJECT
public:
    // Takes `content` as the panel's only child; its size hint is the panel's size.
    explicit RecordPanel(QWidget* content);
    ~RecordPanel() override;

    QWidget* content() const { return content_; }

    std::function<void()> onCancel;
    // Kept inside the screens' whole frames rather than their work areas.
    bool coversWholeScreen = false;

    // Draggable by the background, its place remembered under this name.
    void setPositions(std::optional<PanelPositions> positions);
    const std::optional<PanelPositions>& positions() const { return positions_; }

    // The remembered spot on `screen`, else the bottom centre of its work area.
    void place(const ScreenInfo& screen);
    // Resizes to the content and keeps the panel on a screen.
    void fit();

    // The screen the panel is on, by overlap.
    std::optional<ScreenInfo> screen() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateMask();

    QWidget* content_;
    std::optional<PanelPositions> positions_;
    std::optional<QPoint> originAtMouseDown_;
    std::optional<QPoint> grabOffset_;
    std::unique_ptr<QObject> screenWatch_;
};

// Takes the keyboard when shown, so Escape reaches it (the pill, the
// countdown): panels otherwise never take focus.
void takeKeyboard(QWidget* panel);

// The glass shape of the recording's panels: a rounded glass surface with a
// soft shadow (black 45 %, radius 20, 10 pt down), its content laid out
// inside with `padding`.
class RecordSurface : public QWidget {
    Q_OBJECT
public:
    RecordSurface(qreal radius, QWidget* parent = nullptr);
    qreal radius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
};

// The content of the pill and the bar: lays out glass surfaces and paints
// their shadows around them.
class RecordContent : public QWidget {
    Q_OBJECT
public:
    explicit RecordContent(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The look of a tool button of the pill and the bar: a 10 pt rounded
// square, at least 36 × 36, its symbol in ink when on or hovered (else ink2)
// or in `tint`; a faint fill and a strong hairline when on, the hairline
// fill while hovered; it shrinks to 0.95 while pressed.
class RecordToolButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecordToolButton(QWidget* parent = nullptr);

    bool isOn() const { return isOn_; }
    void setOn(bool on);
    std::optional<QColor> tint() const { return tint_; }
    void setTint(std::optional<QColor> tint);
    // The colour the label is drawn in now.
    QColor labelColor() const;

    // What the button shows: symbols and texts laid out in a row by a
    // layout on the button; its children take this colour on each change.
    std::function<void(const QColor&)> onColor;

    bool isHovering() const { return hover_ > 0.5; }
    void setHovering(bool hovering, bool animated = true);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void restyle();

    bool isOn_ = false;
    std::optional<QColor> tint_;
    qreal hover_ = 0;
    QVariantAnimation* hoverAnimation_;
};

// The drag grip: six dots in a 22 × 36 frame. Dragging it moves the panel
// like its background does.
class RecordGrip : public QWidget {
    Q_OBJECT
public:
    explicit RecordGrip(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {22, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The thin vertical divider of the pill and the bar: 1 × 22, 4 pt each side.
QWidget* recordSeparator(QWidget* parent);

class SymbolView;

// A round mark: the warning and live dots, the bar's recording dot.
class RecordDot final : public QWidget {
    Q_OBJECT
public:
    RecordDot(const QColor& color, int side, QWidget* parent);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

// A symbol of the pill and the bar, `size` points, passing clicks through.
SymbolView* recordSymbol(const QString& name, qreal size, QWidget* parent,
                         Icons::Weight weight = Icons::Weight::regular);
// A text of the pill and the bar, passing clicks through.
QLabel* recordText(const QString& text, const QFont& font, const QColor& color, QWidget* parent);
// The same style on a label made by the caller (a TabularLabel for numbers).
QLabel* recordText(QLabel* label, const QFont& font, const QColor& color);
void setTextColor(QLabel* label, const QColor& color);

}  // namespace pelmar
