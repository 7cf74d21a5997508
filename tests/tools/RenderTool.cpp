// Draws frames and lists automatic zooms of a recording package, for the
// render tests and for looking at the renderer by hand.
//
// usage: pelmar-render zooms PACKAGE
//        pelmar-render frame PACKAGE SECONDS OUT.png [--screen PICTURE] [--camera PICTURE]
//        pelmar-render export PACKAGE OUT [--cancel-at FRACTION]
//        pelmar-render preview-frame PACKAGE OUTPUT_SECONDS OUT.png [--height H]
//        pelmar-render preview-audio PACKAGE OUT.wav
//
// `zooms` prints the zooms generated from the package's cursor samples with
// the editor's options, one line each: "zoom START END LEVEL FX FY".
// `frame` draws the export frame at raw time SECONDS at the project's export
// quality from the given screen (and camera) picture, or without --screen
// from the package's own tracks, and prints "wrote OUT.png". `export`
// renders the package's project into the movie OUT, printing each progress
// value as "progress P", then "wrote OUT"; with --cancel-at it stops once
// the progress reaches FRACTION and prints "cancelled" (exit 2).
// `preview-frame` writes the frame a fresh preview item gives at output
// time OUTPUT_SECONDS, at the item's own size or H lines high;
// `preview-audio` the item's sound from the start to the end as a 48 kHz
// 16-bit stereo WAV; both print "wrote OUT". A failure prints its reason on
// one line and exits 1.
#include "platform/core/Modules.h"
#include "render/core/CoreImageVideoRenderer.h"
#include "render/core/FrameRecipe.h"
#include "render/core/HeldFrames.h"
#include "render/core/OutputSize.h"
#include "render/core/ZoomGeneration.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QStringList>
#include <QtEndian>
#include <cstdio>
#include <stop_token>

namespace {

using namespace pelmar;

int fail(const QString& reason) {
    std::printf("%s\n", qPrintable(reason));
    return 1;
}

int usage() {
    return fail(QStringLiteral("usage: pelmar-render zooms PACKAGE | pelmar-render frame PACKAGE SECONDS OUT.png "
                               "[--screen PICTURE] [--camera PICTURE] | pelmar-render export PACKAGE OUT "
                               "[--cancel-at FRACTION] | pelmar-render preview-frame PACKAGE OUTPUT_SECONDS OUT.png "
                               "[--height H] | pelmar-render preview-audio PACKAGE OUT.wav"));
}

std::expected<QImage, QString> picture(const QString& path) {
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull()) return std::unexpected(path + QStringLiteral(" could not be read: ") + reader.errorString());
    return image;
}

int zooms(const RecordingSession& session) {
    for (const ZoomSegment& zoom :
         ZoomGeneration::segments(session.cursor, session.duration, ZoomGeneration::editorOptions))
        std::printf("zoom %g %g %g %g %g\n", zoom.start, zoom.end, zoom.level, zoom.focusPoint.x(),
                    zoom.focusPoint.y());
    return 0;
}

std::expected<QImage, RenderError> heldFrame(const Footage& footage, double seconds) {
    HeldFrames reader(footage);
    if (auto opened = reader.open(seconds); !opened) return std::unexpected(opened.error());
    return reader.frame(seconds);
}

int frame(const RecordingSession& session, QStringList args) {
    if (args.size() < 2) return usage();
    bool ok = false;
    const double seconds = args.takeFirst().toDouble(&ok);
    if (!ok) return usage();
    const QString out = args.takeFirst();
    QString screenPath, cameraPath;
    while (args.size() >= 2) {
        const QString option = args.takeFirst(), value = args.takeFirst();
        if (option == QLatin1String("--screen")) screenPath = value;
        else if (option == QLatin1String("--camera")) cameraPath = value;
        else return usage();
    }
    if (!args.isEmpty()) return usage();

    const EditorProject project = session.loadProject();
    QImage screen, camera;
    if (screenPath.isEmpty()) {
        // The package's own tracks, held at SECONDS.
        auto media = CoreImageVideoRenderer::loadMedia(session);
        if (!media) return fail(media.error().description());
        auto held = heldFrame((*media)->screen, seconds);
        if (!held) return fail(held.error().description());
        screen = *held;
        if (screen.isNull()) return fail(RenderError::missingFrame().description());
        if ((*media)->camera && project.camera.isVisible && cameraPath.isEmpty()) {
            auto bubble = heldFrame(*(*media)->camera, seconds);
            if (!bubble) return fail(bubble.error().description());
            camera = *bubble;
        }
    } else {
        const std::expected<QImage, QString> read = picture(screenPath);
        if (!read) return fail(read.error());
        screen = *read;
    }
    if (!cameraPath.isEmpty()) {
        const std::expected<QImage, QString> read = picture(cameraPath);
        if (!read) return fail(read.error());
        camera = *read;
    }

    const QSize output = OutputSize::of(project, screen.size());
    std::expected<FrameRecipe::Stage, RenderError> stage = FrameRecipe::makeStage(project, screen.size(), output);
    if (!stage) return fail(stage.error().description());
    const FrameRecipe recipe(project, session, std::move(*stage));
    QImageWriter writer(out, "png");
    if (!writer.write(recipe.image(screen, camera, seconds)))
        return fail(out + QStringLiteral(" could not be written: ") + writer.errorString());
    std::printf("wrote %s\n", qPrintable(out));
    return 0;
}

int exportMovie(QGuiApplication& app, const RecordingSession& session, QStringList args) {
    if (args.isEmpty()) return usage();
    const QString out = args.takeFirst();
    double cancelAt = 2;
    if (args.size() == 2 && args.first() == QLatin1String("--cancel-at")) {
        bool ok = false;
        cancelAt = args.last().toDouble(&ok);
        if (!ok) return usage();
        args.clear();
    }
    if (!args.isEmpty()) return usage();

    CoreImageVideoRenderer renderer;
    std::stop_source stop;
    const auto progress = [&](double value) {
        std::printf("progress %g\n", value);
        if (value >= cancelAt) stop.request_stop();
    };
    int code = 1;
    renderer.render(session.loadProject(), session, out.toStdString(), progress, stop.get_token())
        .then(&app, [&](const CoreImageVideoRenderer::RenderResult& result) {
            if (result) {
                std::printf("wrote %s\n", result->c_str());
                code = 0;
            } else if (const auto* error = std::get_if<RenderError>(&result.error())) {
                std::printf("%s\n", qPrintable(error->description()));
                code = 1;
            } else {
                std::printf("cancelled\n");
                code = 2;
            }
            app.quit();
        });
    app.exec();
    return code;
}

// A preview item of the package, built as the editor builds it.
std::expected<std::shared_ptr<PlayerItem>, RenderError> previewItem(QGuiApplication& app,
                                                                    CoreImageVideoRenderer& renderer,
                                                                    const RecordingSession& session) {
    CoreImageVideoRenderer::PlayerItemResult item = std::unexpected(RenderError::missingFrame());
    renderer.playerItem(session.loadProject(), session)
        .then(&app, [&](CoreImageVideoRenderer::PlayerItemResult result) {
            item = std::move(result);
            app.quit();
        });
    app.exec();
    return item;
}

int previewFrame(QGuiApplication& app, const RecordingSession& session, QStringList args) {
    if (args.size() != 2 && args.size() != 4) return usage();
    bool ok = false;
    const double seconds = args.takeFirst().toDouble(&ok);
    if (!ok) return usage();
    const QString out = args.takeFirst();
    int height = 0;
    if (!args.isEmpty()) {
        if (args.takeFirst() != QLatin1String("--height")) return usage();
        height = args.takeFirst().toInt(&ok);
        if (!ok || height <= 0) return usage();
    }
    CoreImageVideoRenderer renderer;
    auto item = previewItem(app, renderer, session);
    if (!item) return fail(item.error().description());
    auto frame = (*item)->frame(seconds, height);
    if (!frame) return fail(frame.error().description());
    QImageWriter writer(out, "png");
    if (!writer.write(*frame)) return fail(out + QStringLiteral(" could not be written: ") + writer.errorString());
    std::printf("wrote %s\n", qPrintable(out));
    return 0;
}

// The 44-byte header of a 48 kHz 16-bit stereo WAV holding `frames` frames.
QByteArray wavHeader(std::int64_t frames) {
    const auto le32 = [](std::uint32_t v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto le16 = [](std::uint16_t v) {
        QByteArray b(2, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    const PcmSettings& pcm = CoreImageVideoRenderer::pcm();
    const std::uint32_t block = std::uint32_t(pcm.channels * pcm.bitDepth / 8);
    const std::uint32_t bytes = std::uint32_t(frames) * block;
    return "RIFF" + le32(36 + bytes) + "WAVEfmt " + le32(16) + le16(1) + le16(std::uint16_t(pcm.channels)) +
           le32(std::uint32_t(pcm.sampleRate)) + le32(std::uint32_t(pcm.sampleRate) * block) +
           le16(std::uint16_t(block)) + le16(std::uint16_t(pcm.bitDepth)) + "data" + le32(bytes);
}

int previewAudio(QGuiApplication& app, const RecordingSession& session, QStringList args) {
    if (args.size() != 1) return usage();
    const QString out = args.takeFirst();
    CoreImageVideoRenderer renderer;
    auto item = previewItem(app, renderer, session);
    if (!item) return fail(item.error().description());
    QByteArray samples;
    if (auto reader = (*item)->soundReader()) {
        std::vector<std::int16_t> chunk(2 * 4800);
        for (;;) {
            auto got = reader->read(chunk.data(), chunk.size() / 2);
            if (!got) return fail(got.error().description());
            if (*got == 0) break;
            const qsizetype at = samples.size();
            samples.resize(at + qsizetype(*got) * 4);
            qToLittleEndian<std::int16_t>(chunk.data(), qsizetype(*got) * 2, samples.data() + at);
        }
    }
    if (samples.size() > 0x7fff0000) return fail(QStringLiteral("The sound is too long for a WAV file."));
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(wavHeader(samples.size() / 4)) < 0 || file.write(samples) < 0 ||
        !file.commit())
        return fail(out + QStringLiteral(" could not be written: ") + file.errorString());
    std::printf("wrote %s\n", qPrintable(out));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Text needs fonts, so a GUI application, but never a window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The media module is built beside the tests' folder.
    Modules::addFolder(std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()).parent_path());
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2) return usage();
    const QString command = args.takeFirst();
    const QStringList commands{"zooms", "frame", "export", "preview-frame", "preview-audio"};
    if (!commands.contains(command)) return usage();
    const std::expected<RecordingSession, RecordingError> session =
        RecordingSession::load(args.takeFirst().toStdString());
    if (!session) return fail(session.error().description());
    if (command == QLatin1String("zooms")) return args.isEmpty() ? zooms(*session) : usage();
    if (command == QLatin1String("export")) return exportMovie(app, *session, args);
    if (command == QLatin1String("preview-frame")) return previewFrame(app, *session, args);
    if (command == QLatin1String("preview-audio")) return previewAudio(app, *session, args);
    return frame(*session, args);
}
