// The pictures a content view is drawn from while the shape springs or the
// view fades.
#include "shelf/ShelfViewParts.h"

#include <algorithm>

namespace pelmar {

namespace {

// The parts of a picture that are not wholly transparent, as rectangles of
// whole tiles, a tile row's runs joined with the same runs below them.
std::vector<QRect> inkedParts(const QImage& picture) {
    constexpr int tile = 16;
    const int w = picture.width(), h = picture.height(), columns = (w + tile - 1) / tile;
    std::vector<QRect> parts, growing, runs;
    std::vector<char> inked(std::size_t(std::max(columns, 0)));
    for (int top = 0; top < h; top += tile) {
        const int rows = std::min(tile, h - top);
        std::fill(inked.begin(), inked.end(), 0);
        for (int y = top; y < top + rows; ++y) {
            const auto* line = reinterpret_cast<const quint32*>(picture.constScanLine(y));
            for (int x = 0; x < w; ++x)
                if (line[x]) inked[std::size_t(x / tile)] = 1;
        }
        runs.clear();
        for (int c = 0; c < columns;) {
            if (!inked[std::size_t(c)]) {
                ++c;
                continue;
            }
            int end = c;
            while (end < columns && inked[std::size_t(end)]) ++end;
            QRect run(c * tile, top, std::min(end * tile, w) - c * tile, rows);
            const auto above = std::ranges::find_if(growing, [&](const QRect& r) {
                return r.left() == run.left() && r.width() == run.width();
            });
            if (above != growing.end()) {
                run.setTop(above->top());
                growing.erase(above);
            }
            runs.push_back(run);
            c = end;
        }
        parts.insert(parts.end(), growing.begin(), growing.end());
        growing.swap(runs);
    }
    parts.insert(parts.end(), growing.begin(), growing.end());
    return parts;
}

}  // namespace

void ShelfView::Fade::rest(qreal value) {
    opacity = value;
    picture = QImage();
    overBlack = QImage();
    inked.clear();
    view->setVisible(value > 0);
}

void ShelfView::Fade::take(qreal ratio) {
    picture = QImage(view->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    view->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    inked = inkedParts(picture);
    // A premultiplied pixel over opaque black keeps its colour and turns opaque.
    overBlack = QImage(picture.size(), QImage::Format_RGB32);
    const int w = picture.width();
    for (int y = 0; y < picture.height(); ++y) {
        const auto* in = reinterpret_cast<const quint32*>(picture.constScanLine(y));
        auto* out = reinterpret_cast<quint32*>(overBlack.scanLine(y));
        for (int x = 0; x < w; ++x) out[x] = in[x] | 0xff000000u;
    }
}

void ShelfView::Fade::begin(qreal from, qreal ratio) {
    opacity = from;
    take(ratio);
    view->setVisible(false);
}

}  // namespace pelmar
