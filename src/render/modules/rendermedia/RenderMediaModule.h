#pragma once

#include "render/core/RenderError.h"
#include "render/core/Yuv420.h"

#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace pelmar {

// The FFmpeg side of the renderer: probing a recording's files, decoding
// their pictures and sound, and writing the exported movie. Everything else
// (caches, the frame recipe, the audio placement, the lanes, the file names)
// stays in the render core, which reaches this module through
// pelmar::module<RenderMediaModule>() (platform/core/Modules.h).
//
// Files come in as open descriptors and are read with pread at each
// reader's own offset, so any number of readers share one descriptor. Only
// the demuxers of the kind asked for are accepted and a file never opens
// another one: a playlist or concatenation list named "screen.mov" opens
// nothing. Failures are RenderError::reader or ::writer with FFmpeg's own
// description of the error ("unknown" when it has none).

// Which containers a file may be.
enum class MediaKind {
    movie,  // QuickTime and MPEG-4: mov, mp4, m4a, 3gp, 3g2, mj2
    music,  // those and mp3, wav, flac, ogg, aac
};

// How a video's colours are tagged, as ITU-T H.273 code points: 1 is
// BT.709, 2 unspecified; a matrix of 5 or 6 is BT.601.
struct VideoColours {
    int primaries = 1, transfer = 1, matrix = 1;
    bool operator==(const VideoColours&) const = default;
    // The matrix of its samples: untagged ones read as BT.601, as players read them.
    Yuv420::Matrix samples() const {
        return matrix == 2 || matrix == 5 || matrix == 6 ? Yuv420::Matrix::bt601 : Yuv420::Matrix::bt709;
    }
};

// One track of a file, as its header describes it.
struct MediaTrack {
    int stream = -1;         // the stream's index in the file
    double firstSample = 0;  // seconds: the track's start time when positive (an empty first edit), else 0
    QSize size;              // video: pixels as stored; audio: empty
    // Video stored as limited-range 4:2:0 in BT.601 or BT.709, tagged or
    // not: its tags, which an export of it keeps. Nothing for other video.
    std::optional<VideoColours> colours;
};

struct MediaProbe {
    // Sides beyond this are refused before any picture is decoded.
    static constexpr int maxSide = 16384;

    double duration = 0;              // the container's duration, seconds; 0 when unknown
    std::optional<MediaTrack> video;  // the first video track (cover pictures aside)
    std::vector<MediaTrack> audio;    // every audio track, in file order
    // The first video track is larger than maxSide on a side: nothing was
    // decoded and the rest of the probe is left empty.
    bool oversized = false;
};

// A decoded picture, held by reference until it is turned into pixels.
class VideoFrame {
public:
    virtual ~VideoFrame() = default;
    // Presentation time in seconds on the file's timeline.
    virtual double time() const = 0;
    // The picture as premultiplied ARGB32 (BGRA in memory), converted with
    // the stream's colour matrix and range; null when memory runs out.
    virtual QImage image() const = 0;
    // The picture straight into limited-range 4:2:0 `planes` (Y, Cb, Cr
    // with `strides` bytes a row) of `size` in `matrix`, as Yuv420::fromBgra
    // would make them from image(), out-of-gamut colours and rounding aside
    // (a copy when the picture is in that matrix already); false, with
    // nothing written, for a picture of another size or a format or matrix
    // this does not convert directly (then image() is the way).
    virtual bool yuv420(QSize size, Yuv420::Matrix matrix, std::uint8_t* const planes[3],
                        const int strides[3]) const {
        (void)size, (void)matrix, (void)planes, (void)strides;
        return false;
    }
    // The picture's own limited-range 4:2:0 planes and their strides, when
    // it is stored so in `matrix` at `size` (even sides); false otherwise.
    // They live as long as this frame.
    virtual bool yuvPlanes(QSize size, Yuv420::Matrix matrix, const std::uint8_t* planes[3], int strides[3]) const {
        (void)size, (void)matrix, (void)planes, (void)strides;
        return false;
    }
};

// The pictures of one video track, decoded strictly forwards.
class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;
    // Goes back to the key frame at or before `seconds` (the file's start
    // when there is none) and drops what the decoder holds.
    virtual std::expected<void, RenderError> seek(double seconds) = 0;
    // The next picture in presentation order; null when the track is over.
    virtual std::expected<std::shared_ptr<const VideoFrame>, RenderError> next() = 0;
    // The caller reads on to `seconds` and asks for no picture before it:
    // pictures that are only on screen before a later one already read (and
    // that no other picture refers to) need not be decoded. Raises the mark
    // the last seek set; a later seek sets it anew.
    virtual void aim(double seconds) = 0;
    // The caller asks only for times where `asked(from, until)` holds for
    // some time in [from, until): a picture on screen over a stretch that
    // holds none (and that no other picture refers to) need not be decoded.
    // Stays until replaced; an empty function asks for every time.
    virtual void askOnly(std::function<bool(double from, double until)> asked) = 0;
    // The key frame seek(seconds) goes back to, as its place among the
    // track's key frames (a later one has a larger place); nothing when the
    // file keeps no index of them.
    virtual std::optional<std::int64_t> keyFrameBefore(double seconds) const = 0;
};

// The sound of one audio track as 48 kHz interleaved stereo float.
class SoundDecoder {
public:
    static constexpr int rate = 48000;

    virtual ~SoundDecoder() = default;
    // Starts a stretch: the track from `from` to `to` seconds, played at
    // `tempo` (2 is twice as fast) with its pitch kept. The first sample
    // read is the one at `from` exactly; where the track has no sound yet
    // (it starts later), silence comes first. A retimed stretch runs on a
    // little past `to` where the track does, so that the whole of its length
    // is sound: the caller reads the length it wants and no more.
    virtual std::expected<void, RenderError> start(double from, double to, double tempo) = 0;
    // Up to `frames` stereo frames of the stretch into `out`; how many were
    // written, 0 when the stretch is over.
    virtual std::expected<std::size_t, RenderError> read(float* out, std::size_t frames) = 0;
};

// What the exported movie is made of.
struct MovieSettings {
    enum class Container { mp4, mov };

    // H.264's preset and its parameters in x264's own syntax, the rest at
    // the encoder's defaults: chosen by measured quality per processor
    // second on styled screen recordings (bench_export).
    static constexpr const char* h264Preset = "medium";
    static constexpr const char* h264Params = "";

    std::filesystem::path file;  // written by name: the second pass of "+faststart" reopens it
    Container container = Container::mp4;
    QSize size;                  // even sides
    std::int64_t bitRate = 0;    // video, bits per second
    bool audio = false;          // an AAC track, 48 kHz stereo, 160 kb/s
    int cpus = 0;                // CPUs H.264 may keep busy; 0: the encoder counts them
    VideoColours colours;        // the tags; pictures are in colours.samples()
};

// A picture in the movie's own pixel format (yuv420p), for the caller to
// fill and hand back.
class EncoderPicture {
public:
    virtual ~EncoderPicture() = default;
    std::uint8_t* planes[3] = {};  // Y, Cb, Cr
    int strides[3] = {};
};

// The exported movie: MP4 with H.264 (libx264) or QuickTime with HEVC
// (libx265, tagged "hvc1"), 30 frames a second, limited-range yuv420p
// tagged with the settings' colours, AAC sound, moov before mdat. Video and audio may be handed in
// from two threads at once (one each); their packets meet in the muxer
// under one lock. Pictures may be made and filled on any number of
// threads besides.
class MovieEncoder {
public:
    static constexpr int framesPerSecond = 30;
    static constexpr int audioBitRate = 160000;

    virtual ~MovieEncoder() = default;
    // A picture of the movie's size to fill. Thread-safe.
    virtual std::expected<std::unique_ptr<EncoderPicture>, RenderError> picture() const = 0;
    // A picture that is decoded `frame` itself, held by reference instead
    // of copied, when it is limited-range 4:2:0 of the movie's size in its
    // matrix from this module's decoder; null otherwise. Its planes are the
    // frame's: not to be written. Thread-safe.
    virtual std::unique_ptr<EncoderPicture> sharedPicture(const VideoFrame& frame) const {
        (void)frame;
        return nullptr;
    }
    // Frame `index` (shown at index / 30 s) from a picture that picture() or sharedPicture() made.
    virtual std::expected<void, RenderError> video(std::unique_ptr<EncoderPicture> picture, std::int64_t index) = 0;
    // Interleaved stereo 16-bit samples at 48 kHz, in order.
    virtual std::expected<void, RenderError> audio(const std::int16_t* samples, std::size_t frames) = 0;
    // No more pictures, or no more sound: the encoder hands out what it holds.
    virtual std::expected<void, RenderError> endVideo() = 0;
    virtual std::expected<void, RenderError> endAudio() = 0;
    // Completes the file after both ends. Without it, destroying the encoder
    // leaves an unfinished file that the caller removes.
    virtual std::expected<void, RenderError> finish() = 0;
};

struct RenderMediaModule {
    static constexpr const char* name = "rendermedia";
    static constexpr int version = 3;

    // The tracks and duration of the open file `fd`.
    std::expected<MediaProbe, RenderError> (*probe)(int fd, MediaKind kind);
    // A decoder for video stream `stream` of `fd`.
    std::expected<std::unique_ptr<VideoDecoder>, RenderError> (*openVideo)(int fd, MediaKind kind, int stream);
    // A decoder for audio stream `stream` of `fd`.
    std::expected<std::unique_ptr<SoundDecoder>, RenderError> (*openSound)(int fd, MediaKind kind, int stream);
    // Creates the movie (the file must exist; it is overwritten) and writes its header.
    std::expected<std::unique_ptr<MovieEncoder>, RenderError> (*createMovie)(const MovieSettings& settings);
};

}  // namespace pelmar
