/*
 * Plays interleaved 16-bit stereo through a QAudioSink that is created, used and destroyed on a
 * thread of its own. The public stream calls wrap their work in a lambda, post it to host_, which
 * lives on that thread, and block until it has run, so the fields need no lock. Opening goes from
 * the function registered at the bottom to a constructor that starts the thread, then to start(),
 * which makes the sink.
 */
#include "video-editor/modules/audioout/AudioOutModule.h"

#include "platform/core/Modules.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <memory>

namespace pelmar {

namespace {

// The sink lives on a thread of its own with an event loop, which Qt's
// audio classes expect; the stream's calls hop to it and wait.
class SinkStream final : public SoundStream {
public:
    ~SinkStream() override {
        // The host comes back to this thread, which destroys it.
        QThread* caller = QThread::currentThread();
        // Only the thread an object lives on may move it elsewhere, so host_ is handed back from
        // inside the lambda. No run() may follow: host_ then belongs to the caller, and a blocking
        // queued call to one's own thread deadlocks.
        run([this, caller] {
            if (sink_) sink_->stop();
            sink_.reset();
            host_.moveToThread(caller);
        });
        thread_.quit();
        thread_.wait();
    }

    static std::expected<std::unique_ptr<SoundStream>, QString> open(int bufferMilliseconds) {
        auto stream = std::unique_ptr<SinkStream>(new SinkStream());
        QString error;
        stream->run([&] { error = stream->start(bufferMilliseconds); });
        // Returning here destroys the stream, whose destructor copes with the missing sink and
        // joins the thread.
        if (!error.isEmpty()) return std::unexpected(error);
        return stream;
    }

    std::size_t write(const std::int16_t* samples, std::size_t frames) override {
        std::size_t taken = 0;
        run([&] {
            if (!device_) return;
            // Rounds down to whole frames so left and right never swap: with 1026 bytes free and
            // 300 frames offered, room is 256 frames and 1024 bytes are written.
            const qsizetype room = sink_->bytesFree() / kFrameBytes;
            const qsizetype bytes = std::min<qsizetype>(room, qsizetype(frames)) * kFrameBytes;
            if (bytes <= 0) return;
            const qint64 written = device_->write(reinterpret_cast<const char*>(samples), bytes);
            taken = written > 0 ? std::size_t(written / kFrameBytes) : 0;
        });
        return taken;
    }

    std::int64_t framesPlayed() override {
        std::int64_t played = 0;
        // Multiplying before dividing keeps fractions of a second: 500000 microseconds give 24000
        // frames.
        run([&] { played = sink_ ? sink_->processedUSecs() * rate / 1000000 : 0; });
        return played;
    }

    void pause() override {
        run([this] {
            paused_ = true;
            if (sink_) sink_->suspend();
        });
    }

    void resume() override {
        run([this] {
            paused_ = false;
            if (sink_) sink_->resume();
        });
    }

    void flush() override {
        run([this] {
            if (!sink_) return;
            // A new stream on the server: nothing queued, the count at 0.
            sink_->stop();
            device_ = sink_->start();
            if (paused_) sink_->suspend();
        });
    }

private:
    static constexpr int kFrameBytes = 2 * channels;

    SinkStream() {
        thread_.setObjectName(QStringLiteral("pelmar.audioout"));
        thread_.start();
        host_.moveToThread(&thread_);
    }

    template <class Body>
    void run(Body body) {
        // The wait is what lets the bodies capture the caller's locals by reference.
        QMetaObject::invokeMethod(&host_, body, Qt::BlockingQueuedConnection);
    }

    // On the sink's thread; the error's sentence, empty when the stream runs.
    QString start(int bufferMilliseconds) {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) return QStringLiteral("no sound output device");
        QAudioFormat format;
        format.setSampleRate(rate);
        format.setChannelCount(channels);
        format.setSampleFormat(QAudioFormat::Int16);
        sink_ = std::make_unique<QAudioSink>(device, format);
        // 100 ms is 4800 frames, or 19200 bytes; multiplying by the frame size last keeps the
        // buffer at whole frames.
        sink_->setBufferSize(qsizetype(bufferMilliseconds) * rate / 1000 * kFrameBytes);
        device_ = sink_->start();
        if (!device_ || sink_->error() != QAudio::NoError) {
            sink_.reset();
            device_ = nullptr;
            return QStringLiteral("the sound server did not open a stream");
        }
        return {};
    }

    QThread thread_;
    QObject host_;
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* device_ = nullptr;  // owned by the sink
    bool paused_ = false;
};

std::expected<std::unique_ptr<SoundStream>, QString> openStream(int bufferMilliseconds) {
    return SinkStream::open(bufferMilliseconds);
}

}  // namespace

}  // namespace pelmar

PELMAR_MODULE(pelmar::AudioOutModule, {&pelmar::openStream})
