/*
 * Gathers promised files that arrive on any thread and hands them on once. Two ways lead there,
 * the last report and the deadline, and Collected::takeOnce lets only the first through.
 */
#include "shelf/core/PromiseCollector.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUuid>
#include <atomic>
#include <memory>

namespace pelmar::DropReceiver {

namespace fs = std::filesystem;

void Collected::add(const fs::path& file) {
    std::lock_guard lock(mutex_);
    urls_.push_back(file);
}

// The flag and the list share one lock with add. A file added after the first call is stored but
// not handed on.
std::optional<std::vector<fs::path>> Collected::takeOnce() {
    std::lock_guard lock(mutex_);
    if (delivered_) return std::nullopt;
    delivered_ = true;
    return urls_;
}

bool receivePromises(const std::vector<std::shared_ptr<FilePromise>>& promises, const fs::path& parent,
                     QObject* context, Delays& delays, std::function<void(std::vector<fs::path>)> then) {
    if (promises.empty()) return false;
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toUpper();
    const fs::path folder = parent / ("pelmar-" + tag.toStdString());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return false;

    auto collected = std::make_shared<Collected>();
    auto call = std::make_shared<std::function<void(std::vector<fs::path>)>>(std::move(then));
    // Runs on the main thread; the later of the two ways finds nothing to hand on.
    const auto handOn = [collected, call] {
        if (auto urls = collected->takeOnce()) (*call)(std::move(*urls));
    };
    int total = 0;
    for (const auto& promise : promises) total += std::max(0, promise->count());
    // Shared, because reports may still come in after receivePromises has returned.
    auto remaining = std::make_shared<std::atomic<int>>(total);
    // Promises report on any thread: the hand-over is queued to the
    // application and checks there whether the context is still alive.
    QPointer<QObject> target(context);
    const auto handOnIfAlive = [target, handOn] {
        if (target) handOn();
    };
    const auto reported = [collected, remaining, handOnIfAlive](std::optional<fs::path> file) {
        if (file) collected->add(*file);
        // fetch_sub gives the value before the subtraction: three reports see 3, 2 and 1, so just
        // one of them queues the hand-over, whatever their threads.
        if (remaining->fetch_sub(1) == 1)
            QMetaObject::invokeMethod(QCoreApplication::instance(), handOnIfAlive, Qt::QueuedConnection);
    };
    // Set before any promise is asked to deliver, so the deadline also covers a promise that never
    // reports.
    delays.after(promiseDeadline, context, handOn);
    // With nothing promised no report would reach the count, so the hand-over is queued at once
    // instead of waiting for the deadline.
    if (total == 0) QMetaObject::invokeMethod(QCoreApplication::instance(), handOnIfAlive, Qt::QueuedConnection);
    for (const auto& promise : promises) promise->deliver(folder, reported);
    return true;
}

}  // namespace pelmar::DropReceiver
