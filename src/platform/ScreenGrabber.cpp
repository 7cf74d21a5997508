#include "platform/ScreenGrabber.h"
#include "platform/XThreads.h"

#include "platform/CaptureExclusion.h"
#include "platform/core/LargePages.h"

#include <QRegion>
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/xcb.h>

namespace pelmar::ScreenGrabber {

namespace {

using Clock = std::chrono::steady_clock;

// How long the clients beneath a window of ours may take, from when it left
// the screen, to repaint what it uncovered before the grab goes ahead
// without them.
constexpr auto kRepaintLimit = std::chrono::milliseconds(500);
// Windows looked at when finding the clients that must repaint; a desktop
// has far fewer.
constexpr std::size_t kMaxWindows = 4096;
constexpr int kConnectionLost = -1;

// Calls take turns: they share one connection and the state below, and
// libXext keeps its per-display extension records in a list that it reads
// without a lock.
std::mutex mutex;

// Xlib's error handler is one per process and its default ends the process.
// Ours records the errors of the capture connection (used only by the thread
// that holds `mutex`) and hands every other error to whoever was installed
// before.
std::atomic<Display*> trapped{nullptr};
std::atomic<XErrorHandler> chained{nullptr};
std::atomic<bool> lost{false};
int trapCode = 0;

int onXError(Display* dpy, XErrorEvent* event) {
    if (dpy == trapped.load()) {
        if (trapCode == 0) trapCode = event->error_code;
        return 0;
    }
    if (XErrorHandler previous = chained.load()) return previous(dpy, event);
    return 0;
}

void onConnectionLost(Display* dpy, void*) {
    // Returning keeps the process alive; Xlib marks the connection dead.
    if (dpy == trapped.load()) lost = true;
}

// Puts our handler (back) in place; someone may have replaced it since.
void installHandler() {
    XErrorHandler old = XSetErrorHandler(onXError);
    if (old != onXError) chained.store(old);
}

struct Link {
    Display* dpy = nullptr;
    std::string name;  // the DISPLAY it was opened for
    Window root = 0;
    bool shm = false;
    bool shape = false;
    int damageEvent = -1;  // the Damage extension's first event, -1 without it
    Atom opacity = 0;
    Atom compositor = 0;
};
Link link;

// The shared memory grabs are read through, kept from one grab to the next:
// fresh pages cost both sides a fault each, more than the copy itself. A
// grab whose pixels are already laid out as an image's is handed out in the
// segment itself, which is then lent until the last copy of that picture
// goes; a grab meanwhile takes a new segment.
struct Mapping {
    char* address = nullptr;
    explicit Mapping(char* at) : address(at) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { shmdt(address); }
};
struct Segment {
    XShmSegmentInfo info{};
    std::size_t bytes = 0;
    std::shared_ptr<Mapping> mapping;  // ours; unmapped with the last picture lent from it
};
std::optional<Segment> segment;

// Repaints awaited after windows of ours left part of the screen. Damage on
// the root tells what has been painted since; Expose events and damage on
// the windows beneath tell which clients still have to repaint. Nothing
// counts before the leaving windows are unmapped: until then what is drawn
// may be their own last frame.
struct Watched {
    QPoint origin;  // on the root
    Damage damage = 0;
};
struct Watch {
    std::unordered_set<Window> leaving;            // not unmapped yet
    QRegion unpainted;                             // root pixels not painted since
    std::unordered_map<Window, Watched> watched;   // windows whose clients repaint on Expose
    std::unordered_map<Damage, Window> damaged;    // their damage objects
    std::unordered_map<Window, QRegion> exposed;   // exposed and not painted since
    std::vector<Window> selected;                  // windows we asked for events
    Damage root = 0;
    Clock::time_point deadline;
};
std::optional<Watch> watch;

// Waits for the server to answer everything sent so far; returns the first
// error since the last call, or 0.
int takeError() {
    if (!lost) XSync(link.dpy, False);
    if (lost) return kConnectionLost;
    const int code = trapCode;
    trapCode = 0;
    return code;
}

QString describe(int code) {
    if (code == kConnectionLost) return QStringLiteral("The connection to the X display was lost.");
    char text[256] = {};
    XGetErrorText(link.dpy, code, text, sizeof text);
    return QStringLiteral("The X server refused to read the screen: %1.").arg(QString::fromLocal8Bit(text));
}

void readEvents() {
    while (!lost && XPending(link.dpy) > 0) {
        XEvent event;
        XNextEvent(link.dpy, &event);
        if (!watch) continue;
        if (event.type == UnmapNotify || event.type == DestroyNotify) {
            const Window gone = event.type == UnmapNotify ? event.xunmap.window : event.xdestroywindow.window;
            // The clients' time starts once our windows are off the screen: on a
            // busy machine they may leave long after the watch began.
            if (watch->leaving.erase(gone) && watch->leaving.empty()) watch->deadline = Clock::now() + kRepaintLimit;
        } else if (!watch->leaving.empty()) {
            continue;  // drawn before our windows went
        } else if (event.type == Expose) {
            const XExposeEvent& e = event.xexpose;
            const auto it = watch->watched.find(e.window);
            if (it != watch->watched.end())
                watch->exposed[e.window] += QRect(it->second.origin + QPoint(e.x, e.y), QSize(e.width, e.height));
        } else if (link.damageEvent >= 0 && event.type == link.damageEvent + XDamageNotify) {
            const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
            if (d.damage == watch->root) {
                watch->unpainted -= QRect(d.area.x, d.area.y, d.area.width, d.area.height);
            } else if (const auto it = watch->damaged.find(d.damage); it != watch->damaged.end()) {
                // Painted by its client, as a rule: the server's own background
                // paint comes before the Expose. Damage in a window is not always
                // drawn there (a shaped window above leaks its drawing into it),
                // so only what is covered counts.
                const auto exposed = watch->exposed.find(it->second);
                if (exposed != watch->exposed.end()) {
                    exposed->second -= QRect(watch->watched.at(it->second).origin + QPoint(d.area.x, d.area.y),
                                             QSize(d.area.width, d.area.height));
                    if (exposed->second.isEmpty()) watch->exposed.erase(exposed);
                }
            }
        }
    }
}

void endWatch() {
    if (!watch) return;
    if (!lost) {
        for (Window window : watch->selected) XSelectInput(link.dpy, window, NoEventMask);
        for (const auto& [damage, window] : watch->damaged) XDamageDestroy(link.dpy, damage);
        XDamageDestroy(link.dpy, watch->root);
        takeError();  // a watched window may be gone
    }
    watch.reset();
    readEvents();  // drops what arrived for it
}

void endWatchIfOver() {
    if (!watch) return;
    const bool done = watch->leaving.empty() && watch->unpainted.isEmpty() && watch->exposed.empty();
    if (done || Clock::now() >= watch->deadline) endWatch();
}

void dropSegment();

void disconnect() {
    endWatch();
    dropSegment();
    if (link.dpy) XThreads::close(link.dpy);
    trapped = nullptr;
    link = {};
    lost = false;
    trapCode = 0;
}

// The capture connection, opened for the current DISPLAY; nullptr when the
// display does not open.
Display* connection() {
    installHandler();
    const char* env = std::getenv("DISPLAY");
    const std::string name = env ? env : "";
    if (link.dpy && (lost || name != link.name)) disconnect();
    if (link.dpy) return link.dpy;
    if (name.empty()) return nullptr;
    const auto setUp = XThreads::extensionSetUp();
    Display* dpy = XThreads::open(name.c_str());
    if (!dpy) return nullptr;
    trapped = dpy;
    XSetIOErrorExitHandler(dpy, onConnectionLost, nullptr);
    link.dpy = dpy;
    link.name = name;
    link.root = DefaultRootWindow(dpy);
    link.shm = XShmQueryExtension(dpy);
    int shapeEvent = 0, shapeError = 0;
    link.shape = XShapeQueryExtension(dpy, &shapeEvent, &shapeError);
    int event = 0, error = 0, major = 1, minor = 1;
    if (XDamageQueryExtension(dpy, &event, &error) && XDamageQueryVersion(dpy, &major, &minor))
        link.damageEvent = event;
    link.opacity = XInternAtom(dpy, "_NET_WM_WINDOW_OPACITY", False);
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    link.compositor = XInternAtom(dpy, selection.c_str(), False);
    return dpy;
}

// Every call starts here: the connection, with what arrived since the last
// call read and a watch that is over ended.
Display* begin() {
    Display* dpy = connection();
    if (!dpy) return nullptr;
    readEvents();
    endWatchIfOver();
    return dpy;
}

// The windows in `area` whose clients repaint on Expose, with their origins
// on the root, apart from `leaving` and what lies inside them. Level by
// level, each level's requests sent at once.
void findRepainters(std::unordered_map<Window, QPoint>& found, const QRegion& area,
                    const std::unordered_set<Window>& leaving) {
    xcb_connection_t* c = XGetXCBConnection(link.dpy);
    XFlush(link.dpy);
    struct Node {
        xcb_window_t window;
        QPoint parent;  // the parent's origin on the root
    };
    std::vector<Node> level;
    const auto addChildren = [&](xcb_query_tree_cookie_t cookie, QPoint origin, std::vector<Node>& into) {
        xcb_generic_error_t* error = nullptr;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, cookie, &error);
        std::free(error);
        if (!tree) return;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) into.push_back({children[i], origin});
        std::free(tree);
    };
    addChildren(xcb_query_tree(c, xcb_window_t(link.root)), QPoint(0, 0), level);

    std::size_t seen = 0;
    while (!level.empty() && seen < kMaxWindows) {
        seen += level.size();
        std::vector<xcb_get_window_attributes_cookie_t> attributes;
        std::vector<xcb_get_geometry_cookie_t> geometries;
        for (const Node& n : level) {
            attributes.push_back(xcb_get_window_attributes(c, n.window));
            geometries.push_back(xcb_get_geometry(c, n.window));
        }
        std::vector<std::pair<xcb_query_tree_cookie_t, QPoint>> trees;
        for (std::size_t i = 0; i < level.size(); ++i) {
            xcb_generic_error_t* error = nullptr;
            xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, attributes[i], &error);
            std::free(error);
            error = nullptr;
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, geometries[i], &error);
            std::free(error);
            if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE &&
                a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT && !leaving.contains(level[i].window)) {
                const QPoint origin = level[i].parent + QPoint(g->x + g->border_width, g->y + g->border_width);
                if (area.intersects(QRect(origin, QSize(g->width, g->height)))) {
                    if (a->all_event_masks & XCB_EVENT_MASK_EXPOSURE) found.emplace(level[i].window, origin);
                    trees.emplace_back(xcb_query_tree(c, level[i].window), origin);
                }
            }
            std::free(a);
            std::free(g);
        }
        level.clear();
        for (const auto& [cookie, origin] : trees) addChildren(cookie, origin, level);
    }
}

// The window and, where a window manager framed it, its frame: the child of
// the root that holds it.
std::vector<Window> withFrame(Window window) {
    std::vector<Window> chain{window};
    for (Window at = window;;) {
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(link.dpy, at, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == None || parent == root) break;
        chain.push_back(parent);
        at = parent;
    }
    if (chain.size() > 1) chain.erase(chain.begin() + 1, chain.end() - 1);
    return chain;
}

// `leaving` with their frames, those of them that are viewable; asked for
// all at once, so a screen full of our windows costs few round trips.
std::vector<Window> viewableWithFrames(const std::vector<Window>& leaving) {
    xcb_connection_t* c = XGetXCBConnection(link.dpy);
    XFlush(link.dpy);
    std::vector<xcb_query_tree_cookie_t> trees;
    for (Window w : leaving) trees.push_back(xcb_query_tree(c, xcb_window_t(w)));
    std::vector<Window> chain;
    for (std::size_t i = 0; i < leaving.size(); ++i) {
        xcb_generic_error_t* error = nullptr;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, trees[i], &error);
        std::free(error);
        if (!tree) continue;  // gone already
        const bool topLevel = tree->parent == XCB_NONE || tree->parent == tree->root;
        std::free(tree);
        if (topLevel) {
            chain.push_back(leaving[i]);
        } else {
            const std::vector<Window> framed = withFrame(leaving[i]);
            chain.insert(chain.end(), framed.begin(), framed.end());
        }
    }
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    for (Window w : chain) attributes.push_back(xcb_get_window_attributes(c, xcb_window_t(w)));
    std::vector<Window> out;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        xcb_generic_error_t* error = nullptr;
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, attributes[i], &error);
        std::free(error);
        if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) out.push_back(chain[i]);
        std::free(a);
    }
    return out;
}

// Starts watching `area` for repaints once `leaving` (viewable windows of
// ours over it) are unmapped. A watch under way is started afresh over its
// own area too: windows may have come and gone since it began.
void watchRepaints(QRegion area, std::vector<Window> leaving) {
    if (link.damageEvent < 0 || area.isEmpty()) return;  // nothing to tell repaints by
    if (watch) {
        area += watch->unpainted;
        for (const auto& [window, exposed] : watch->exposed) area += exposed;
        leaving.insert(leaving.end(), watch->leaving.begin(), watch->leaving.end());
        endWatch();
    }
    watch.emplace();
    watch->root = XDamageCreate(link.dpy, link.root, XDamageReportRawRectangles);
    watch->unpainted = area;
    watch->deadline = Clock::now() + kRepaintLimit;
    const std::unordered_set<Window> skip(leaving.begin(), leaving.end());
    // A managed window is gone from the screen once its frame is.
    for (Window w : viewableWithFrames(leaving)) {
        if (!watch->leaving.insert(w).second) continue;
        XSelectInput(link.dpy, w, StructureNotifyMask);
        watch->selected.push_back(w);
    }
    std::unordered_map<Window, QPoint> found;
    findRepainters(found, area, skip);
    for (const auto& [window, origin] : found) {
        const Damage damage = XDamageCreate(link.dpy, window, XDamageReportRawRectangles);
        watch->watched.emplace(window, Watched{origin, damage});
        watch->damaged.emplace(damage, window);
        XSelectInput(link.dpy, window, ExposureMask);
        watch->selected.push_back(window);
    }
    takeError();  // from here on the server reports; a window may be gone already
}

// Waits until what windows of ours uncovered in `rect` has been painted
// again, or until the watch runs out.
void waitForRepaint(const QRect& rect) {
    while (watch && !lost) {
        readEvents();
        const bool exposed = std::any_of(watch->exposed.begin(), watch->exposed.end(),
                                         [&](const auto& e) { return e.second.intersects(rect); });
        if (watch->leaving.empty() && !exposed && !watch->unpainted.intersects(rect)) return;
        const auto left = watch->deadline - Clock::now();
        if (left <= Clock::duration::zero()) return;
        pollfd pfd{ConnectionNumber(link.dpy), POLLIN, 0};
        poll(&pfd, 1, int(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
}

// Whether a compositing manager runs, so that window opacity counts.
bool composited() { return XGetSelectionOwner(link.dpy, link.compositor) != None; }

// The part of `covered` (on the root) that `window`, with its origin at
// `origin`, shows through its bounding shape. Rounded panels are shaped:
// their corners never covered anything, so nothing repaints there and no
// grab may wait for it.
QRegion shape(Window window, QPoint origin, const QRect& covered) {
    if (!link.shape) return covered;
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(link.dpy, window, ShapeBounding, &count, &ordering);
    if (!rects) return covered;  // gone, or an error: the rectangle it had
    QRegion shown;
    for (int i = 0; i < count; ++i)
        shown += QRect(origin.x() + rects[i].x, origin.y() + rects[i].y, rects[i].width, rects[i].height);
    XFree(rects);
    return shown & covered;
}

// Our registered windows that show on `rect`: viewable, able to show
// anything, not fully transparent under a compositor, and meeting it. Each
// with the part of `rect` it covers through its shape. Asked for all at once.
std::vector<std::pair<Window, QRegion>> coveringWindows(const QRect& rect) {
    const std::vector<quintptr> ids = CaptureExclusion::windows();
    xcb_connection_t* c = XGetXCBConnection(link.dpy);
    XFlush(link.dpy);
    struct Asked {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_property_cookie_t opacity;
    };
    std::vector<Asked> asked;
    for (quintptr id : ids) {
        const auto w = xcb_window_t(id);
        asked.push_back({xcb_get_window_attributes(c, w), xcb_get_geometry(c, w),
                         xcb_translate_coordinates(c, w, xcb_window_t(link.root), 0, 0),
                         xcb_get_property(c, 0, w, xcb_atom_t(link.opacity), XCB_ATOM_CARDINAL, 0, 1)});
    }
    // Every reply is read, so none is left behind on the connection. The error is
    // taken by address: an argument read by value may be read before the reply
    // call fills it in, and the error would leak.
    const auto take = [](auto* reply, xcb_generic_error_t** error) {
        std::free(*error);
        return std::unique_ptr<std::remove_pointer_t<decltype(reply)>, decltype(&std::free)>(reply, &std::free);
    };
    struct Candidate {
        Window window;
        QPoint origin;
        QRect covered;
    };
    std::vector<Candidate> candidates;
    std::optional<bool> compositor;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        xcb_generic_error_t* e1 = nullptr;
        xcb_generic_error_t* e2 = nullptr;
        xcb_generic_error_t* e3 = nullptr;
        xcb_generic_error_t* e4 = nullptr;
        const auto a = take(xcb_get_window_attributes_reply(c, asked[i].attributes, &e1), &e1);
        const auto g = take(xcb_get_geometry_reply(c, asked[i].geometry, &e2), &e2);
        const auto t = take(xcb_translate_coordinates_reply(c, asked[i].origin, &e3), &e3);
        const auto p = take(xcb_get_property_reply(c, asked[i].opacity, &e4), &e4);
        if (!a || !g || !t || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        const int b = g->border_width;
        const QRect covered = QRect(t->dst_x - b, t->dst_y - b, g->width + 2 * b, g->height + 2 * b) & rect;
        if (covered.isEmpty()) continue;
        const bool transparent = p && p->type == XCB_ATOM_CARDINAL && p->format == 32 &&
                                 xcb_get_property_value_length(p.get()) == 4 &&
                                 *static_cast<const std::uint32_t*>(xcb_get_property_value(p.get())) == 0;
        if (transparent) {
            if (!compositor) compositor = composited();
            if (*compositor) continue;
        }
        candidates.push_back({Window(ids[i]), QPoint(t->dst_x, t->dst_y), covered});
    }
    std::vector<std::pair<Window, QRegion>> found;
    for (const Candidate& w : candidates)
        if (QRegion shown = shape(w.window, w.origin, w.covered); !shown.isEmpty()) found.emplace_back(w.window, shown);
    return found;
}

int channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long max = mask >> shift;
    return int(((pixel & mask) >> shift) * 255 / max);
}

// Whether the image's pixels are 32-bit words 0x??RRGGBB in this machine's
// byte order, as a QImage of Format_RGB32 holds them but for the top byte.
bool nativeRgb32(const XImage* img) {
    const bool native = img->byte_order ==
                        (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
    return img->bits_per_pixel == 32 && native && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
           img->blue_mask == 0xff && img->bytes_per_line % 4 == 0;
}

// The grab in the current segment as an image, without a copy: the segment
// is lent to it. A null image when its pixels need converting.
QImage lend(XImage* img) {
    if (!segment || !nativeRgb32(img)) return {};
    for (int y = 0; y < img->height; ++y) {
        auto* row = reinterpret_cast<quint32*>(img->data + std::size_t(y) * img->bytes_per_line);
        for (int x = 0; x < img->width; ++x) row[x] |= 0xff000000u;  // opaque, as RGB32 must be
    }
    auto* holder = new (std::nothrow) std::shared_ptr<Mapping>(segment->mapping);
    if (!holder) return {};
    QImage out(reinterpret_cast<uchar*>(img->data), img->width, img->height, img->bytes_per_line,
               QImage::Format_RGB32, [](void* held) { delete static_cast<std::shared_ptr<Mapping>*>(held); }, holder);
    if (out.isNull()) delete holder;
    return out;
}

QImage toImage(XImage* img) {
    QImage out = LargePages::image(img->width, img->height, QImage::Format_RGB32);
    if (out.isNull()) return out;
    const bool native = img->byte_order ==
                        (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
    if (img->bits_per_pixel == 32 && native && img->red_mask == 0xff0000 &&
        img->green_mask == 0xff00 && img->blue_mask == 0xff) {
        for (int y = 0; y < img->height; ++y) {
            auto* dst = reinterpret_cast<quint32*>(out.scanLine(y));
            const auto* src = reinterpret_cast<const quint32*>(img->data + std::size_t(y) * img->bytes_per_line);
            for (int x = 0; x < img->width; ++x) dst[x] = src[x] | 0xff000000u;  // one pass over the pixels
        }
        return out;
    }
    for (int y = 0; y < img->height; ++y) {
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < img->width; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            dst[x] = qRgb(channel(p, img->red_mask), channel(p, img->green_mask),
                          channel(p, img->blue_mask));
        }
    }
    return out;
}

void dropSegment() {
    if (!segment) return;
    if (link.dpy && !lost) {
        XShmDetach(link.dpy, &segment->info);
        takeError();
    }
    segment.reset();
}

// A segment of at least `bytes` that the server has attached, or nullptr.
XShmSegmentInfo* segmentFor(std::size_t bytes) {
    if (segment && segment->bytes >= bytes && segment->mapping.use_count() == 1) return &segment->info;
    dropSegment();
    XShmSegmentInfo info{};
    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info.shmid < 0) return nullptr;
    info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    if (info.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(info.shmid, IPC_RMID, nullptr);
        return nullptr;
    }
    info.readOnly = False;
    const bool attached = XShmAttach(link.dpy, &info) && takeError() == 0;
    // Marked for removal now, so the segment goes with its last detach.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(info.shmaddr);
        return nullptr;
    }
    try {
        segment = Segment{info, bytes, std::make_shared<Mapping>(info.shmaddr)};
    } catch (const std::bad_alloc&) {
        XShmDetach(link.dpy, &info);
        takeError();
        shmdt(info.shmaddr);
        return nullptr;
    }
    return &segment->info;
}

// Shared memory spares the copy through the socket; it fails on a remote
// display or where the server has no MIT-SHM, and then nullopt sends us to
// the plain request.
std::optional<QImage> grabShm(const XWindowAttributes& ra, const QRect& r) {
    Display* dpy = link.dpy;
    if (!link.shm) return std::nullopt;
    XImage* img = XShmCreateImage(dpy, ra.visual, unsigned(ra.depth), ZPixmap, nullptr, nullptr,
                                  unsigned(r.width()), unsigned(r.height()));
    if (!img) return std::nullopt;
    XShmSegmentInfo* info = segmentFor(std::size_t(img->bytes_per_line) * std::size_t(img->height));
    if (!info) {
        XDestroyImage(img);
        return std::nullopt;
    }
    img->obdata = reinterpret_cast<char*>(info);
    img->data = info->shmaddr;
    QImage out;
    if (XShmGetImage(dpy, link.root, img, r.x(), r.y(), AllPlanes) && takeError() == 0) {
        out = lend(img);
        if (out.isNull()) out = toImage(img);
    }
    img->data = nullptr;  // the segment's, not Xlib's to free
    XDestroyImage(img);
    if (out.isNull()) return std::nullopt;
    return out;
}

std::expected<QImage, QString> grabCore(const QRect& r) {
    XImage* img = XGetImage(link.dpy, link.root, r.x(), r.y(), unsigned(r.width()),
                            unsigned(r.height()), AllPlanes, ZPixmap);
    const int error = takeError();
    if (!img || error) {
        if (img) XDestroyImage(img);
        if (error) return std::unexpected(describe(error));
        return std::unexpected(QStringLiteral("The X server did not return the screen image."));
    }
    QImage out = toImage(img);
    XDestroyImage(img);
    if (out.isNull()) return std::unexpected(QStringLiteral("The screen image is too large."));
    return out;
}

// The pixels of `clip`, which lies on the root window, with our windows that
// cover part of it out of the way.
std::expected<QImage, QString> grabOnScreen(const XWindowAttributes& ra, const QRect& clip) {
    const auto covering = coveringWindows(clip);
    if (!covering.empty()) {
        QRegion area;
        std::vector<Window> leaving;
        for (const auto& [window, covered] : covering) {
            area += covered;
            leaving.push_back(window);
        }
        watchRepaints(area, leaving);
        for (const auto& [window, covered] : covering) XUnmapWindow(link.dpy, window);
        takeError();
    }
    waitForRepaint(clip);
    std::expected<QImage, QString> image;
    if (auto shm = grabShm(ra, clip))
        image = std::move(*shm);
    else
        image = grabCore(clip);
    for (const auto& [window, covered] : covering) XMapWindow(link.dpy, window);
    if (!covering.empty()) takeError();
    endWatchIfOver();
    return image;
}

}  // namespace

bool connected() {
    std::lock_guard lock(mutex);
    if (!begin()) return false;
    if (takeError() != kConnectionLost) return true;
    return begin() != nullptr;  // the server went away since: try afresh
}

void releaseMemory() {
    std::lock_guard lock(mutex);
    dropSegment();
}

void expectRepaint(const QRect& deviceArea, const std::vector<quintptr>& leaving) {
    if (deviceArea.isEmpty()) return;
    std::lock_guard lock(mutex);
    if (!begin()) return;
    std::vector<Window> going;
    for (quintptr id : leaving) going.push_back(static_cast<Window>(id));
    watchRepaints(QRegion(deviceArea), going);
}

std::expected<QImage, QString> grab(const QRect& deviceRect) {
    if (deviceRect.width() <= 0 || deviceRect.height() <= 0)
        return std::unexpected(QStringLiteral("The rectangle to capture is empty."));

    std::lock_guard lock(mutex);
    if (!begin()) return std::unexpected(QStringLiteral("Could not connect to the X display."));
    XWindowAttributes ra;
    if (!XGetWindowAttributes(link.dpy, link.root, &ra) || takeError())
        return std::unexpected(QStringLiteral("Could not read the X root window."));
    const QRect root(0, 0, ra.width, ra.height);
    if (qint64(deviceRect.width()) * deviceRect.height() > qint64(root.width()) * root.height())
        return std::unexpected(QStringLiteral("The rectangle to capture is larger than the screen."));

    const QRect clip = deviceRect & root;
    std::optional<QImage> part;
    if (!clip.isEmpty()) {
        auto shot = grabOnScreen(ra, clip);
        if (!shot) return shot;
        // The whole rectangle is on screen: no black border to add, so no second copy.
        if (clip == deviceRect) return shot;
        part = std::move(*shot);
    }
    QImage framed(deviceRect.size(), QImage::Format_RGB32);
    if (framed.isNull()) return std::unexpected(QStringLiteral("The screen image is too large."));
    framed.fill(Qt::black);
    if (part) {
        const QPoint at = clip.topLeft() - deviceRect.topLeft();
        for (int y = 0; y < part->height(); ++y)
            std::memcpy(framed.scanLine(at.y() + y) + std::size_t(at.x()) * 4, part->constScanLine(y),
                        std::size_t(part->width()) * 4);
    }
    return framed;
}

}  // namespace pelmar::ScreenGrabber
