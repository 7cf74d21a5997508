#include "platform/Memory.h"

#include "platform/ScreenGrabber.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <malloc.h>

namespace pelmar::Memory {

namespace {

// Blocks from this size on are mapped alone; glibc would otherwise raise its
// threshold to the largest picture freed and keep later ones in the heap.
constexpr int kMapThreshold = 512 * 1024;
// Heaps for all threads together; glibc's default is eight per processor.
constexpr int kMaxArenas = 4;
// How long after the last large piece of work the trim waits.
constexpr int kTrimDelayMs = 1500;

}  // namespace

void configure() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    mallopt(M_ARENA_MAX, kMaxArenas);
#endif
}

void trimNow() {
    ScreenGrabber::releaseMemory();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void trimSoon() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(app);
        timer->setSingleShot(true);
        timer->setInterval(kTrimDelayMs);
        QObject::connect(timer, &QTimer::timeout, [] { trimNow(); });
    }
    timer->start();  // a later call restarts the wait
}

}  // namespace pelmar::Memory
