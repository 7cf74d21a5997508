#pragma once

#include "design/Icons.h"

#include <QWidget>

namespace pelmar {

// Shows one symbol, drawn at paint time so that it is crisp at any scale.
// An unknown symbol name shows nothing but keeps the view's place.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    explicit SymbolView(QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);
    bool hasImage() const { return Icons::has(symbol_); }

    QColor color() const { return color_; }
    void setColor(const QColor& color);

    void setWeight(Icons::Weight weight);
    // Side of the square the symbol is drawn in, centred; 0 fills the view.
    void setSymbolSize(qreal size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QColor color_ = Qt::white;
    Icons::Weight weight_ = Icons::Weight::regular;
    qreal symbolSize_ = 0;
};

}  // namespace pelmar
