/*
 * Hands a paint job to the global thread pool and blocks until it is done, or runs it in place.
 */
#include "design/core/PoolPainting.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

namespace pelmar {

void paintOnPoolThread(const std::function<void()>& paint) {
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool || pool->contains(QThread::currentThread())) {
        paint();
        return;
    }
    QSemaphore done;
    if (!pool->tryStart([&] {
            paint();
            done.release();
        })) {
        paint();
        return;
    }
    // The job holds `paint` and `done` by reference, so this frame must outlive it.
    done.acquire();
}

}  // namespace pelmar
