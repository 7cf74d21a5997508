#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <type_traits>

// The pool for reading the user's files: thumbnails, pictures opened from the
// library, the newest entry for the editor. It is separate from Qt's global
// pool, which Qt itself uses (the raster paint engine among others), so a
// slow or stuck file can never stall painting; its queue is bounded so a
// flood of requests is refused rather than piled up.
namespace pelmar::FileWork {

inline constexpr int maxQueued = 256;  // waiting and running tasks together

QThreadPool& pool();

// Starts `task` on the pool; false (and nothing runs) when the queue is full.
bool run(std::function<void()> task);

// Waits until every task has run; false when time ran out first.
bool waitForDone(int msecs = -1);

// Runs `work` on the pool, then `done(result)` on `context`'s thread unless
// `context` is gone by then; `done` never runs inside the call. False (and
// nothing runs) when the queue is full.
template <class Work, class Done>
bool runThen(QObject* context, Work work, Done done) {
    using Result = std::invoke_result_t<Work&>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    // The continuation is attached before the work starts: attached to a
    // future that is already finished, it would run at once, inside the
    // caller, instead of from the event loop.
    future.then(context, std::move(done));
    if (!run([promise, work = std::move(work)]() mutable {
            promise->addResult(work());
            promise->finish();
        })) {
        // A cancelled future skips its continuation.
        future.cancel();
        promise->finish();
        return false;
    }
    return true;
}

}  // namespace pelmar::FileWork
