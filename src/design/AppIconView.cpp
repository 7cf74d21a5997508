/*
 * Draws the application icon as a square centred in the widget. The static paint() does the work
 * for any painter, taking its image from a cache shared by all calls, and paintEvent() only
 * supplies the square.
 */
#include "design/AppIconView.h"

#include "design/Accessibility.h"
#include "design/core/Theme.h"

#include <QPainter>
#include <cmath>
#include <map>

namespace pelmar {

AppIconView::AppIconView(qreal size, QWidget* parent) : QWidget(parent), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    Accessibility::setHidden(this, true);
}

void AppIconView::paint(QPainter& painter, const QRectF& rect) {
    // Drawn at twice the size, and kept per size: the footer redraws often.
    const int pixels = int(std::ceil(rect.width() * 2));
    // Keyed by pixel width, so a 22.3 wide rectangle uses the entry for 45. A null image is kept
    // as well and not requested again. There is no lock: calls must stay on one thread.
    static std::map<int, QImage> cache;
    auto it = cache.find(pixels);
    if (it == cache.end())
        it = cache.emplace(pixels, Theme::iconImage(pixels)).first;
    const QImage& cached = it->second;
    if (cached.isNull())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect, cached);
    painter.restore();
}

QSize AppIconView::sizeHint() const { return QSizeF(size_, size_).toSize(); }

void AppIconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF((width() - size_) / 2, (height() - size_) / 2, size_, size_));
}

}  // namespace pelmar
