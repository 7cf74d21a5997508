#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

// The program's symbol images, looked up by the system symbol names the
// interface uses ("doc.on.doc", "xmark", "square.and.arrow.down", ...) and
// drawn from bundled line icons in one colour. A name without an icon gives
// an empty image, and callers carry on without one.
namespace pelmar::Icons {

// Stroke weight, as a symbol configuration asks for it.
enum class Weight { light, regular, bold };

bool has(const QString& symbol);

// Every symbol name with an icon, sorted.
QStringList names();

// Draws the symbol into `rect` in `color` (its alpha included). Draws nothing
// for an unknown name.
void render(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color,
            Weight weight = Weight::regular);

// The symbol as a `size` x `size` point image at `devicePixelRatio`; null for
// an unknown name or a size that makes no pixels.
QImage image(const QString& symbol, qreal size, const QColor& color, qreal devicePixelRatio = 1.0,
             Weight weight = Weight::regular);

// The same as a pixmap (needs the GUI application).
QPixmap pixmap(const QString& symbol, qreal size, const QColor& color,
               qreal devicePixelRatio = 1.0, Weight weight = Weight::regular);

}  // namespace pelmar::Icons
