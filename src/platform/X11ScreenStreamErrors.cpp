// X errors of the stream's connection, trapped per thread.
//
// Xlib has one error handler for the whole process. Ours takes the errors of
// the stream connection used on this thread and passes every other one to the
// handler it replaced. Another handler that chains the same way may have
// replaced ours since and chain back to it: the depth guard ends that circle.
#include "platform/X11ScreenStream.h"

namespace pelmar::x11stream {

thread_local int streamError = 0;

namespace {

thread_local Display* streamDisplay = nullptr;
thread_local int handlerDepth = 0;
std::atomic<XErrorHandler> chainedHandler{nullptr};
std::mutex handlerMutex;

int onStreamXError(Display* dpy, XErrorEvent* event) {
    if (dpy == streamDisplay) {
        if (streamError == 0) streamError = event->error_code;
        return 0;
    }
    if (handlerDepth > 0) return 0;
    ++handlerDepth;
    int result = 0;
    if (XErrorHandler previous = chainedHandler.load()) result = previous(dpy, event);
    --handlerDepth;
    return result;
}

}  // namespace

void installStreamHandler() {
    std::lock_guard lock(handlerMutex);
    XErrorHandler old = XSetErrorHandler(onStreamXError);
    if (old != onStreamXError) chainedHandler.store(old);
}

ThreadDisplay::ThreadDisplay(Display* dpy) : previous_(streamDisplay) {
    streamDisplay = dpy;
    streamError = 0;
}

ThreadDisplay::~ThreadDisplay() { streamDisplay = previous_; }

ScreenStreamError lostConnection() {
    return {ScreenStreamError::Kind::connectionLost, 0, QStringLiteral("The connection to the X display was lost.")};
}

ScreenStreamError X11ScreenStream::xError(int code) const {
    char text[256] = {};
    XGetErrorText(dpy_, code, text, sizeof text);
    return {ScreenStreamError::Kind::xError, code, QString::fromLocal8Bit(text)};
}

// The first error since the last call, after the server answered all.
ScreenStreamError X11ScreenStream::takeError() {
    if (!lost_) XSync(dpy_, False);
    if (lost_) return lostConnection();
    const int code = streamError;
    streamError = 0;
    return xError(code ? code : BadImplementation);
}

bool X11ScreenStream::failedSince() {
    if (!lost_) XSync(dpy_, False);
    const bool failed = lost_ || streamError != 0;
    return failed;
}

}  // namespace pelmar::x11stream
