#include "recorder/ScreenRecorder.h"

// The end of a take: stop and failure, and the finishing of its package on
// the work queue, the tracks completed side by side, or what a full disk left
// salvaged from the files.

#include "recorder/ScreenRecorderTake.h"
#include "recorder/core/SideThreads.h"
#include "recorder/core/TakeJournal.h"
#include "recording-model/core/RecordingStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <cerrno>

namespace pelmar {

namespace {

// Whether a "could not be written" reason is the system's for a full disk.
bool isNoSpaceReason(const QString& reason) {
    for (int code : {ENOSPC, EDQUOT, EFBIG})
        if (reason.contains(RecordingError::reason(code))) return true;
    return false;
}

}  // namespace

void SCScreenRecorder::stop(Stopped done) {
    if (finalize_) {
        if (finalize_->result) {
            auto result = *finalize_->result;
            QMetaObject::invokeMethod(
                this, [done, result] { done(result); }, Qt::QueuedConnection);
        } else {
            finalize_->waiters.push_back(std::move(done));
        }
        return;
    }
    if (!take_) {
        QMetaObject::invokeMethod(
            this, [done] { done(std::unexpected(RecorderError::of(RecorderError::Kind::notRecording))); },
            Qt::QueuedConnection);
        return;
    }
    if (starting_) {
        stopsWhileStarting_.push_back(std::move(done));
        return;
    }
    terminate(std::nullopt, true)->waiters.push_back(std::move(done));
}

void SCScreenRecorder::fail(const RecorderError& error, bool salvage) {
    if (!take_ || finalize_) return;  // only the first failure of a take counts
    if (starting_) {
        if (!failedWhileStarting_) failedWhileStarting_ = std::make_pair(error, salvage);
        return;
    }
    const RecorderError e = classify(error);
    terminate(e, salvage)->failure = e;
}

std::shared_ptr<SCScreenRecorder::Finalisation> SCScreenRecorder::terminate(std::optional<RecorderError> cause,
                                                                            bool salvage) {
    auto finalisation = std::make_shared<Finalisation>();
    finalize_ = finalisation;
    Take& take = *take_;
    // The tracking stops here; its watch of presses ends once the
    // finalisation is under way, as ending the last one waits for the input
    // reader's thread.
    std::unique_ptr<QObject> presses = std::move(take.presses);
    removeTracking(take);
    const MediaTime end = take.timeline->outputTime(hostNow());
    lastElapsed_ = seconds(end);
    isPaused_ = false;

    std::shared_ptr<Capture> capture = take.capture;
    RecordingSession session = take.session(seconds(end));
    const fs::path folder = take.folder;
    const fs::path library = services_.library();
    auto readableLength = services_.readableLength;
    take_.reset();  // forgotten: the finalisation works on its own copies

    QPointer<SCScreenRecorder> self(this);
    queue_.add([=]() mutable {
        // "session.json", flushed under a temporary name while the tracks complete.
        std::optional<std::expected<TakeJournal::StagedSession, RecordingError>> staged;
        auto finish = [&]() -> std::expected<RecordingSession, RecorderError> {
            auto discard = [&](const RecorderError& why) {
                if (capture) capture->cancelWriters();
                TakeJournal::removePackage(folder, library);
                return std::unexpected(why);
            };
            if (!salvage || !capture) {
                if (capture) capture->stopCapture();
                if (!salvage) return discard(cause ? *cause : RecorderError::of(RecorderError::Kind::notRecording));
                return discard(RecorderError::noSamples(QStringLiteral("screen")));
            }
            // What a full disk keeps from completing is finished from what
            // the files hold; when not even "session.json" fits, the journal
            // stays for the next start.
            auto fromTracks = [&]() -> std::expected<RecordingSession, RecorderError> {
                const RecorderError full = RecorderError::of(RecorderError::Kind::diskFull);
                staged.reset();
                capture->cancelWriters();
                auto finished = TakeJournal::finishFromTracks(folder, session, readableLength);
                if (finished) return *finished;
                if (finished.error().nothingRecorded) TakeJournal::removePackage(folder, library);
                return std::unexpected(full);
            };
            // The screen's writer takes no picture from here on (one being
            // read now is left out): what it holds completes while the
            // stream, the microphone and the camera stop. Those complete
            // once stopped, all side by side, each on its own encoder.
            const std::vector<TrackWriter*> writers = capture->writers();
            TrackWriter* const screen = capture->screen.get();
            std::vector<std::expected<void, RecorderError>> results(writers.size());
            {
                SideThreads side;  // joined at the end of this block
                side.run([&] { staged = TakeJournal::StagedSession::write(folder, session); });
                auto finishing = [&](bool screenOnly) {
                    for (std::size_t i = 0; i < writers.size(); ++i)
                        if ((writers[i] == screen) == screenOnly)
                            side.run([&results, &writers, i, end] { results[i] = writers[i]->finish(end); });
                };
                finishing(true);
                capture->stopCapture();
                finishing(false);
            }
            bool sessionChanged = false;
            for (std::size_t i = 0; i < writers.size(); ++i) {
                TrackWriter* writer = writers[i];
                const std::expected<void, RecorderError>& finished = results[i];
                if (finished) continue;
                if (finished.error().kind == RecorderError::Kind::diskFull) return fromTracks();
                // A microphone or camera that gave nothing is left out, its
                // file removed; only an empty screen track loses the take.
                if (finished.error().kind == RecorderError::Kind::noSamples && writer != screen) {
                    const bool mic = writer == capture->mic.get();
                    std::error_code ec;
                    fs::remove(folder / std::string(mic ? RecordingSession::micName : RecordingSession::cameraName),
                               ec);
                    (mic ? session.micFileName : session.cameraFileName).reset();
                    sessionChanged = true;
                    continue;
                }
                return discard(finished.error());
            }
            std::expected<void, RecordingError> written;
            if (sessionChanged || !staged || !*staged) {
                staged.reset();
                written = RecordingStore::write(session, folder / std::string(RecordingSession::sessionName));
            } else {
                written = (*staged)->commit();
            }
            if (!written) {
                if (isNoSpaceReason(written.error().detail))
                    return std::unexpected(RecorderError::of(RecorderError::Kind::diskFull));
                return discard(RecorderError::writerFailed(
                    PlatformError{PlatformError::Domain::posix, 0, written.error().description(), {}, nullptr}));
            }
            std::error_code ec;
            fs::remove(folder / std::string(TakeJournal::fileName), ec);
            return session;
        };
        std::expected<RecordingSession, RecorderError> result = finish();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, finalisation, result] {
                finalisation->result = result;
                if (self) self->deliver(finalisation);
            },
            Qt::QueuedConnection);
        // Until the folder is flushed a crash may lose the new name, but
        // then the journal with it: the next start finishes the take again.
        if (result && staged && *staged) (*staged)->flushFolder();
    });
    presses.reset();  // while the finalisation runs
    return finalisation;
}

void SCScreenRecorder::deliver(const std::shared_ptr<Finalisation>& finalisation) {
    std::vector<Stopped> waiters = std::move(finalisation->waiters);
    finalisation->waiters.clear();
    for (Stopped& w : waiters)
        if (w) w(*finalisation->result);
    if (finalisation->failure && onFailure) onFailure(*finalisation->failure);
}

}  // namespace pelmar
