#include "design/LoopingVideo.h"

#include "design/Painting.h"

#include <QFuture>
#include <QPainter>
#include <QPromise>
#include <QThreadPool>
#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace pelmar {

// The decoding side, on a worker thread: the reader and where the clip's
// endless timeline stands. One task at a time; the view asks for the next
// frame only when the last one has come back.
struct LoopingVideo::Pipeline {
    ClipSource source;
    ClipScale scale;
    std::mutex lock;
    std::unique_ptr<ClipReader> reader;
    bool opened = false;
    QString error;
    double loopStart = 0;       // timeline time of the current loop's start
    double lastSeconds = -1;    // the last frame of this loop, in the clip
    double period = 1.0 / 30;   // between the last two frames
    int loop = 0;
    std::atomic<bool> restart = false;  // the next frame is the clip's first again

    ~Pipeline() { releaseSource(); }

    // The view's own duplicate of a descriptor goes once the reader has its own.
    void releaseSource() {
        if (source.fd >= 0)
            ::close(source.fd);
        source = {};
    }

    Decoded decode() {
        std::lock_guard guard(lock);
        if (!opened) {
            opened = true;
            auto made = ClipReaders::open(source, scale);
            if (made)
                reader = std::move(*made);
            else
                error = made.error();
            releaseSource();
        }
        if (restart.exchange(false) && reader && reader->seek(0)) {
            loopStart = 0;
            lastSeconds = -1;
            loop = 0;
        }
        for (int attempt = 0; reader && attempt < 2; ++attempt) {
            if (std::optional<ClipFrame> frame = reader->next()) {
                if (lastSeconds >= 0 && frame->seconds > lastSeconds) period = frame->seconds - lastSeconds;
                lastSeconds = frame->seconds;
                return {std::move(frame->image), frame->seconds, loopStart + frame->seconds, loop, {}};
            }
            // The end: start over, one frame time after the last one.
            if (lastSeconds < 0 || !reader->seek(0)) break;
            loopStart += lastSeconds + period;
            lastSeconds = -1;
            ++loop;
        }
        reader.reset();
        if (error.isEmpty()) error = QStringLiteral("the clip has no picture to show");
        return {{}, 0, 0, loop, error};
    }
};

namespace {

bool loopingVideoStill = false;

// Decoding stays off the threads that the rest of the program's work uses.
QThreadPool& loopingVideoPool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool();
        made->setMaxThreadCount(2);
        return made;
    }();
    return *pool;
}

}  // namespace

LoopingVideo::LoopingVideo(std::optional<ClipSource> source, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &LoopingVideo::present);
    if (!source)
        return;
    pipeline_ = std::make_shared<Pipeline>();
    pipeline_->source = std::move(*source);
    // The clip opens later, on a worker: keep a descriptor of our own till then.
    if (pipeline_->source.fd >= 0)
        pipeline_->source.fd = ::fcntl(pipeline_->source.fd, F_DUPFD_CLOEXEC, 3);
    if (loopingVideoStill) {
        // The first frame at the clip's own size, now: pictures need it before they are taken.
        Decoded first = pipeline_->decode();
        picture_ = std::move(first.image);
        error_ = first.error;
        pipeline_.reset();
    }
}

LoopingVideo::~LoopingVideo() = default;

void LoopingVideo::setCornerRadius(qreal radius) {
    radius_ = radius;
    update();
}

void LoopingVideo::setFit(bool fit) {
    fit_ = fit;
    update();
}

void LoopingVideo::rewind() {
    if (!pipeline_)
        return;
    ++generation_;
    pipeline_->restart = true;
    ahead_.clear();
    timer_.stop();
    clockBase_.reset();
    clock_.invalidate();
    shownSeconds_ = 0;
    shownLoops_ = 0;
    if (playing_)
        present();
}

void LoopingVideo::setStill(bool still) { loopingVideoStill = still; }

void LoopingVideo::showEvent(QShowEvent*) { play(); }

void LoopingVideo::hideEvent(QHideEvent*) { pause(); }

void LoopingVideo::play() {
    if (playing_ || !pipeline_ || !error_.isEmpty())
        return;
    playing_ = true;
    if (clockBase_)
        clock_.start();
    present();
}

void LoopingVideo::pause() {
    if (!playing_)
        return;
    playing_ = false;
    if (clockBase_)
        clockBase_ = clockNow();
    clock_.invalidate();
    timer_.stop();
}

double LoopingVideo::clockNow() const {
    return clockBase_.value_or(0) + (clock_.isValid() ? double(clock_.nsecsElapsed()) / 1e9 : 0);
}

void LoopingVideo::requestFrame() {
    if (inFlight_ || !playing_ || !pipeline_ || int(ahead_.size()) >= framesAhead)
        return;
    if (pipeline_->scale.box.isEmpty())
        pipeline_->scale = {size() * devicePixelRatioF(), !fit_};  // read once, when the clip opens
    inFlight_ = true;
    auto promise = std::make_shared<QPromise<Decoded>>();
    // Comes back only while the view lives; a late frame is dropped with the task.
    (void)promise->future().then(this, [this, generation = generation_](Decoded decoded) {
        inFlight_ = false;
        if (generation != generation_) {
            requestFrame();  // asked for before a rewind
            return;
        }
        received(std::move(decoded));
    });
    loopingVideoPool().start([promise, pipeline = pipeline_] {
        promise->start();
        promise->addResult(pipeline->decode());
        promise->finish();
    });
}

void LoopingVideo::received(Decoded decoded) {
    if (!decoded.error.isEmpty()) {
        error_ = decoded.error;
        pipeline_.reset();
        ahead_.clear();
        timer_.stop();
        return;
    }
    ahead_.push_back(std::move(decoded));
    if (!timer_.isActive())
        present();
}

void LoopingVideo::present() {
    if (playing_ && !ahead_.empty()) {
        if (!clockBase_) {
            // The first frame starts the clock.
            clockBase_ = ahead_.front().timeline;
            clock_.start();
        }
        const double now = clockNow();
        bool shown = false;
        // Frames whose time has come; a late decode skips to the newest due.
        while (!ahead_.empty() && ahead_.front().timeline <= now + 0.002) {
            Decoded& due = ahead_.front();
            picture_ = std::move(due.image);
            shownSeconds_ = due.seconds;
            shownLoops_ = due.loop;
            ahead_.pop_front();
            shown = true;
        }
        if (shown) {
            update();
            emit frameShown();
        }
        if (!ahead_.empty())
            timer_.start(std::max(0, int(std::ceil((ahead_.front().timeline - now) * 1000))));
    }
    requestFrame();
}

void LoopingVideo::paintEvent(QPaintEvent*) {
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area(rect());
    // Aspect fill: the picture covers the area, centred, its overflow cut;
    // fit: all of it, centred.
    const QSizeF image(picture_.size());
    const qreal across = area.width() / image.width(), down = area.height() / image.height();
    const qreal scale = fit_ ? std::min(across, down) : std::max(across, down);
    const QPointF origin = area.center() - QPointF(image.width() * scale, image.height() * scale) / 2;
    QBrush brush(picture_);
    brush.setTransform(QTransform::fromTranslate(origin.x(), origin.y()).scale(scale, scale));
    QPainterPath shape = Painting::rounded(area, radius_);
    if (fit_) {
        // The brush repeats its picture: keep to the picture's own rectangle.
        QPainterPath picture;
        picture.addRect(QRectF(origin, image * scale));
        shape = shape.intersected(picture);
    }
    painter.fillPath(shape, brush);
}

}  // namespace pelmar
