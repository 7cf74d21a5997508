#include "platform/Screens.h"
#include "platform/XThreads.h"

#include "platform/core/Defaults.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QObject>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace pelmar {

namespace {

std::atomic<const Screens*> installedScreens{nullptr};

// What the X server says about the outputs and the desktop.
struct XFacts {
    QString primary;               // the RandR primary output, if any
    std::optional<QRect> workArea; // _NET_WORKAREA of the current desktop, root pixels
};

std::vector<long> cardinals(Display* dpy, Window root, const char* name) {
    std::vector<long> result;
    Atom atom = XInternAtom(dpy, name, False);  // cached by Xlib after the first call
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, root, atom, 0, 1024, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        type == XA_CARDINAL && format == 32) {
        const long* values = reinterpret_cast<long*>(data);
        result.assign(values, values + count);
    }
    if (data) XFree(data);
    return result;
}

XFacts readX(Display* dpy) {
    XFacts facts;
    Window root = DefaultRootWindow(dpy);

    int eventBase = 0, errorBase = 0;
    if (XRRQueryExtension(dpy, &eventBase, &errorBase)) {
        const RROutput primary = XRRGetOutputPrimary(dpy, root);
        XRRScreenResources* res = primary != None ? XRRGetScreenResourcesCurrent(dpy, root) : nullptr;
        if (res) {
            if (XRROutputInfo* info = XRRGetOutputInfo(dpy, res, primary)) {
                if (info->connection == RR_Connected)
                    facts.primary = QString::fromUtf8(info->name, info->nameLen);
                XRRFreeOutputInfo(info);
            }
            XRRFreeScreenResources(res);
        }
    }

    const std::vector<long> current = cardinals(dpy, root, "_NET_CURRENT_DESKTOP");
    const std::vector<long> areas = cardinals(dpy, root, "_NET_WORKAREA");
    const std::size_t at = current.empty() || current[0] < 0 ? 0 : std::size_t(current[0]) * 4;
    if (at + 4 <= areas.size() && areas[at + 2] > 0 && areas[at + 3] > 0)
        facts.workArea = QRect(int(areas[at]), int(areas[at + 1]), int(areas[at + 2]),
                               int(areas[at + 3]));
    return facts;
}

// The work area of one screen in Qt global coordinates. _NET_WORKAREA is one
// rectangle in root pixels over all screens; each screen takes its share.
QRect workArea(const QScreen* screen, const std::optional<QRect>& rootWorkArea) {
    if (!rootWorkArea) return screen->availableGeometry();
    const QRect g = screen->geometry();
    const qreal dpr = screen->devicePixelRatio();
    const QRect native(g.topLeft(), (QSizeF(g.size()) * dpr).toSize());
    const QRect part = native & *rootWorkArea;
    if (part.isEmpty()) return screen->availableGeometry();
    const QPointF offset = QPointF(part.topLeft() - native.topLeft()) / dpr;
    return QRectF(QPointF(g.topLeft()) + offset, QSizeF(part.size()) / dpr).toAlignedRect() & g;
}

// qGuiApp is a plain cast and wrong under a QCoreApplication.
QGuiApplication* guiApp() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance());
}

bool onGuiThread() {
    QGuiApplication* app = guiApp();
    return app && QThread::currentThread() == app->thread();
}

// On the GUI thread Qt's own connection answers at the cost of a few round
// trips; opening one costs far more. Other threads need their own. One at a
// time: libXext's per-display extension records are not safe to use while
// another thread closes a connection.
XFacts readX() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    QGuiApplication* app = guiApp();
    if (onGuiThread())
        if (auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>())
            if (Display* dpy = x11->display()) return readX(dpy);
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return {};
    Display* dpy = nullptr;
    XFacts facts;
    {
        const auto setUp = XThreads::extensionSetUp();
        dpy = XThreads::open(name);
        if (!dpy) return {};
        facts = readX(dpy);
    }
    XThreads::close(dpy);
    return facts;
}

std::vector<ScreenInfo> readScreens() {
    std::vector<ScreenInfo> result;
    if (!guiApp()) return result;
    const XFacts x = readX();
    const QList<QScreen*> screens = QGuiApplication::screens();

    QScreen* primary = nullptr;
    if (!x.primary.isEmpty())
        for (QScreen* s : screens)
            if (s->name() == x.primary) primary = s;
    if (!primary) primary = QGuiApplication::primaryScreen();

    auto info = [&](QScreen* s) {
        ScreenInfo i;
        i.screen = s;
        // Qt names X screens after their RandR outputs (or monitors, which
        // carry their output's name), so the name is the match.
        i.name = s->name();
        if (!i.name.isEmpty()) i.number = Screens::stableNumber(i.name);
        i.geometry = s->geometry();
        i.availableGeometry = workArea(s, x.workArea);
        i.devicePixelRatio = s->devicePixelRatio();
        return i;
    };
    if (primary) result.push_back(info(primary));
    for (QScreen* s : screens)
        if (s != primary) result.push_back(info(s));
    // The notch shelf lives on a notch; Linux screens have none of their own.
    if (primary && Defaults::shared().boolean(QStringLiteral("virtualNotch")).value_or(true))
        Screens::addVirtualNotch(result, primary->name());
    return result;
}

}  // namespace

const Screens& Screens::shared() {
    static const LinuxScreens linux;
    const Screens* p = installedScreens.load(std::memory_order_acquire);
    return p ? *p : linux;
}

void Screens::install(const Screens* provider) {
    installedScreens.store(provider, std::memory_order_release);
}

QPointF Screens::toScreenSpace(QPointF qt, const QRectF& primary) {
    return {qt.x() - primary.x(), primary.y() + primary.height() - qt.y()};
}

QPointF Screens::fromScreenSpace(QPointF p, const QRectF& primary) {
    return {p.x() + primary.x(), primary.y() + primary.height() - p.y()};
}

// A rectangle's top edge in Qt becomes its top (maximum y) in screen space,
// so the origin moves to the other corner.
QRectF Screens::toScreenSpace(const QRectF& qt, const QRectF& primary) {
    return {qt.x() - primary.x(), primary.y() + primary.height() - (qt.y() + qt.height()),
            qt.width(), qt.height()};
}

QRectF Screens::fromScreenSpace(const QRectF& r, const QRectF& primary) {
    return {r.x() + primary.x(), primary.y() + primary.height() - (r.y() + r.height()),
            r.width(), r.height()};
}

QRect Screens::toDevicePixels(const QRectF& qt, const std::vector<ScreenInfo>& screens) {
    const ScreenInfo* best = nullptr;
    qreal bestArea = -1;
    for (const ScreenInfo& s : screens) {
        const QRectF overlap = qt & QRectF(s.geometry);
        const qreal area = overlap.isEmpty() ? 0 : overlap.width() * overlap.height();
        if (area > bestArea) {
            best = &s;
            bestArea = area;
        }
    }
    const QPointF origin = best ? QPointF(best->geometry.topLeft()) : QPointF();
    const qreal dpr = best ? best->devicePixelRatio : 1.0;
    auto px = [](qreal v) { return int(std::lround(v)); };
    const int left = px(origin.x() + (qt.left() - origin.x()) * dpr);
    const int top = px(origin.y() + (qt.top() - origin.y()) * dpr);
    const int right = px(origin.x() + (qt.x() + qt.width() - origin.x()) * dpr);
    const int bottom = px(origin.y() + (qt.y() + qt.height() - origin.y()) * dpr);
    return QRect(left, top, right - left, bottom - top);
}

void Screens::addVirtualNotch(std::vector<ScreenInfo>& screens, const QString& primary) {
    for (ScreenInfo& screen : screens) {
        if (screen.name != primary) continue;
        const QRectF g = screen.geometry;
        const qreal depth = std::max<qreal>(24, screen.availableGeometry.top() - screen.geometry.top());
        const qreal side = (g.width() - virtualNotchWidth) / 2;
        screen.auxiliaryTopLeftArea = QRectF(g.left(), g.top(), side, depth);
        screen.auxiliaryTopRightArea = QRectF(g.left() + side + virtualNotchWidth, g.top(), side, depth);
        screen.safeAreaTop = depth;
        return;
    }
}

// FNV-1a (32 bit) of the UTF-8 name; 0 is kept free to mean "no number".
quint32 Screens::stableNumber(const QString& outputName) {
    quint32 hash = 2166136261u;
    for (char c : outputName.toUtf8()) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

LinuxScreens::LinuxScreens() = default;
LinuxScreens::~LinuxScreens() = default;

std::vector<ScreenInfo> LinuxScreens::all() const {
    if (!guiApp()) return {};
    if (onGuiThread()) {
        watch();
        return refresh();
    }
    {
        std::lock_guard lock(mutex_);
        if (snapshot_) return *snapshot_;
    }
    // Nothing read on the GUI thread yet: read directly, once.
    return readScreens();
}

std::vector<ScreenInfo> LinuxScreens::refresh() const {
    std::vector<ScreenInfo> screens = readScreens();
    std::lock_guard lock(mutex_);
    snapshot_ = screens;
    return screens;
}

void LinuxScreens::watch() const {
    if (watcher_) return;
    watcher_ = std::make_unique<QObject>();
    QObject* context = watcher_.get();
    auto follow = [this, context](QScreen* s) {
        QObject::connect(s, &QScreen::geometryChanged, context, [this] { refresh(); });
        QObject::connect(s, &QScreen::availableGeometryChanged, context, [this] { refresh(); });
        QObject::connect(s, &QScreen::physicalDotsPerInchChanged, context, [this] { refresh(); });
    };
    for (QScreen* s : QGuiApplication::screens()) follow(s);
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, context, [this, follow](QScreen* s) {
        follow(s);
        refresh();
    });
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, context, [this] { refresh(); });
    QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, context,
                     [this] { refresh(); });
}

}  // namespace pelmar
