/*
 * Checks on which thread paintOnPoolThread runs its callback: a worker of the global pool
 * normally, the calling thread when the pool is full or the caller is itself a worker. The
 * callback records its thread in a local that is read right after the call, which works only
 * because the call blocks until painting is done.
 */
#include "design/core/PoolPainting.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

using pelmar::paintOnPoolThread;

// Where the picture gets painted, and that the call returns only after it.
struct Where {
    QThread* thread = nullptr;
    bool inPool = false;
};

Where paintAndSee() {
    Where where;
    paintOnPoolThread([&] {
        where.thread = QThread::currentThread();
        where.inPool = QThreadPool::globalInstance()->contains(where.thread);
    });
    return where;
}

TEST(PoolPainting, PaintsOnAPoolThreadAndWaitsForIt) {
    const Where where = paintAndSee();
    EXPECT_TRUE(where.inPool);
    EXPECT_NE(where.thread, QThread::currentThread());
}

TEST(PoolPainting, PaintsItselfWhenEveryPoolThreadIsBusy) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    QSemaphore started, release;
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            started.release();
            release.acquire();
        });
    // Waits until each blocker is running and holds a thread; before that, a free worker could
    // still take the painting.
    started.acquire(threads);
    const Where where = paintAndSee();
    release.release(threads);
    // The blockers use the semaphores on this stack frame, so they must finish before it ends.
    pool->waitForDone();
    EXPECT_EQ(where.thread, QThread::currentThread());
}

TEST(PoolPainting, CalledFromAPoolThreadPaintsThere) {
    // Nested use must not wait for a second pool thread.
    Where inner;
    QThread* outer = nullptr;
    paintOnPoolThread([&] {
        outer = QThread::currentThread();
        inner = paintAndSee();
    });
    EXPECT_EQ(inner.thread, outer);
}

}  // namespace
