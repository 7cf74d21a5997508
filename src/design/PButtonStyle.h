#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace pelmar {

// The one button look of the windows (onboarding, settings, the recording
// panels, the video editor): a pill in three kinds and a square icon button.
// A value; PButton draws itself with one. Callers pick kind and size only.
//
//   primary      green pill, dark ink, a green glow and a 1 pt lift on hover
//   ghost        clear pill with a strong hairline edge; hover fills it
//   destructive  the ghost pill with danger-coloured text
//   icon         32 x 32 (28 small) rounded square; `isOn` lights it
struct PButtonStyle {
    enum class Kind { primary, ghost, destructive, icon };

    Kind kind = Kind::primary;
    bool small = false;
    bool isOn = false;  // icon kind only; the pills ignore it

    bool operator==(const PButtonStyle&) const = default;

    // What the button shows in one hover state: a mix of the resting and the
    // hovered look for a hover between 0 and 1.
    struct Look {
        QColor text;
        QColor fill;
        QColor stroke;
        qreal glow = 0;  // strength of the green glow and lift
    };
    Look look(qreal hover) const;

    // Pills: 44 pt high (36 small), 22 pt beside the title (16 small),
    // title in Figtree Bold 15 (13 small). Icons: 32 (28) square.
    qreal height() const;
    qreal padding() const;
    QFont font() const;
    QSizeF sizeFor(const QString& title) const;

    // The glow of a lit primary pill, cast by its capsule.
    static constexpr qreal glowRadius = 14;
    static constexpr qreal glowOffset = 8;
    static constexpr qreal glowOpacity = 0.55;
    static constexpr qreal lift = 1;

    // Paints the body into `rect`: the pill (or icon square) with its title
    // (or `symbol`, a symbol name drawn `symbolSize` points square), scaled to
    // 0.97 about the centre while pressed and at 40 % opacity when disabled.
    // The glow and lift are GlowEffect's, outside the body.
    void paint(QPainter& painter, const QRectF& rect, const QString& title, const QString& symbol,
               qreal symbolSize, qreal hover, bool pressed, bool enabled) const;
};

}  // namespace pelmar
