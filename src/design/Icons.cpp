/*
 * Turns a symbol name into SVG text, recolours it by editing the bytes and draws the result with
 * QSvgRenderer. The lookup gives a table row, source supplies that row's file from a cache, and
 * render edits its own copy; image and pixmap wrap render for callers without a painter. The cache
 * is the only changing state shared between calls, and a mutex guards it.
 */
#include "design/Icons.h"

#include "design/core/DesignResources.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <map>
#include <mutex>

namespace pelmar::Icons {

namespace {

// One row of the lookup table. Two symbols can share a file and differ by `filled`: "video" and
// "video.fill" both use video.svg, the first as an outline and the second filled.
struct Entry {
    const char* symbol;
    const char* file;     // under :/pelmar/icons, without ".svg"
    bool filled = false;  // a line icon drawn filled (the transport's ".fill" glyphs)
};

// Sorted by symbol name.
constexpr Entry table[] = {
    {"1.circle", "circle-one"},
    {"arrow.clockwise", "rotate-cw"},
    {"arrow.down.circle", "arrow-down-circle"},
    {"arrow.down.circle.fill", "arrow-down-circle-fill"},
    {"arrow.down.right.and.arrow.up.left", "minimize-2"},
    {"arrow.down.to.line", "arrow-down-to-line"},
    {"arrow.left.and.right", "move-horizontal"},
    {"arrow.triangle.2.circlepath", "refresh-cw"},
    {"arrow.up.and.down.text.horizontal", "scroll-text"},
    {"arrow.up.right", "arrow-up-right"},
    {"arrow.uturn.backward", "undo-2"},
    {"arrow.uturn.forward", "redo-2"},
    {"backward.end", "skip-back"},
    {"backward.fill", "skip-back"},
    {"backward.frame.fill", "step-back", true},
    {"checkmark", "check"},
    {"checkmark.circle.fill", "circle-check"},
    {"chevron.down", "chevron-down"},
    {"circle", "circle"},
    {"circle.grid.2x3.fill", "grip-vertical", true},
    {"crop", "crop"},
    {"cursorarrow", "mouse-pointer-2"},
    {"cursorarrow.click", "mouse-pointer-click"},
    {"display", "monitor"},
    {"doc.on.clipboard", "clipboard-check"},
    {"doc.on.doc", "copy"},
    {"drop.fill", "droplet"},
    {"exclamationmark.triangle", "triangle-alert"},
    {"exclamationmark.circle", "circle-alert"},
    {"folder", "folder"},
    {"forward.end", "skip-forward"},
    {"forward.fill", "skip-forward"},
    {"forward.frame.fill", "step-forward", true},
    {"gearshape", "settings"},
    {"gearshape.fill", "settings"},
    {"highlighter", "highlighter"},
    {"keyboard", "keyboard"},
    {"lineweight", "line-weight"},
    {"mic", "mic"},
    {"mic.slash", "mic-off"},
    {"music.note.list", "list-music"},
    {"pause.fill", "pause", true},
    {"pencil.line", "pencil-line"},
    {"pencil.tip", "pencil"},
    {"pencil.tip.crop.circle", "pen-tool"},
    {"play.fill", "play", true},
    {"plus.magnifyingglass", "zoom-in"},
    {"record.circle", "circle-dot"},
    {"rectangle.dashed", "square-dashed"},
    {"scissors", "scissors"},
    {"rectangle.inset.filled", "square-square"},
    {"scribble.variable", "signature"},
    {"shuffle", "shuffle"},
    {"square", "square"},
    {"square.and.arrow.down", "download"},
    {"square.stack", "square-stack"},
    {"text.viewfinder", "scan-text"},
    {"textformat", "type"},
    {"timer", "timer"},
    {"trash", "trash-2"},
    {"tray.and.arrow.down", "import"},
    {"video", "video"},
    {"video.fill", "video", true},
    {"video.slash", "video-off"},
    {"waveform", "audio-waveform"},
    {"xmark", "x"},
};

// An exact, case-sensitive match by linear scan, so the lookup doesn't depend on the order of the
// rows. The pointer refers to the static table and stays valid, which lets source use it as a
// cache key.
const Entry* find(const QString& symbol) {
    for (const Entry& e : table)
        if (symbol == QLatin1String(e.symbol))
            return &e;
    return nullptr;
}

// The icon's source, read once per file.
QByteArray source(const Entry& entry) {
    static std::mutex mutex;
    // Keyed by table row rather than file name, so symbols that share a file have an entry each.
    static std::map<const Entry*, QByteArray> cache;
    // Held during the file read too, so threads asking for the same row at once cause a single
    // read.
    std::lock_guard lock(mutex);
    auto it = cache.find(&entry);
    if (it == cache.end()) {
        ensureDesignResources();
        QFile file(QStringLiteral(":/pelmar/icons/%1.svg").arg(QLatin1String(entry.file)));
        // A file that fails to open is cached as empty bytes: it isn't tried again, and render
        // then draws nothing.
        QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        it = cache.emplace(&entry, std::move(bytes)).first;
    }
    // Returned by value: the caller can edit its copy while the cached bytes keep their original
    // colours and widths.
    return it->second;
}

// Gives the whole attribute as text, ready to replace the one in the SVG. Regular gives the text
// that is already there, so that replacement changes nothing.
const char* strokeWidth(Weight weight) {
    switch (weight) {
    case Weight::light: return "stroke-width=\"1.5\"";
    case Weight::bold: return "stroke-width=\"2.5\"";
    case Weight::regular: break;
    }
    return "stroke-width=\"2\"";
}

}  // namespace

bool has(const QString& symbol) { return find(symbol) != nullptr; }

QStringList names() {
    QStringList list;
    for (const Entry& e : table)
        list << QLatin1String(e.symbol);
    // Sorted here, so the result doesn't depend on the order of the rows.
    list.sort();
    return list;
}

void render(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color,
            Weight weight) {
    const Entry* entry = find(symbol);
    if (!entry || !rect.isValid())
        return;
    QByteArray svg = source(*entry);
    if (svg.isEmpty())
        return;
    // The line icons stroke in "currentColor" at width 2 on a 24-unit grid.
    if (entry->filled) svg.replace("fill=\"none\"", "fill=\"currentColor\"");
    // Must follow the fill replacement, which can add more "currentColor" for this line to
    // resolve. HexRgb leaves the alpha out, so half-transparent red becomes #ff0000 and its alpha
    // is applied when drawing.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    // The closing quote is part of the match, so a width such as 2.5 is left alone.
    svg.replace("stroke-width=\"2\"", strokeWidth(weight));
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (color.alpha() == 255) {
        renderer.render(&painter, rect);
    } else {
        // Strokes that cross would add up their alpha: draw opaque into a
        // layer at the device's resolution, then lay it down translucent.
        const QTransform& t = painter.worldTransform();
        // Pixels per unit of `rect`: the device's ratio times the larger axis scale, where hypot
        // keeps the lengths right under rotation. A 24-unit rect at ratio 2 with an unscaled
        // painter needs 48 pixels.
        const qreal scale = (painter.device() ? painter.device()->devicePixelRatioF() : 1.0) *
                            std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
        const QSize pixels(static_cast<int>(std::ceil(rect.width() * scale)),
                           static_cast<int>(std::ceil(rect.height() * scale)));
        QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
        // The image is null when a side comes out as 0 pixels or memory can't be had; the symbol
        // is then left out.
        if (!layer.isNull()) {
            layer.fill(Qt::transparent);
            {
                // The inner block ends this painter before the layer is drawn as an image.
                QPainter layerPainter(&layer);
                layerPainter.setRenderHint(QPainter::Antialiasing);
                renderer.render(&layerPainter, QRectF(QPointF(0, 0), QSizeF(pixels)));
            }
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // Multiplied rather than set, to keep the caller's opacity, such as IconButton's
            // crossfade: 0.5 with a colour alpha of 0.5 draws at 0.25.
            painter.setOpacity(painter.opacity() * color.alphaF());
            painter.drawImage(rect, layer);
        }
    }
    painter.restore();
}

QImage image(const QString& symbol, qreal size, const QColor& color, qreal devicePixelRatio,
             Weight weight) {
    // Written as a negated comparison so that NaN is refused as well.
    if (!has(symbol) || !(devicePixelRatio > 0))
        return {};
    const int pixels = static_cast<int>(std::ceil(size * devicePixelRatio));
    if (pixels <= 0)
        return {};
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return {};
    out.fill(Qt::transparent);
    // Set before the painter opens, so drawing is in points: size 16 at ratio 1.5 makes 24 pixels,
    // still addressed as 0 to 16.
    out.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&out);
    render(painter, QRectF(0, 0, size, size), symbol, color, weight);
    return out;
}

QPixmap pixmap(const QString& symbol, qreal size, const QColor& color, qreal devicePixelRatio,
               Weight weight) {
    const QImage img = image(symbol, size, color, devicePixelRatio, weight);
    return img.isNull() ? QPixmap() : QPixmap::fromImage(img);
}

}  // namespace pelmar::Icons
