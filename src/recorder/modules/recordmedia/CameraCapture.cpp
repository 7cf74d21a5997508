// Cameras through libavdevice: a V4L2 node (MJPEG or YUYV) or the lavfi
// test pattern, read and decoded on a thread of their own.
#include "recorder/modules/recordmedia/FFmpegErrors.h"
#include "recorder/modules/recordmedia/RecordMediaModule.h"
#include "shell/core/FFmpegObjects.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

extern "C" {
#include <libavdevice/avdevice.h>
}

namespace pelmar::recordmedia {

using namespace pelmar::ffmpeg;

namespace {

constexpr int kWantedWidth = 1280, kWantedHeight = 720, kWantedRate = 30;
// Ours, never text from outside: the test camera's picture.
constexpr const char* kTestPattern = "testsrc2=size=1280x720:rate=30,format=yuv420p,realtime";

// What `chooseFormat` settles on, handed to libavdevice as its options in `Capture::open`.
struct Choice {
    const char* format;  // libavdevice's input_format
    int width = 0, height = 0;
};

// MJPEG or YUYV at 1280 × 720 when the camera offers it, else its largest
// size below (MJPEG first: it leaves the bus room for more pictures).
std::optional<Choice> chooseFormat(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<Choice> best;
    // MJPEG is tried first, and a later size must be strictly larger to replace it. With 1280 ×
    // 720 in both, MJPEG stays; with MJPEG only at 640 × 480 (307200 pixels) and YUYV at 1280 ×
    // 720 (921600), YUYV wins.
    for (const auto& [fourcc, name] : {std::pair{V4L2_PIX_FMT_MJPEG, "mjpeg"}, std::pair{V4L2_PIX_FMT_YUYV, "yuyv422"}}) {
        v4l2_frmsizeenum size{};
        size.pixel_format = fourcc;
        // The driver ends the list by failing, and does so at index 0 for a format it lacks, so
        // that format adds nothing.
        for (size.index = 0; ::ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
                // Stepwise or continuous: it takes the size we want.
                const Choice c{name, std::min<int>(kWantedWidth, int(size.stepwise.max_width)),
                               std::min<int>(kWantedHeight, int(size.stepwise.max_height))};
                if (!best || c.width * c.height > best->width * best->height) best = c;
                break;
            }
            const int w = int(size.discrete.width), h = int(size.discrete.height);
            // One side too long is enough to rule a size out: 1280 × 960 is skipped although its
            // width fits.
            if (w > kWantedWidth || h > kWantedHeight) continue;
            if (!best || w * h > best->width * best->height) best = Choice{name, w, h};
        }
    }
    ::close(fd);
    return best;
}

// Tells whether the encoder takes `f` as it is, and if so fills in its layout and range. The YUVJ
// formats share the layout of their YUV twins and differ only in using the full range. For any
// other format it returns AV_PIX_FMT_NONE and leaves `format` and `fullRange` untouched.
AVPixelFormat asTrackFormat(AVPixelFormat f, TrackPicture::Format& format, bool& fullRange) {
    switch (f) {
    case AV_PIX_FMT_YUV420P: format = TrackPicture::Format::yuv420p; fullRange = false; return f;
    case AV_PIX_FMT_YUVJ420P: format = TrackPicture::Format::yuv420p; fullRange = true; return f;
    case AV_PIX_FMT_YUV422P: format = TrackPicture::Format::yuv422p; fullRange = false; return f;
    case AV_PIX_FMT_YUVJ422P: format = TrackPicture::Format::yuv422p; fullRange = true; return f;
    case AV_PIX_FMT_YUYV422: format = TrackPicture::Format::yuyv422; fullRange = false; return f;
    default: return AV_PIX_FMT_NONE;
    }
}

// One decoded picture, holding a reference to its pixels. `Capture::keep` lets through only
// formats known to `asTrackFormat`, so the constructor can ignore its result.
class Frame final : public CameraFrame {
public:
    explicit Frame(FramePtr frame) : frame_(std::move(frame)) {
        asTrackFormat(AVPixelFormat(frame_->format), format_, fullRange_);
    }

    TrackPicture picture() const override {
        TrackPicture p;
        p.format = format_;
        p.fullRange = fullRange_;
        p.size = QSize(frame_->width, frame_->height);
        // Points into `frame_` without copying, so the picture is good only as long as this Frame
        // lives. Packed YUYV uses the first plane alone.
        for (int i = 0; i < 3; ++i) {
            p.planes[std::size_t(i)] = frame_->data[i];
            p.strides[std::size_t(i)] = frame_->linesize[i];
        }
        return p;
    }

    QImage filled(QSize size) const override {
        if (size.isEmpty() || frame_->width < 1 || frame_->height < 1) return {};
        // Scaled to cover the target, then its middle cut out.
        const double f = std::max(double(size.width()) / frame_->width, double(size.height()) / frame_->height);
        // The larger of the two factors makes both sides reach the target: 1280 × 720 into 360 ×
        // 360 gives max(0.28, 0.5) = 0.5, hence 640 × 360, of which the 360 columns from x = 140
        // are kept. Rounding up, and the max with the target, keep the cut from reaching outside
        // the image.
        const QSize covered(std::max(size.width(), int(std::ceil(frame_->width * f))),
                            std::max(size.height(), int(std::ceil(frame_->height * f))));
        SwsPtr scale(sws_getContext(frame_->width, frame_->height, AVPixelFormat(frame_->format), covered.width(),
                                    covered.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scale) return {};
        QImage image(covered, QImage::Format_ARGB32);
        if (image.isNull()) return {};
        // BGRA in memory is what Format_ARGB32 is on a little-endian machine, so the scaler can
        // write straight into the image.
        uint8_t* out[4] = {image.bits(), nullptr, nullptr, nullptr};
        const int outStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
        sws_scale(scale.get(), frame_->data, frame_->linesize, 0, frame_->height, out, outStride);
        return image.copy(QRect(QPoint((covered.width() - size.width()) / 2, (covered.height() - size.height()) / 2), size));
    }

private:
    FramePtr frame_;
    TrackPicture::Format format_ = TrackPicture::Format::yuv420p;
    bool fullRange_ = false;
};

// Owns the input, the decoder and the thread that uses them. `open` sets up everything before
// starting the thread; from then on `run` alone touches these objects, and `stop_` is the one
// thing other threads change. Failures while opening are returned, later ones go to `ended`, at
// most once, as `run` returns after it.
class Capture final : public CameraCapture {
public:
    ~Capture() override {
        // The flag also makes `interrupted` return 1, which lets FFmpeg break off a blocked read;
        // the join then waits for a handler that is still running. Since the handlers run on this
        // thread, none of them may destroy the Capture: it would wait for itself.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    static std::expected<std::unique_ptr<Capture>, PlatformError> open(const CameraRequest& request,
                                                                      CameraHandlers handlers);

    QSize size() const override { return size_; }

private:
    static int interrupted(void* opaque) { return static_cast<Capture*>(opaque)->stop_.load() ? 1 : 0; }

    void run() {
        PacketPtr packet(av_packet_alloc());
        FramePtr decoded(av_frame_alloc());
        const auto began = std::chrono::steady_clock::now();
        while (!stop_) {
            // Plays an unplugged camera after the requested number of seconds. It is checked
            // between reads, so the end comes with the first pass after that time.
            if (goneAfter_ && std::chrono::steady_clock::now() - began >= std::chrono::duration<double>(*goneAfter_)) {
                handlers_.ended(PlatformError::posix(ENODEV, QStringLiteral("The camera was disconnected.")));
                return;
            }
            const int read = av_read_frame(input_.get(), packet.get());
            // No picture is ready yet. The short sleep keeps the loop from spinning and still lets
            // it see `stop_` soon.
            if (read == AVERROR(EAGAIN)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            // Has to come before the error check: a read broken off by the destructor also returns
            // an error, and closing the camera must not be told as its failure.
            if (stop_) return;
            if (read < 0) {
                handlers_.ended(ffmpegError(read, QStringLiteral("The camera stopped.")));
                return;
            }
            // Taken before decoding, so that the time a picture takes to decode does not shift it
            // on the timeline.
            const MediaTime arrived = handlers_.clock();
            const int sent = avcodec_send_packet(decoder_.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) continue;  // a damaged picture: skip it
            // Empties the decoder after each packet, so that it has room for the next one.
            while (avcodec_receive_frame(decoder_.get(), decoded.get()) == 0) {
                // `decoded` is used again for the next picture, so what is handed on needs a
                // reference or a buffer of its own. A picture that could not be kept is skipped,
                // and the capture goes on.
                FramePtr kept = keep(decoded.get());
                av_frame_unref(decoded.get());
                if (kept) handlers_.frame(std::make_shared<Frame>(std::move(kept)), arrived);
            }
        }
    }

    // The picture in a format the encoder takes, converted when needed.
    FramePtr keep(AVFrame* frame) {
        TrackPicture::Format format;
        bool full = false;
        if (asTrackFormat(AVPixelFormat(frame->format), format, full) != AV_PIX_FMT_NONE) {
            FramePtr copy(av_frame_alloc());
            // Adds a reference to the same buffers and copies no pixels; the decoder cannot reuse
            // them until the last Frame holding them is gone.
            if (!copy || av_frame_ref(copy.get(), frame) < 0) return nullptr;
            return copy;
        }
        if (!convert_ || convertFrom_ != frame->format)
            convert_.reset(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                          frame->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
        convertFrom_ = frame->format;
        if (!convert_) return nullptr;
        FramePtr out(av_frame_alloc());
        if (!out) return nullptr;
        out->format = AV_PIX_FMT_YUV420P;
        out->width = frame->width;
        out->height = frame->height;
        // Allocates the planes from the format and size set just above, so those must come first.
        if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
        sws_scale(convert_.get(), frame->data, frame->linesize, 0, frame->height, out->data, out->linesize);
        return out;
    }

    std::unique_ptr<AVFormatContext, InputCloser> input_;
    CodecPtr decoder_;
    SwsPtr convert_;
    int convertFrom_ = -1;
    CameraHandlers handlers_;
    std::optional<double> goneAfter_;
    QSize size_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::expected<std::unique_ptr<Capture>, PlatformError> Capture::open(const CameraRequest& request,
                                                                    CameraHandlers handlers) {
    static std::once_flag registered;
    // Both calls act on the whole process, so they run once, whichever camera is opened first.
    std::call_once(registered, [] {
        av_log_set_level(AV_LOG_FATAL);
        avdevice_register_all();
    });

    auto capture = std::make_unique<Capture>();
    capture->handlers_ = std::move(handlers);
    capture->goneAfter_ = request.goneAfter;
    // Without a node the test pattern stands in for a camera. Its `realtime` filter paces it like
    // one; without it, pictures would come as fast as they are read.
    const bool test = request.node.empty();
    const AVInputFormat* format = av_find_input_format(test ? "lavfi" : "video4linux2");
    if (!format) return std::unexpected(refused(QStringLiteral("The camera input is missing.")));
    AVDictionary* options = nullptr;
    if (!test) {
        // When nothing suitable was found, format and size stay unset and libavdevice uses its own
        // defaults.
        if (std::optional<Choice> choice = chooseFormat(request.node)) {
            av_dict_set(&options, "input_format", choice->format, 0);
            av_dict_set(&options, "video_size", (std::to_string(choice->width) + "x" + std::to_string(choice->height)).c_str(), 0);
        }
        av_dict_set(&options, "framerate", std::to_string(kWantedRate).c_str(), 0);
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return std::unexpected(ffmpegError(AVERROR(ENOMEM)));
    // Holds the raw address of the Capture, as the thread does below. Both stay valid because the
    // object lives on the heap and only its unique_ptr is moved.
    raw->interrupt_callback = {&Capture::interrupted, capture.get()};
    // On failure this frees `raw` itself, which is why `input_` takes it over only after the
    // check. The options the input did not use stay in the dictionary, so it is freed either way.
    const int opened = avformat_open_input(&raw, test ? kTestPattern : request.node.c_str(), format, &options);
    av_dict_free(&options);
    if (opened < 0) return std::unexpected(ffmpegError(opened, QStringLiteral("The camera could not be opened.")));
    capture->input_.reset(raw);
    if (raw->nb_streams < 1) return std::unexpected(refused(QStringLiteral("The camera gives no picture.")));
    const AVCodecParameters* params = raw->streams[0]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(params->codec_id);
    if (!codec) return std::unexpected(refused(QStringLiteral("The camera's pictures cannot be read.")));
    capture->decoder_.reset(avcodec_alloc_context3(codec));
    if (!capture->decoder_ || avcodec_parameters_to_context(capture->decoder_.get(), params) < 0)
        return std::unexpected(ffmpegError(AVERROR(ENOMEM)));
    // Threads that decode several pictures at once hold some back. With one thread a picture is
    // not delayed that way, and the arrival time read in `run` fits it.
    capture->decoder_->thread_count = 1;
    if (const int ready = avcodec_open2(capture->decoder_.get(), codec, nullptr); ready < 0)
        return std::unexpected(ffmpegError(ready, QStringLiteral("The camera's pictures cannot be read.")));
    capture->size_ = QSize(params->width, params->height);
    // The last step, since `run` uses the input, the decoder and the handlers at once and without
    // a lock.
    capture->thread_ = std::thread([c = capture.get()] { c->run(); });
    return capture;
}

}  // namespace

std::expected<std::unique_ptr<CameraCapture>, PlatformError> openCamera(const CameraRequest& request,
                                                                      CameraHandlers handlers) {
    auto capture = Capture::open(request, std::move(handlers));
    // On failure the half-built Capture is already gone; its thread was not started, so the
    // destructor had nothing to join.
    if (!capture) return std::unexpected(capture.error());
    return std::unique_ptr<CameraCapture>(std::move(*capture));
}

}  // namespace pelmar::recordmedia
