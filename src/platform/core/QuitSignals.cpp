/*
 * Turns a signal into an ordinary quit of the event loop: the handler writes to a pipe, and a
 * notifier on the application object empties it and calls quit.
 */
#include "platform/core/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace pelmar::QuitSignals {

namespace {

int quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void install() {
    if (quitPipe[0] >= 0) return;
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        // The pipe does not block, so this ends once it is empty; bytes left behind would fire the
        // notifier again.
        while (::read(quitPipe[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace pelmar::QuitSignals
