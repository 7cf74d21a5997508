// Annotation drawing on a 3840x2160 screenshot, each side reading and writing
// PNG files, next to ImageMagick convert doing the same work:
//   (a) one mark of every kind,
//   (b) ten pixellated 400x300 areas,
//   (c) the "Ember" backdrop (padding 0.08, corners 0.018, shadow 1).
// Goals: (a) and (b) at most 0.25x convert's time, (c) at most 0.05x, each
// side with the threads it uses by itself; in memory on one core, all marks
// and the ten areas in under 16 ms. (a) and (b) are also timed with both
// sides on one core.
//
//   bench_annotate_draw [our iterations] [convert runs]

#include "AnnotateBench.h"
#include "BenchSupport.h"
#include "annotate/core/Backdrop.h"
#include "annotate/core/Mark.h"
#include "annotate/core/MarkRenderer.h"
#include "shell/core/PngEncoder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace pelmar;

using namespace pelmar::bench;

namespace {

// Two rows of five areas, 700 apart across and 900 down: number 7 starts at x = 200 + 2 * 700 =
// 1600, y = 300 + 900 = 1200. None overlap, and the last ends at 3400,1500, inside the screenshot.
std::vector<QRect> blurAreas() {
    std::vector<QRect> areas;
    for (int i = 0; i < 10; ++i) areas.emplace_back(200 + (i % 5) * 700, 300 + (i / 5) * 900, 400, 300);
    return areas;
}

QString colour(const QColor& c) { return c.name(QColor::HexRgb); }
// Two decimals with a plain point, as convert expects: (12.5, 3) becomes "12.50,3.00". The
// -annotate offsets are made from this too, by turning the comma into a plus.
QString pt(QPointF p) { return QStringLiteral("%1,%2").arg(p.x(), 0, 'f', 2).arg(p.y(), 0, 'f', 2); }

// Round joins and caps, as ours (and without convert's stray miter lines).
const QString kRound = QStringLiteral("stroke-linejoin round stroke-linecap round ");

// The same marks in convert's drawing primitives.
QStringList convertMarks() {
    QStringList args;
    // Convert keeps -fill and -stroke from one operation to the next, so each case that draws sets
    // both itself; otherwise a mark would take the colours of the one before it.
    for (const Mark& m : everyKind()) {
        const QString width = QString::number(m.width);
        switch (m.kind) {
        case Mark::Kind::arrow: {
            const double t = std::atan2(m.to.y() - m.from.y(), m.to.x() - m.from.x());
            const double l = MarkRenderer::arrowHeadLength(m.width), a = MarkRenderer::kArrowHeadAngle;
            // The shaft stops 0.85 of the head's length short of the tip (34 px for a 40 px head),
            // so its round cap stays under the head and does not blunt the point.
            const QPointF end = m.to - QPointF(std::cos(t), std::sin(t)) * (0.85 * l);
            // The angle is added to the arrow's forward direction, so it has to be more than a
            // quarter turn for the two corners to lie behind the tip.
            const QPointF c1 = m.to + QPointF(std::cos(t + a), std::sin(t + a)) * l;
            const QPointF c2 = m.to + QPointF(std::cos(t - a), std::sin(t - a)) * l;
            args << "-fill" << "none" << "-stroke" << colour(m.color) << "-strokewidth" << width << "-draw"
                 << kRound + "line " + pt(m.from) + " " + pt(end) << "-stroke" << "none" << "-fill" << colour(m.color)
                 << "-draw" << "polygon " + pt(m.to) + " " + pt(c1) + " " + pt(c2);
            break;
        }
        case Mark::Kind::rect:
            args << "-fill" << "none" << "-stroke" << colour(m.color) << "-strokewidth" << width << "-draw"
                 << kRound + "rectangle " + pt(m.from) + " " + pt(m.to);
            break;
        case Mark::Kind::ellipse: {
            // A mark may be dragged in any direction, and the primitive wants a centre and
            // positive radii: from 300,200 to 100,100 gives centre 200,150 and radii 100,50.
            const QRectF r = QRectF(m.from, m.to).normalized();
            args << "-fill" << "none" << "-stroke" << colour(m.color) << "-strokewidth" << width << "-draw"
                 << kRound + "ellipse " + pt(r.center()) + " " + pt(QPointF(r.width() / 2, r.height() / 2)) + " 0,360";
            break;
        }
        case Mark::Kind::pen: {
            QString line = kRound + "polyline";
            for (const QPointF& p : m.points) line += " " + pt(p);
            args << "-fill" << "none" << "-stroke" << colour(m.color) << "-strokewidth" << width << "-draw" << line;
            break;
        }
        case Mark::Kind::text:
            // The offset places the start of the baseline, not the top of the letters: a mark at
            // 100,200 gives "+100.00+210.00".
            args << "-stroke" << "none" << "-fill" << colour(m.color) << "-font" << "DejaVu-Sans-Bold"
                 << "-pointsize" << QString::number(MarkRenderer::textSize(m.width)) << "-annotate"
                 << "+" + pt(m.from + QPointF(0, 10)).replace(',', '+') << m.text;
            break;
        case Mark::Kind::blur: {
            const QRect r = QRectF(m.from, m.to).normalized().toRect();
            const QString at = QStringLiteral("+%1+%2").arg(r.x()).arg(r.y());
            // Image 0 is the picture as drawn so far, so marks before this one are pixellated with
            // it. Scaling to an eighth averages blocks of 8x8 pixels, and scaling back by eight
            // repeats each average. The -geometry offset puts the patch back where it was cut.
            args << "(" << "-clone" << "0" << "-crop" << QStringLiteral("%1x%2").arg(r.width()).arg(r.height()) + at
                 << "+repage" << "-scale" << "12.5%" << "-scale" << "800%" << ")" << "-geometry" << at << "-composite";
            break;
        }
        case Mark::Kind::counter: {
            const double r = MarkRenderer::counterRadius(m.width);
            // The circle primitive takes the centre and a point on the rim, hence the point one
            // radius to the right. The label's shift of -7,8 is fixed and does not follow the
            // label's size or length.
            args << "-stroke" << "none" << "-fill" << colour(m.color) << "-draw"
                 << "circle " + pt(m.from) + " " + pt(m.from + QPointF(r, 0)) << "-fill" << "white" << "-font"
                 << "DejaVu-Sans-Bold" << "-pointsize" << QString::number(MarkRenderer::counterLabelSize(m.width))
                 << "-annotate" << "+" + pt(m.from + QPointF(-7, 8)).replace(',', '+') << m.text;
            break;
        }
        }
    }
    return args;
}

QStringList convertBlurs() {
    QStringList args;
    // Each -composite merges the patch into the picture and leaves a single image, so "-clone 0"
    // finds the right one again for the next area.
    for (const QRect& r : blurAreas()) {
        const QString at = QStringLiteral("+%1+%2").arg(r.x()).arg(r.y());
        args << "(" << "-clone" << "0" << "-crop" << QStringLiteral("%1x%2").arg(r.width()).arg(r.height()) + at
             << "+repage" << "-scale" << "12.5%" << "-scale" << "800%" << ")" << "-geometry" << at << "-composite";
    }
    return args;
}

// Our side draws with this, but convertBackdrop takes only the canvas size from it. The radius,
// shadow and colours are written out there and must be changed along with these.
Backdrop ember() {
    Backdrop b;
    b.preset = Backdrop::presetNamed(u"Ember");
    b.padding = 0.08;
    b.cornerRadius = 0.018;
    b.shadow = 1;
    return b;
}

// Rounded mask, shadow 0.32 alpha with sigma 84 offset 68 down, on the gradient
// canvas, written with 8 bits per channel as ours is.
QStringList convertBackdrop() {
    const QSize canvas = ember().canvasSize({kWidth, kHeight});
    // 0.018 * 3840 = 69.12, so 69 px. The shadow's numbers below come from the padding, 0.08 *
    // 3840 = 307.2: sigma 0.55 * 307.2 / 2 = 84, offset 0.22 * 307.2 = 68.
    const QString r = QString::number(int(std::round(0.018 * kWidth)));
    // Only the top left corner is drawn: a black triangle with a white circle over it leaves black
    // just outside the curve. Multiplying the mask by its flipped, then its flopped copy rounds
    // the other three. Each +swap moves the newest layer, shadow or canvas, beneath the picture.
    return {"(", "+clone", "-alpha", "extract", "-draw",
            QStringLiteral("fill black polygon 0,0 0,%1 %1,0 fill white circle %1,%1 %1,0").arg(r),
            "(", "+clone", "-flip", ")", "-compose", "Multiply", "-composite",
            "(", "+clone", "-flop", ")", "-compose", "Multiply", "-composite", ")",
            "-alpha", "off", "-compose", "CopyOpacity", "-composite",
            "(", "+clone", "-background", "black", "-shadow", "32x84+0+68", ")", "+swap",
            "-background", "none", "-compose", "Over", "-layers", "merge", "+repage",
            "(", "-size", QStringLiteral("%1x%2").arg(canvas.width()).arg(canvas.height()),
            "-define", "gradient:angle=335", "gradient:#FF8A3D-#E0455E", ")", "+swap",
            "-gravity", "center", "-compose", "Over", "-composite", "-depth", "8"};
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Our side of one case: read the PNG, draw, encode, write.
double ours(const QString& in, const QString& out, const std::function<QImage(const QImage&)>& draw, int iterations) {
    std::vector<double> times;
    // One round more than asked for, as the first is not counted. The clock covers everything from
    // opening the PNG to the written file.
    for (int i = 0; i <= iterations; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QImage shot(in);
        const std::optional<QByteArray> png = encodePng(draw(shot));
        // Checked after the work, so `draw` is handed a null picture when the read fails. Any
        // failure ends the whole benchmark, so no failed round enters the median.
        if (shot.isNull() || !png || !writeFile(out, *png)) {
            std::fprintf(stderr, "bench_annotate_draw: our side failed\n");
            std::exit(1);
        }
        if (i > 0) times.push_back(double(timer.nsecsElapsed()) / 1e6);  // the first run warms caches
    }
    return median(times);
}

// A ratio under 1 means we are faster: 50 ms against 400 ms gives 0.125. The goal is only printed;
// missing it does not change the exit status. Flushing shows each case as soon as it is done.
void report(const char* what, double mine, double other, double goal) {
    std::printf("%s: pelmar %.0f ms, convert %.0f ms, ratio %.3f (goal <= %.2f)\n", what, mine, other, mine / other, goal);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform plugin when constructed. A
    // value set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // text needs fonts, no window
    // Text that is no number counts as 0 and is raised to 1, so the median has at least one time.
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    const QString tool = imageMagick();
    QTemporaryDir dir;
    if (!dir.isValid() || tool.isEmpty()) {
        std::fprintf(stderr, "bench_annotate_draw: ImageMagick or a temporary folder is missing\n");
        return 1;
    }
    const QImage shot = screenshot();
    const QString in = dir.filePath("shot.png");
    if (!writeFile(in, encodePng(shot).value_or(QByteArray()))) return 1;

    const auto marks = [](const QImage& source) {
        QImage out = source;  // detaches on painting; `source` stays unmarked
        QPainter painter(&out);
        MarkRenderer::render(everyKind(), painter, source);
        return out;
    };
    const auto blurs = [](const QImage& source) {
        QImage out = source;
        QPainter painter(&out);
        // Each area reads from the untouched source, not from `out`, so the order of the areas
        // does not matter.
        for (const QRect& r : blurAreas()) MarkRenderer::pixellate(r, source, painter);
        return out;
    };
    const auto backdrop = [](const QImage& source) { return ember().render(source); };

    std::printf("screenshot %dx%d, PNG read and write on both sides, each side with its own threads\n", kWidth, kHeight);
    report("(a) one mark of every kind", ours(in, dir.filePath("a.png"), marks, iterations),
           convert(tool, in, dir.filePath("a-im.png"), convertMarks(), runs, false), 0.25);
    report("(b) ten 400x300 pixellated areas", ours(in, dir.filePath("b.png"), blurs, iterations),
           convert(tool, in, dir.filePath("b-im.png"), convertBlurs(), runs, false), 0.25);
    // Convert runs once here, whatever the command line asks for.
    report("(c) Ember backdrop", ours(in, dir.filePath("c.png"), backdrop, iterations),
           convert(tool, in, dir.filePath("c-im.png"), convertBackdrop(), 1, false), 0.05);

    // Comes after the threaded cases because nothing here lifts the pinning again: all that
    // follows, the in-memory timing included, stays on this core.
    const int cpu = pinToOneCore();
    std::printf("both sides on core %d, convert single-threaded\n", cpu);
    // These runs write to the same names as before, so the (a) and (b) files left at the end are
    // the one-core ones.
    report("(a) one mark of every kind", ours(in, dir.filePath("a.png"), marks, iterations),
           convert(tool, in, dir.filePath("a-im.png"), convertMarks(), runs, true), 0.25);
    report("(b) ten 400x300 pixellated areas", ours(in, dir.filePath("b.png"), blurs, iterations),
           convert(tool, in, dir.filePath("b-im.png"), convertBlurs(), runs, true), 0.25);

    // Drawing alone, on the decoded screenshot.
    const QImage decoded = QImage(in).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<double> draw, frame;
    for (int i = 0; i <= 20; ++i) {
        // A deep copy made before the clock starts; a shared one would detach at the first stroke
        // and add copying the whole picture to the time.
        QImage target = decoded.copy();
        QElapsedTimer timer;
        timer.start();
        {
            // The inner block ends the painter before the clock is read, so finishing the painting
            // counts too. The areas are pixellated from `decoded`, without the marks just drawn.
            QPainter painter(&target);
            MarkRenderer::render(everyKind(), painter, decoded);
            for (const QRect& r : blurAreas()) MarkRenderer::pixellate(r, decoded, painter);
        }
        if (i > 0) draw.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        const QImage framed = ember().render(decoded);
        if (i > 0 && !framed.isNull()) frame.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("in memory, one core: all marks and ten areas %.2f ms (goal < 16 ms), Ember backdrop %.1f ms\n", median(draw),
                median(frame));
    // The temporary folder goes when main returns, so this is how to look at the pictures of both
    // sides. The named folder must exist, and QFile::copy does not overwrite files already there.
    if (qEnvironmentVariableIsSet("PELMAR_BENCH_KEEP")) {
        for (const char* name : {"a.png", "a-im.png", "b.png", "b-im.png", "c.png", "c-im.png"})
            QFile::copy(dir.filePath(name), qEnvironmentVariable("PELMAR_BENCH_KEEP") + "/" + name);
    }
    return 0;
}
