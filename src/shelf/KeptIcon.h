#pragma once

#include "design/Icons.h"

#include <QColor>
#include <QImage>
#include <QString>

namespace pelmar {

// A symbol's picture kept for the size, colour and device pixel ratio it was
// last drawn at: a view painted again, or pictured at the start of every
// spring of the shelf, draws the symbol again only when one of them changed.
class KeptIcon {
public:
    const QImage& image(const QString& symbol, qreal size, const QColor& ink, qreal ratio) {
        if (image_.isNull() || symbol != symbol_ || size != size_ || ink != ink_ || ratio != ratio_) {
            image_ = Icons::image(symbol, size, ink, ratio);
            symbol_ = symbol;
            size_ = size;
            ink_ = ink;
            ratio_ = ratio;
        }
        return image_;
    }

private:
    QString symbol_;
    qreal size_ = 0;
    QColor ink_;
    qreal ratio_ = 0;
    QImage image_;
};

}  // namespace pelmar
