#include "shell/core/FileWork.h"

#include "platform/core/UsableCpus.h"

#include <algorithm>
#include <atomic>

namespace pelmar::FileWork {

namespace {

std::atomic<int> queued{0};

}  // namespace

QThreadPool& pool() {
    // Few threads: file work waits on the disk more than on the processor,
    // and each large decode holds a large picture.
    static QThreadPool* instance = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("pelmar file work"));
        p->setMaxThreadCount(std::clamp(usableCpus(), 2, 4));
        return p;
    }();
    return *instance;
}

bool run(std::function<void()> task) {
    if (queued.fetch_add(1) >= maxQueued) {
        --queued;
        return false;
    }
    pool().start([task = std::move(task)] {
        struct Done {
            ~Done() { --queued; }
        } done;
        task();
    });
    return true;
}

bool waitForDone(int msecs) { return pool().waitForDone(msecs); }

}  // namespace pelmar::FileWork
