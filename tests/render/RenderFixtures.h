// Synthetic pictures, a project with one of everything and the frame
// comparisons shared by the render tests.
#pragma once

#include "annotate/core/Backdrop.h"
#include "render/core/FrameRecipe.h"
#include "render/core/OutputSize.h"

#include <QPainter>
#include <cmath>
#include <string>

namespace pelmar::test {

// A screenshot-like picture with a block of coloured squares for blurs to show on.
inline QImage syntheticScreen(QSize size = {1280, 720}) {
    QImage screen = Backdrop::sampleImage(size);
    QPainter painter(&screen);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            painter.fillRect(QRect(760 + 24 * x, 420 + 24 * y, 24, 24),
                             QColor::fromHsv((x * 37 + y * 53) % 360, 200, 80 + 20 * ((x + y) % 8)));
    return screen;
}

// A camera frame: a wall, a face-coloured disc and a dark shoulder line.
inline QImage syntheticCamera(QSize size = {640, 360}) {
    QImage camera(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&camera);
    QLinearGradient wall(0, 0, size.width(), size.height());
    wall.setColorAt(0, QColor(70, 90, 120));
    wall.setColorAt(1, QColor(30, 40, 60));
    painter.fillRect(camera.rect(), wall);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(224, 172, 138));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(size.width() * 0.45, size.height() * 0.45), size.height() * 0.22,
                        size.height() * 0.28);
    painter.setBrush(QColor(40, 40, 48));
    painter.drawEllipse(QPointF(size.width() * 0.45, size.height() * 1.05), size.height() * 0.45, size.height() * 0.3);
    return camera;
}

inline TimedMark timed(MarkShape shape, double start = 0, double end = 10) {
    TimedMark mark;
    mark.shape = std::move(shape);
    mark.start = start;
    mark.end = end;
    return mark;
}

// "Sage gradient", a zoom from 1 s to 6 s, a blur, one drawn mark of each
// kind, a "Warm" circle camera bubble. Frame time 3 s: fully zoomed, a
// click ring 0.1 s old.
inline EditorProject fullProject() {
    EditorProject p;
    p.zooms = {ZoomSegment{QUuid(), 1, 6, 1.5, {0.45, 0.45}, false, true}};
    p.marks = {
        timed({Mark::Kind::blur, {760, 420}, {1000, 540}, {}, {}, 0, 12}),
        timed({Mark::Kind::arrow, {300, 420}, {460, 330}, {}, {}, 0xE8705A, 6}),
        timed({Mark::Kind::rect, {560, 250}, {420, 150}, {}, {}, 0x5B7BE8, 6}),
        timed({Mark::Kind::ellipse, {600, 300}, {760, 380}, {}, {}, 0x8F6BE8, 6}),
        timed({Mark::Kind::pen, {}, {}, {{200, 500}, {240, 470}, {290, 520}, {340, 480}}, {}, 0x151515, 6}),
        timed({Mark::Kind::text, {480, 460}, {}, {}, QStringLiteral("Click here"), 0x2A2E35, 6}),
        timed({Mark::Kind::counter, {720, 200}, {}, {}, QStringLiteral("2"), 0xE8705A, 6}),
    };
    p.camera.filter = CameraFilter::warm;
    p.camera.shape = CameraBubble::Shape::circle;
    return p;
}

inline RecordingSession fullSession() {
    RecordingSession session;
    session.duration = 10;
    session.screenSize = {1280, 720};
    for (int i = 0; i <= 40; ++i) {
        const double t = i * 0.1;
        session.cursor.append({t, {0.3 + 0.004 * i, 0.35 + 0.002 * i}, std::abs(t - 2.9) < 1e-9, false});
    }
    return session;
}

// The export frame of `project` at quality `quality` and time `t`.
inline QImage exportFrame(EditorProject project, ExportSettings::Quality quality, double t,
                          const RecordingSession& session = fullSession(), const QImage& screen = syntheticScreen(),
                          const QImage& camera = syntheticCamera()) {
    project.exportSettings.quality = quality;
    const QSize output = OutputSize::of(project, screen.size());
    auto stage = FrameRecipe::makeStage(project, screen.size(), output);
    if (!stage) return {};
    return FrameRecipe(project, session, std::move(*stage)).image(screen, camera, t);
}

// Peak signal-to-noise ratio of two pictures of one size over their colour
// and alpha channels, in dB; infinite when they are equal, 0 for different sizes.
inline double psnr(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 0;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    double squares = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            for (int shift : {0, 8, 16, 24}) {
                const int d = int((p[col] >> shift) & 0xff) - int((q[col] >> shift) & 0xff);
                squares += d * d;
            }
    }
    const double mse = squares / (double(x.width()) * x.height() * 4);
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace pelmar::test
