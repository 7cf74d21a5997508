/*
 * Readies Xlib for several threads and keeps a list of stop callbacks to run when the application
 * ends. extensionSetUp() and close() share one mutex, so a close waits while an extension set-up
 * holds it.
 */
#include "platform/XThreads.h"

#include <QCoreApplication>
#include <QPointer>
#include <utility>
#include <vector>

#include <X11/Xlib.h>

namespace pelmar::XThreads {

namespace {

std::vector<std::function<void()>>& xThreadStoppers() {
    static std::vector<std::function<void()>> stoppers;
    return stoppers;
}

std::mutex& extensionRecordsMutex() {
    static std::mutex mutex;
    return mutex;
}

void stopXThreads() {
    // Last registered first: an owner made later may use one made earlier.
    auto stoppers = std::exchange(xThreadStoppers(), {});
    for (auto it = stoppers.rbegin(); it != stoppers.rend(); ++it) (*it)();
}

}  // namespace

void initialize() {
    static const bool ready = XInitThreads() != 0;
    (void)ready;
}

_XDisplay* open(const char* name) {
    initialize();
    return XOpenDisplay(name);
}

std::unique_lock<std::mutex> extensionSetUp() { return std::unique_lock(extensionRecordsMutex()); }

void close(_XDisplay* display) {
    if (!display) return;
    std::lock_guard lock(extensionRecordsMutex());
    XCloseDisplay(display);
}

void stopWithApplication(std::function<void()> stop) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    static QPointer<QCoreApplication> hooked;
    // The QPointer goes null with its application, so a later application object is hooked afresh.
    if (hooked != app) {
        hooked = app;
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, &stopXThreads);
        qAddPostRoutine(&stopXThreads);  // a run whose event loop never ran
    }
    xThreadStoppers().push_back(std::move(stop));
}

}  // namespace pelmar::XThreads
