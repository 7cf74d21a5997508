#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace pelmar {

// One picture of a screen stream, in memory the stream lends until `keep`
// is released.
struct ScreenFrame {
    std::chrono::nanoseconds time{};       // HostClock, when the picture was read
    const std::uint8_t* bits = nullptr;    // 32-bit BGRX; null: the previous picture again
    qsizetype stride = 0;                  // bytes per line
    QSize size;                            // pixels
    std::shared_ptr<const void> keep;
};

struct ScreenStreamError {
    enum class Kind {
        xError,          // the server refused a request; code: the X error code
        connectionLost,  // the connection to the X server broke
        outputGone,      // the recorded display was removed
        windowGone,      // the recorded window was destroyed
        unsupported,     // the server lacks what the source needs (XShm, Composite)
    };
    Kind kind = Kind::xError;
    int code = 0;
    QString description;
};

// A live stream of one display's area or one window, read on a thread and a
// connection of its own. Pictures are read only when something was drawn
// since the last one (the first always), at most `framesPerSecond` times a
// second on the monotonic clock; a still screen sends the previous picture
// again once a second, without reading it. Our windows registered with
// CaptureExclusion are left out of a display's pictures: what lies beneath
// them is put together from the windows below (where Composite is offered).
class ScreenStream {
public:
    struct Source {
        std::optional<quint32> window;  // a window (found by any id inside its frame); else the area
        QRect area;                     // root pixels of the display
        QString output;                 // the display's RandR output or monitor; its removal ends the stream
    };
    // Called on the stream's thread.
    using FrameHandler = std::function<void(ScreenFrame)>;
    // Called once on the stream's thread when the stream ends by itself.
    using StopHandler = std::function<void(ScreenStreamError)>;

    // Frames in flight at once: the stream reads into one of this many
    // buffers and skips a picture while all are held.
    static constexpr int buffers = 6;

    virtual ~ScreenStream() = default;

    // Connects and finds the source. Returns the captured area in root
    // pixels: the display's, or the window frame's (the outermost window
    // below the root that holds it, decorations included).
    virtual std::expected<QRect, ScreenStreamError> open(const Source& source) = 0;
    // Has the server write every buffer once, between open and start on the
    // thread that opened: its first write into a shared segment faults the
    // pages in one by one, which on a busy machine holds up the first
    // pictures of a take for as long. Nothing is sent.
    virtual void warmUp() {}
    // Starts the reading thread; returns once it runs.
    virtual std::expected<void, ScreenStreamError> start(int framesPerSecond, FrameHandler onFrame,
                                                         StopHandler onStopped) = 0;
    // Ends the thread and waits for it; no handler is called afterwards.
    virtual void stop() = 0;
    // Pictures skipped because every buffer was held, or because the
    // stream's thread woke too late for their turn.
    virtual std::int64_t skipped() const = 0;

    // The X11 stream.
    static std::unique_ptr<ScreenStream> create();
};

// The frame of a top-level window (its outermost ancestor below the root) in
// root pixels, read over the GUI's connection; nothing once the window is
// gone. Main thread.
std::optional<QRect> windowFrame(quint32 window);

}  // namespace pelmar
