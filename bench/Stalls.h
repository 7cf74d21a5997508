// How long a running pelmar leaves its event loop without a turn, seen from
// outside: its loop is asked over and over, each question timed, and the
// longest wait is the longest stall. Two kinds of question, each on a
// thread of its own: a D-Bus call the instance answers from its loop (see
// askInstance), and _NET_WM_PING sent to one of its windows, which Qt
// answers from the loop too. Keep this process off the measured cores.
//
// On a shared machine a wait also holds the time the main thread was ready
// but not running; so beside each wait the main thread's own running time
// during it is read (/proc/PID/task/PID/schedstat): the longest of those is
// the longest stretch of work the loop did without answering.
#pragma once

#include "Session.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <X11/Xlib.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/types.h>
#include <thread>

namespace pelmar::bench {

// Keeps the calling thread off cores 0 and 1, where the measured program runs.
inline void leaveMeasuredCores() {
    cpu_set_t rest;
    CPU_ZERO(&rest);
    for (unsigned core = 2; core < CPU_SETSIZE && core < std::thread::hardware_concurrency(); ++core) CPU_SET(core, &rest);
    if (CPU_COUNT(&rest) > 0) pthread_setaffinity_np(pthread_self(), sizeof rest, &rest);
}

class StallWatch {
public:
    struct Stall {
        double waitMs = 0;     // the longest wait for an answer; -1 when one never came
        double runningMs = 0;  // the main thread's longest running time during one wait
    };

    // Starts asking the instance `pid` on the session bus at `address`.
    StallWatch(const QString& address, pid_t pid) : pid_(pid) {
        bus_ = std::thread([this, address] {
            leaveMeasuredCores();
            QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("stall-watch"));
            while (!stop_) {
                const Question question = ask();
                const Answer answer = askInstance(bus);
                if (answer != Answer::notYet) note(question, answer == Answer::yes);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            QDBusConnection::disconnectFromBus(QStringLiteral("stall-watch"));
        });
    }
    ~StallWatch() {
        stop_ = true;
        bus_.join();
        if (pings_.joinable()) pings_.join();
    }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // From now on also pings `window`; 0 stops the pings (before the window goes).
    void ping(Window window) {
        target_ = window;
        if (!pings_.joinable()) pings_ = std::thread([this] { pingLoop(); });
    }

    // The longest stall since the last call.
    Stall take() {
        const std::lock_guard lock(mutex_);
        const Stall longest{unanswered_ ? -1 : longest_.waitMs, longest_.runningMs};
        longest_ = {};
        unanswered_ = false;
        return longest;
    }
    // Answers to pings so far.
    int pingAnswers() const { return pingAnswers_; }

private:
    struct Question {
        QElapsedTimer asked;
        double running = 0;  // the main thread's running time when asked, ms
    };

    // The main thread's time on a processor so far, ms.
    double running() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/schedstat");
        unsigned long long ns = 0;
        stat >> ns;
        return double(ns) / 1e6;
    }
    Question ask() const {
        Question question;
        question.running = running();
        question.asked.start();
        return question;
    }
    void note(const Question& question, bool answered) {
        const double wait = double(question.asked.nsecsElapsed()) / 1e6, ran = running() - question.running;
        const std::lock_guard lock(mutex_);
        longest_.waitMs = std::max(longest_.waitMs, wait);
        longest_.runningMs = std::max(longest_.runningMs, ran);
        unanswered_ = unanswered_ || !answered;
    }

    void pingLoop() {
        leaveMeasuredCores();
        // A window that closed while it was pinged is no reason to end the benchmark.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        Display* display = XOpenDisplay(nullptr);
        if (!display) return;
        const Window root = DefaultRootWindow(display);
        // Qt answers to the root window, to those listening there for its
        // structure (and the window manager).
        XSelectInput(display, root, StructureNotifyMask);
        const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
        long serial = 0;
        while (!stop_) {
            const Window window = target_;
            if (!window) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(ping);
            // The time field stays CurrentTime (Qt takes it as the latest
            // server time when it is later); the question's number rides in
            // a field the answer copies.
            event.xclient.data.l[1] = CurrentTime;
            event.xclient.data.l[2] = long(window);
            event.xclient.data.l[3] = ++serial;
            const Question question = ask();
            XSendEvent(display, window, False, NoEventMask, &event);
            XFlush(display);
            bool answered = false;
            while (!answered && !stop_ && target_ == window && question.asked.elapsed() < 20000) {
                if (!XPending(display)) {
                    pollfd fd{ConnectionNumber(display), POLLIN, 0};
                    ::poll(&fd, 1, 50);
                    continue;
                }
                XEvent reply;
                XNextEvent(display, &reply);
                answered = reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                           Atom(reply.xclient.data.l[0]) == ping && reply.xclient.data.l[3] == serial;
            }
            if (stop_) break;
            if (target_ != window) continue;
            note(question, answered);
            if (answered) ++pingAnswers_;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        XCloseDisplay(display);
    }

    const pid_t pid_;
    std::atomic<bool> stop_ = false;
    std::atomic<Window> target_ = 0;
    std::mutex mutex_;
    Stall longest_;
    bool unanswered_ = false;
    std::atomic<int> pingAnswers_ = 0;
    std::thread bus_;
    std::thread pings_;
};

}  // namespace pelmar::bench
