#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <algorithm>
#include <cmath>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace pelmar {

// Where a movie clip's bytes come from: the bytes themselves (a Qt resource
// read into memory: FFmpeg cannot open ":/" paths), or, when `fd` is not
// negative, an open regular file the caller has checked. The reader keeps
// its own duplicate of the descriptor, so the caller may close its own.
struct ClipSource {
    QByteArray bytes;
    int fd = -1;
};

// The size of the decoded pictures: scaled down, never up, so that they fit
// into `box`, or with `fill` so that they just cover it (the view crops).
// An empty box keeps the clip's own display size.
struct ClipScale {
    QSize box;
    bool fill = false;

    // The picture size for a clip of display size `clip` (inline: the movie
    // module uses it too).
    QSize sizeFor(QSize clip) const {
        if (box.isEmpty() || clip.isEmpty()) return clip;
        const double across = double(box.width()) / clip.width();
        const double down = double(box.height()) / clip.height();
        const double factor = fill ? std::max(across, down) : std::min(across, down);
        if (factor >= 1) return clip;
        // Rounded up when covering, so the box is always covered.
        const auto side = [&](int length) {
            const double scaled = length * factor;
            return std::max(1, int(fill ? std::ceil(scaled - 1e-9) : std::lround(scaled)));
        };
        return QSize(side(clip.width()), side(clip.height()));
    }
};

// One decoded picture, upright and in display proportions, with its time in
// seconds from the start of the clip.
struct ClipFrame {
    QImage image;
    double seconds = 0;
};

// One open clip, read frame by frame in presentation order. Not shared:
// one thread at a time, any thread.
class ClipReader {
public:
    virtual ~ClipReader() = default;
    // The display size of the picture, as decoded frames come before scaling.
    virtual QSize size() const = 0;
    // Seconds; 0 when the container does not say.
    virtual double duration() const = 0;
    // The next frame; nothing at the end of the clip or on a damaged stream.
    virtual std::optional<ClipFrame> next() = 0;
    // Moves to `seconds` (clamped to the clip): the next frame is the one on
    // show at that time. False when the clip cannot seek; it is then left
    // where it was.
    virtual bool seek(double seconds) = 0;
};

// The movie decoder sits in a module opened on first use, above this layer;
// the program installs its opener at start. Without one nothing opens.
namespace ClipReaders {

using Opener = std::function<std::expected<std::unique_ptr<ClipReader>, QString>(const ClipSource&, const ClipScale&)>;

// Main thread, before any clip opens. An empty function removes it.
void install(Opener opener);
// Any thread. The error is a sentence for a log line.
std::expected<std::unique_ptr<ClipReader>, QString> open(const ClipSource& source, const ClipScale& scale = {});

}  // namespace ClipReaders

}  // namespace pelmar
