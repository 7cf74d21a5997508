#pragma once

#include <QStringList>
#include <QWidget>

namespace pelmar {

// One keyboard key drawn as a raised cap: the glyph in Figtree SemiBold at
// half the cap's size, 6 pt beside it, on a dark rounded face (radius 6) with
// a strong hairline edge and a black 2 pt lip along its bottom. At least
// `size` square: one character gives a square cap, a word a wider one.
//
//     new Keycap(QStringLiteral("Ctrl"), 24);
class Keycap : public QWidget {
    Q_OBJECT
public:
    Keycap(const QString& glyph, qreal size, QWidget* parent = nullptr);

    QString glyph() const { return glyph_; }
    qreal capSize() const { return size_; }

    // The cap's size for a glyph, and its drawing into `rect`.
    static QSizeF sizeFor(const QString& glyph, qreal size);
    static void paint(QPainter& painter, const QRectF& rect, const QString& glyph, qreal size);
    static QFont font(qreal size);
    static constexpr qreal lipHeight = 2;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString glyph_;
    qreal size_;
};

// A row of 24 pt key caps for one key combination, 4 pt apart, in the order
// given: {"Ctrl", "Shift", "8"} for the shortcut Ctrl+Shift+8. It never
// splits or reorders; an empty list draws nothing.
class KeyComboView : public QWidget {
    Q_OBJECT
public:
    explicit KeyComboView(const QStringList& glyphs = {}, QWidget* parent = nullptr);

    QStringList glyphs() const { return glyphs_; }
    void setGlyphs(const QStringList& glyphs);

    // Each cap's rectangle, in order.
    QList<QRectF> capRects() const;

    static constexpr qreal capSize = 24;
    static constexpr qreal spacing = 4;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList glyphs_;
};

}  // namespace pelmar
