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
// How long screen grabs keep their shared memory after the last large piece
// of work: captures come in bursts, and fresh pages cost each grab several
// milliseconds.
constexpr int kGrabMemoryDelayMs = 60 * 1000;

// A single-shot timer owned by the application, running `action`.
QTimer* makeTimer(QCoreApplication* app, int ms, void (*action)()) {
    auto* timer = new QTimer(app);
    timer->setSingleShot(true);
    timer->setInterval(ms);
    QObject::connect(timer, &QTimer::timeout, action);
    return timer;
}

}  // namespace

void configure() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    mallopt(M_ARENA_MAX, kMaxArenas);
#endif
}

void trimNow() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void trimSoon() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    static QPointer<QTimer> trim, grabs;
    if (!trim) trim = makeTimer(app, kTrimDelayMs, &trimNow);
    if (!grabs) grabs = makeTimer(app, kGrabMemoryDelayMs, &ScreenGrabber::releaseMemory);
    trim->start();  // a later call restarts the wait
    grabs->start();
}

}  // namespace pelmar::Memory
