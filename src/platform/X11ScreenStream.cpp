// The stream's connection and source: connecting, finding the display's area
// or the window's frame, and starting and stopping the reading thread.
#include "platform/ScreenStream.h"

#include "platform/XThreads.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/X11ScreenStream.h"

#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pelmar {

namespace x11stream {

// A stream is opened, then started, and every open first closes what an earlier one left. The
// connection comes first, then what its extensions can do, then the source's area, visual and
// depth, and last the damage object and the buffers, which are made from those. A failure past the
// connection leaves it open for the next close() to give back. start() needs the connection made
// here.
std::expected<QRect, ScreenStreamError> X11ScreenStream::open(const Source& source) {
    close();
    installStreamHandler();
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return std::unexpected(lostConnection());
    auto setUp = XThreads::extensionSetUp();
    dpy_ = XThreads::open(name);
    if (!dpy_) return std::unexpected(lostConnection());
    // By default Xlib ends the process when a connection breaks. With this handler the call
    // returns instead and lost_ is set, which the error checks turn into connectionLost.
    XSetIOErrorExitHandler(dpy_, &X11ScreenStream::onConnectionLost, this);
    ThreadDisplay trap(dpy_);
    root_ = DefaultRootWindow(dpy_);
    source_ = source;
    int event = 0, error = 0, major = 1, minor = 1;
    shm_ = XShmQueryExtension(dpy_);
    // The event base is added to XDamageNotify (0) when events are read: with a base of 91, type
    // 91 is a damage event. Left at -1, no damage object is made and the thread reads a picture
    // every tick.
    if (XDamageQueryExtension(dpy_, &event, &error) && XDamageQueryVersion(dpy_, &major, &minor)) damageEvent_ = event;
    major = 0, minor = 4;
    // Naming a window's pixmap came with Composite 0.2: a server that answers 0.1 is refused, 0.2
    // and 1.0 are taken.
    composite_ = XCompositeQueryExtension(dpy_, &event, &error) && XCompositeQueryVersion(dpy_, &major, &minor) &&
                 (major > 0 || minor >= 2);
    render_ = XRenderQueryExtension(dpy_, &event, &error);
    randr_ = XRRQueryExtension(dpy_, &event, &error);
    setUp.unlock();

    XWindowAttributes ra;
    if (!XGetWindowAttributes(dpy_, root_, &ra)) return std::unexpected(takeError());
    // The root's visual and depth serve a display source. openWindow() puts the frame's in their
    // place, since an image must match the drawable it is read from.
    visual_ = ra.visual;
    depth_ = ra.depth;

    if (source.window) {
        auto framed = openWindow(*source.window);
        if (!framed) return std::unexpected(framed.error());
    } else {
        // Reading outside the root is an X error, so the area is clipped: on a root 1920 wide, an
        // area 200 wide at x 1800 keeps 120 columns.
        area_ = source.area & QRect(0, 0, ra.width, ra.height);
        if (area_.isEmpty())
            return std::unexpected(ScreenStreamError{ScreenStreamError::Kind::outputGone, 0,
                                                     QStringLiteral("The display is not on the screen.")});
        drawable_ = root_;
        grabOrigin_ = area_.topLeft();
    }
    // NonEmpty sends one event when damage begins, then stays silent until run() subtracts it.
    // That happens before the picture is read, so a change during the reading raises a new event.
    if (damageEvent_ >= 0) damage_ = XDamageCreate(dpy_, source.window ? frame_ : root_, XDamageReportNonEmpty);
    // XDamageCreate returns before the server has judged it. The round trip in failedSince()
    // brings its error in.
    if (!prepareBuffers() || failedSince()) return std::unexpected(takeError());
    return area_;
}

std::expected<void, ScreenStreamError> X11ScreenStream::start(int framesPerSecond, FrameHandler onFrame,
                                                              StopHandler onStopped) {
    if (!dpy_) return std::unexpected(lostConnection());
    // A second start while the thread is there succeeds and changes nothing: the first rate and
    // handlers stay.
    if (thread_.joinable()) return {};
    // 60 pictures a second give 16,666,666 ns; zero and negative rates count as one.
    period_ = Nanoseconds(1'000'000'000 / std::max(1, framesPerSecond));
    onFrame_ = std::move(onFrame);
    onStopped_ = std::move(onStopped);
    // Must be cleared before the thread exists: left true by an earlier stop(), it would end run()
    // at its first test.
    stopping_ = false;
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        return std::unexpected(ScreenStreamError{ScreenStreamError::Kind::unsupported, errno,
                                                 QString::fromLocal8Bit(std::strerror(errno))});
    thread_ = std::thread([this] { run(); });
    return {};
}

// The order matters: the flag is set before the wake, so the woken thread sees it, and the
// descriptor and handlers go only after the join, since the thread uses both. The handlers run on
// that thread and so must not call this. Without a thread it only tidies up.
void X11ScreenStream::stop() {
    stopping_ = true;
    if (wakeFd_ >= 0) {
        // An eventfd takes exactly eight bytes. Nobody reads them back, so it stays readable and a
        // sleep begun after this write ends at once too.
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);  // the thread wakes at once
    }
    if (thread_.joinable()) thread_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    // Never called again: what they hold goes now, not with the stream.
    onFrame_ = {};
    onStopped_ = {};
}

// A window source: its frame, redirected, read from its pixmap.
std::expected<void, ScreenStreamError> X11ScreenStream::openWindow(Window window) {
    const ScreenStreamError gone{ScreenStreamError::Kind::windowGone, BadWindow,
                                 QStringLiteral("The window is not there.")};
    if (!composite_)
        return std::unexpected(ScreenStreamError{ScreenStreamError::Kind::unsupported, 0,
                                                 QStringLiteral("The X server cannot redirect windows (Composite).")});
    // Window managers often put a window inside a frame of their own. The climb stops at the
    // root's child, and 64 levels bound it should the tree change meanwhile.
    frame_ = window;
    for (int depth = 0; depth < 64; ++depth) {
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy_, frame_, &rootReturn, &parent, &children, &count)) return std::unexpected(gone);
        if (children) XFree(children);
        if (parent == 0 || parent == rootReturn) break;
        frame_ = parent;
    }
    XWindowAttributes wa;
    // The server gives a pixmap only to a viewable window, so a minimized one is reported as gone.
    if (!XGetWindowAttributes(dpy_, frame_, &wa) || wa.map_state != IsViewable) return std::unexpected(gone);
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(dpy_, frame_, root_, 0, 0, &x, &y, &child);
    // The translated origin lies inside the border, while the pixmap includes it. An inside of
    // 800x600 at (100, 50) with a border of 2 gives an area of 804x604 at (98, 48), read from the
    // pixmap's (0, 0).
    const int b = wa.border_width;
    area_ = QRect(x - b, y - b, wa.width + 2 * b, wa.height + 2 * b);
    // Brings the DestroyNotify by which readEvents() learns of the window's end.
    XSelectInput(dpy_, frame_, StructureNotifyMask);
    // Redirection must come before the naming, as only a redirected window has a pixmap of its
    // own. Automatic leaves it to the server to keep showing the window on the screen.
    XCompositeRedirectWindow(dpy_, frame_, CompositeRedirectAutomatic);
    named_ = XCompositeNameWindowPixmap(dpy_, frame_);
    if (failedSince()) {
        streamError = 0;
        return std::unexpected(lost_ ? lostConnection() : gone);
    }
    drawable_ = named_;
    grabOrigin_ = QPoint(0, 0);
    visual_ = wa.visual;
    depth_ = wa.depth;
    return {};
}

void X11ScreenStream::close() {
    if (!dpy_) return;
    {
        ThreadDisplay trap(dpy_);
        for (XImage*& image : images_) {
            if (!image) continue;
            image->data = nullptr;  // the pool's
            XDestroyImage(image);
            image = nullptr;
        }
        for (auto& [window, picture] : pictures_) XRenderFreePicture(dpy_, picture.picture);
        pictures_.clear();
        if (patch_) XFreePixmap(dpy_, patch_);
        patch_ = 0;
    }
    // Closing gives back everything else: redirections, damage, the
    // server's side of the shared memory.
    XThreads::close(dpy_);
    dpy_ = nullptr;
    // Drops only the stream's share: frames still holding the pool keep its memory mapped.
    pool_.reset();
}

}  // namespace x11stream

std::unique_ptr<ScreenStream> ScreenStream::create() { return std::make_unique<x11stream::X11ScreenStream>(); }

// The same climb and border sums as openWindow(), but over Qt's own connection, so no stream is
// needed. Nothing is returned when Qt does not run on X11, when the window goes away during the
// questions, or when 64 levels do not reach the top.
std::optional<QRect> windowFrame(quint32 window) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return std::nullopt;
    xcb_window_t frame = window;
    for (int depth = 0; depth < 64; ++depth) {
        xcb_generic_error_t* error = nullptr;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, frame), &error);
        std::free(error);
        if (!tree) return std::nullopt;
        const bool top = tree->parent == XCB_NONE || tree->parent == tree->root;
        // Copied out because the reply is freed before they are used.
        const xcb_window_t root = tree->root, parent = tree->parent;
        std::free(tree);
        if (top) {
            xcb_generic_error_t* e1 = nullptr;
            xcb_generic_error_t* e2 = nullptr;
            auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), &e1);
            auto* t = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, frame, root, 0, 0), &e2);
            std::optional<QRect> rect;
            if (g && t) {
                const int b = g->border_width;
                rect = QRect(t->dst_x - b, t->dst_y - b, g->width + 2 * b, g->height + 2 * b);
            }
            std::free(g);
            std::free(t);
            std::free(e1);
            std::free(e2);
            return rect;
        }
        frame = parent;
    }
    return std::nullopt;
}

}  // namespace pelmar
