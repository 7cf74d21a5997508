#include "app/DmgBackground.h"

#include "design/core/Palette.h"
#include "design/core/Theme.h"
#include "design/core/Typeface.h"
#include "shell/core/PngEncoder.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace pelmar::DmgBackground {

namespace {

constexpr qreal kDmgWidth = 640;
constexpr qreal kDmgHeight = 420;

void drawGrid(QPainter& p) {
    QColor line = Palette::gridLine();
    line.setAlphaF(0.035);  // replaces the token's own alpha
    for (int n = 0; n * 40 <= kDmgWidth; ++n) p.fillRect(QRectF(n * 40.0, 0, 1, kDmgHeight), line);
    for (int n = 0; n * 40 < kDmgHeight; ++n) p.fillRect(QRectF(0, n * 40.0, kDmgWidth, 1), line);
}

// The mark at 30 pt, its local y axis pointing up from the page point (305, 72).
void drawDmgMark(QPainter& p) {
    const auto page = [](qreal x, qreal y) { return QPointF(305 + x, 72 - y); };
    struct Bracket {
        QPointF a, c, b;
        const QColor& color;
    };
    const Bracket brackets[] = {
        {{10.546875, 23.994140625}, {6.005859375, 23.994140625}, {6.005859375, 19.453125}, Theme::markInk()},
        {{19.453125, 23.994140625}, {23.994140625, 23.994140625}, {23.994140625, 19.453125}, Theme::markInk()},
        {{10.546875, 6.005859375}, {6.005859375, 6.005859375}, {6.005859375, 10.546875}, Theme::markInk()},
        {{19.453125, 6.005859375}, {23.994140625, 6.005859375}, {23.994140625, 10.546875}, Theme::accent()},
    };
    for (const Bracket& bracket : brackets) {
        QPainterPath path(page(bracket.a.x(), bracket.a.y()));
        addArcToPoint(path, page(bracket.c.x(), bracket.c.y()), page(bracket.b.x(), bracket.b.y()), 0.87890625);
        path.lineTo(page(bracket.b.x(), bracket.b.y()));
        p.strokePath(path, QPen(bracket.color, 2.98828125, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
}

// One line of runs on a shared baseline, measured before it is drawn: its
// ink is centred on x = 320 (side bearings differ between the first and the
// last letter, so the advance alone leaves it a point off) and its line box
// has its middle at `middle`, whatever typeface the system gives.
struct Run {
    QString text;
    QFont font;
    QColor color;
};

void drawCentred(QPainter& p, const std::vector<Run>& runs, qreal middle) {
    qreal advance = 0, ascent = 0, descent = 0;
    QPainterPath ink;
    std::vector<qreal> starts;
    for (const Run& run : runs) {
        const QFontMetricsF metrics(run.font, p.device());
        starts.push_back(advance);
        ink.addText(QPointF(advance, 0), run.font, run.text);
        advance += metrics.horizontalAdvance(run.text);
        ascent = std::max(ascent, metrics.ascent());
        descent = std::max(descent, metrics.descent());
    }
    const QRectF bounds = ink.boundingRect();
    const qreal left = bounds.isEmpty() ? (kDmgWidth - advance) / 2 : kDmgWidth / 2 - bounds.center().x();
    const qreal baseline = middle - (ascent + descent) / 2 + ascent;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        p.setFont(runs[i].font);
        p.setPen(runs[i].color);
        p.drawText(QPointF(left + starts[i], baseline), runs[i].text);
    }
}

void drawDmg(QPainter& p) {
    p.fillRect(QRectF(0, 0, kDmgWidth, kDmgHeight), Palette::ground());
    drawGrid(p);
    drawDmgMark(p);

    QFont heavy = Typeface::sans(26, QFont::ExtraBold);
    heavy.setLetterSpacing(QFont::AbsoluteSpacing, -0.8);
    drawCentred(p,
                {{QStringLiteral("Drag pelmar into "), heavy, Palette::ink()},
                 {QStringLiteral("Applications."), Typeface::serifItalic(28), Palette::green()}},
                104);
    // The design names the macOS launcher and menu bar; here they are the
    // applications menu and the system tray.
    drawCentred(p,
                {{QStringLiteral("Then open it from your applications menu. It lives in your system tray."),
                  Typeface::sans(13, QFont::Normal), Palette::ink2()}},
                136);

    p.setPen(Qt::NoPen);
    p.setBrush(Palette::surface100());
    p.drawRoundedRect(QRectF(92, 166, 156, 170), 18, 18);
    p.drawRoundedRect(QRectF(392, 166, 156, 170), 18, 18);
    p.setBrush(Qt::NoBrush);

    // Dash lengths count in pen widths: 2 on and 8 off at width 2.5.
    QPen shaft(Palette::green(), 2.5, Qt::CustomDashLine, Qt::RoundCap);
    shaft.setDashPattern({2 / 2.5, 8 / 2.5});
    shaft.setDashOffset(0);
    p.setPen(shaft);
    p.drawLine(QPointF(262, 236), QPointF(372, 236));
    p.setPen(QPen(Palette::green(), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF head[] = {{362, 227}, {372, 236}, {362, 245}};
    p.drawPolyline(head, 3);
}

}  // namespace

QImage image(double scale) {
    const double w = std::round(kDmgWidth * scale), h = std::round(kDmgHeight * scale);
    if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1 || w > 32768 || h > 32768) return {};
    QImage picture(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) return {};
    picture.setDevicePixelRatio(scale);
    {
        // Painted at the image's default 96 dpi, where the typeface's sizes
        // are the design's points; the resolution is set afterwards.
        QPainter painter(&picture);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        drawDmg(painter);
    }
    const int dotsPerMeter = static_cast<int>(std::lround(72.0 * scale / 0.0254));
    picture.setDotsPerMeterX(dotsPerMeter);
    picture.setDotsPerMeterY(dotsPerMeter);
    return picture;
}

std::optional<QByteArray> render(double scale) {
    const QImage picture = image(scale);
    if (picture.isNull()) return std::nullopt;
    return encodePng(picture);
}

bool exportTo(const std::filesystem::path& base) {
    for (const auto& [scale, suffix] : {std::pair{1.0, ".png"}, std::pair{2.0, "@2x.png"}}) {
        const std::optional<QByteArray> png = render(scale);
        if (!png) return false;
        QSaveFile file(QFile::decodeName(QByteArray::fromStdString(base.native() + suffix)));
        if (!file.open(QIODevice::WriteOnly) || file.write(*png) != png->size() || !file.commit()) return false;
    }
    return true;
}

}  // namespace pelmar::DmgBackground
