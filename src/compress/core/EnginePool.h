#pragma once

#include "shell/core/DecodeBudget.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace pelmar::Capture {

// How urgent engine work is. The automatic roads run at utility priority:
// their threads run at a lower CPU priority than the rest of the program.
// New threads take their creator's priority, so user-initiated work is
// started from the main thread or another user-initiated job.
enum class TaskPriority { userInitiated, utility };

// The engine's own threads, apart from Qt's global pool, so that long
// compressions never hold up thumbnails and other short work.
QThreadPool& enginePool(TaskPriority priority);

// The room that the pictures decoded by the engine's work share, as much as
// one picture may take: with several files at work, a decode waits for room
// rather than fail.
DecodeBudget& engineDecodeBudget();

namespace detail {
// Lowers the calling thread's CPU priority for utility work.
void enterPriority(TaskPriority priority);
}  // namespace detail

// Runs `work` on the engine's threads, its pictures decoded within the
// engine's budget; its value (or its exception) arrives in the returned
// future.
template <typename Work>
QFuture<std::invoke_result_t<Work>> runInEngine(TaskPriority priority, Work work) {
    using Value = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Value>>();
    QFuture<Value> future = promise->future();
    promise->start();
    enginePool(priority).start([promise, priority, work = std::move(work)]() mutable {
        detail::enterPriority(priority);
        try {
            // The room is given back before the result is seen.
            std::optional<DecodeShare> share(std::in_place, engineDecodeBudget());
            if constexpr (std::is_void_v<Value>) {
                work();
                share.reset();
            } else {
                Value value = work();
                share.reset();
                promise->addResult(std::move(value));
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

}  // namespace pelmar::Capture
