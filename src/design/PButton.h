#pragma once

#include "design/PButtonStyle.h"

#include <QAbstractButton>

namespace pelmar {

class GlowEffect;
class Tween;

// A button drawn with PButtonStyle: a title for the pill kinds, a symbol for
// the icon kind. Hovering eases in and out over 0.18 s (fill, text, glow and
// lift); pressing scales it to 0.97 at once. A disabled button is drawn at
// 40 % opacity in whatever hover state it has.
//
//     auto* next = new PButton(QStringLiteral("Continue"), {PButtonStyle::Kind::primary});
//     connect(next, &QAbstractButton::clicked, ...);
class PButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PButton(const QString& title, PButtonStyle style = {}, QWidget* parent = nullptr);

    PButtonStyle buttonStyle() const { return style_; }
    void setButtonStyle(PButtonStyle style);

    // The icon kind's image: a symbol name drawn `size` points square; the
    // title then only names the button for accessibility.
    void setSymbol(const QString& symbol, qreal size = 16);
    QString symbol() const { return symbol_; }

    bool isHovering() const { return hovering_; }
    // Sets the hover state as the pointer would (pictures and tests).
    void setHovering(bool hovering, bool animated = true);
    // The current mix of the resting and the hovered look, 0 to 1.
    qreal hoverProgress() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void hoverChanged();

    PButtonStyle style_;
    QString symbol_;
    qreal symbolSize_ = 16;
    bool hovering_ = false;
    Tween* hover_;
    GlowEffect* glow_ = nullptr;
};

}  // namespace pelmar
