// Live annotation on the test X server: bare, under a compositing manager
// (xcompmgr) and under a window manager (openbox). The shortcut, drawing with
// real input, what a root grab shows, click-through, the keyboard and toasts
// over the overlays.
#include "annotate/AnnotationToolbar.h"
#include "annotate/AnnotationView.h"
#include "annotate/AnnotationWindow.h"
#include "annotate/DownloadChooser.h"
#include "annotate/LiveAnnotation.h"
#include "design/IconButton.h"
#include "design/Toast.h"
#include "platform/Compositor.h"
#include "platform/GlobalInput.h"
#include "platform/GlobalShortcuts.h"
#include "platform/HotKeys.h"
#include "platform/ScreenGrabber.h"
#include "platform/Screens.h"
#include "platform/core/Defaults.h"
#include "shell/AppDelegate.h"
#include "shell/Shortcuts.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QWindow>
#include <QtConcurrent/QtConcurrent>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include "support/X11TestWindow.h"
#include <X11/extensions/shape.h>
#include "shell/x11/XInput.h"  // last: Xlib macros

using namespace pelmar;

namespace {

// The tests place strokes, clicks and windows in these root coordinates and expect a server screen
// of this size. XGetImage in rootImage() asks for exactly this rectangle, and the server refuses a
// request that reaches beyond the screen.
const QRect kRoot(0, 0, 1920, 1080);
// New strokes are expected in the first palette colour, so a grab that shows this colour at a
// point of the drawn line proves that the stroke is there.
const QRgb kInk = LiveAnnotation::palette()[0].rgb();

// The value decides which helper SetUp starts: none, xcompmgr or openbox. It also decides what the
// overlay paints beneath the strokes: a grabbed picture for plain and managed, nothing for
// composited.
enum class Desktop { plain, composited, managed };

// Whether a window manager runs: one owns the selection WM_S0.
bool windowManagerRunning() {
    // A short-lived connection asks the server itself, so the answer does not depend on what Qt
    // has cached. The atom is created if no client has named it yet, and an owner of 0 means that
    // nobody holds the selection.
    Display* dpy = XOpenDisplay(nullptr);
    const bool owned = XGetSelectionOwner(dpy, XInternAtom(dpy, "WM_S0", False)) != 0;
    XCloseDisplay(dpy);
    return owned;
}

// Returns once xdotool has exited, so its input has been sent by then, though the program may not
// have handled it yet; callers wait for the effect. A failed ASSERT leaves this helper only, and
// the test goes on with the failure recorded.
void xdotool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(process.waitForFinished(10000)) << "xdotool did not finish";
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// The root window as the server shows it, our panels included.
QImage rootImage() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return {};
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, kRoot.width(), kRoot.height(), AllPlanes, ZPixmap);
    QImage out;
    if (image) {
        // This QImage only wraps the buffer of the XImage, with its row stride, so the deep copy
        // has to be made before XDestroyImage frees the pixels. If the grab fails, the null image
        // is returned.
        out = QImage(reinterpret_cast<const uchar*>(image->data), image->width, image->height, image->bytes_per_line,
                     QImage::Format_RGB32)
                  .copy();
        XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    return out;
}

// Root windows bottom to top.
std::vector<unsigned long> stacking() {
    Display* dpy = XOpenDisplay(nullptr);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<unsigned long> order;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        // The list belongs to Xlib and is copied before it is freed. A failed query leaves the
        // order empty, which a caller that searches for a window sees as not found.
        order.assign(children, children + count);
        XFree(children);
    }
    XCloseDisplay(dpy);
    return order;
}

// Whether the server takes no pointer input for the window (an empty input shape).
bool takesNoInput(unsigned long window) {
    Display* dpy = XOpenDisplay(nullptr);
    // Starting at -1 keeps a query that never fills in the count from passing for an empty shape.
    // A window whose input was never shaped reports one rectangle, so 0 means that the input
    // region was really emptied.
    int count = -1, ordering = 0;
    if (XRectangle* rects = XShapeGetRectangles(dpy, window, ShapeInput, &count, &ordering)) XFree(rects);
    XCloseDisplay(dpy);
    return count == 0;
}

// Compares channel by channel and ignores alpha. With a tolerance of 2 and a green of 0xa0, values
// from 0x9e to 0xa2 match and 0xa3 does not.
bool near(QRgb a, QRgb b, int tolerance = 8) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The mask drops the alpha byte, so opaque white 0xffffffff becomes "#ffffff". Comparing these
// strings demands an exact colour and prints readable values when an expectation fails.
std::string hex(QRgb c) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06x", c & 0xffffff);
    return text;
}

// A plain window on a connection of its own that counts the presses it gets.
class Target {
public:
    Target(const QRect& rect, unsigned long colour) : dpy_(XOpenDisplay(nullptr)), rect_(rect) {
        XSetWindowAttributes attrs{};
        // A window manager leaves such a window alone, so under openbox too it gets no frame and
        // stays exactly at the given rectangle, where the tests aim their clicks.
        attrs.override_redirect = True;
        attrs.background_pixel = colour;
        attrs.event_mask = ButtonPressMask;
        window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), rect.x(), rect.y(), unsigned(rect.width()),
                                unsigned(rect.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
        XMapRaised(dpy_, window_);
        // No event loop serves this connection, so requests would sit in Xlib's buffer. The round
        // trip makes sure the server has handled them before the constructor returns.
        XSync(dpy_, False);
    }
    ~Target() {
        XDestroyWindow(dpy_, window_);
        XCloseDisplay(dpy_);
    }
    void setColour(unsigned long colour) {
        // Setting the background changes only what later clears will paint. XClearWindow is what
        // fills the visible window with the new colour.
        XSetWindowBackground(dpy_, window_, colour);
        XClearWindow(dpy_, window_);
        XSync(dpy_, False);
    }
    // Counts and removes the presses that have arrived since the last call. The XSync first brings
    // in events the server has already sent. Because the queue is emptied, a call can also serve
    // to discard old presses before the next check.
    int takePresses() {
        XSync(dpy_, False);
        int count = 0;
        XEvent event;
        while (XCheckTypedWindowEvent(dpy_, window_, ButtonPress, &event)) ++count;
        return count;
    }
    QRect rect() const { return rect_; }

private:
    Display* dpy_;
    Window window_ = 0;
    QRect rect_;
};

// The share of the pixels of `rect` within 12 of `colour` on every channel.
double share(const QImage& image, const QRect& rect, const QColor& colour) {
    // Clipping to the image keeps pixel() in range, and the share is taken of the clipped area. A
    // rectangle wholly outside gives 0 instead of a division by zero. A 320 x 140 window has 44800
    // pixels, so a share above 0.3 needs more than 13440 matches.
    const QRect r = rect & image.rect();
    if (r.isEmpty()) return 0;
    int hits = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence the
    // inclusive comparisons.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) hits += near(image.pixel(x, y), colour.rgb(), 12);
    return double(hits) / (r.width() * r.height());
}

// An xmessage window of a background colour, titled so that it can be found.
class Message {
public:
    Message(const QString& title, const QColor& background, QPoint at) : title_(title) {
        // Runs in the child before xmessage is executed and asks the kernel to kill it when its
        // parent dies. Without it a crashed test would leave its window on the server for the
        // tests that follow.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.start(QStringLiteral("xmessage"),
                       {"-title", title, "-bg", background.name(), "-fg", "white", "-geometry",
                        QStringLiteral("320x140+%1+%2").arg(at.x()).arg(at.y()), "A window that came or went"});
    }
    ~Message() { close(); }
    // May be called more than once: the destructor repeats it after an explicit close, when there
    // is no process left to kill. The window disappears once the server notices the lost
    // connection, so callers still wait for the screen to change.
    void close() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    // Where its window is on the root, once it is mapped.
    std::optional<QRect> rect() const {
        // Looks the window up afresh on each call, so it can be polled until the window shows. The
        // title is used as an anchored regular expression and should hold no special characters;
        // of several matches the first counts.
        QProcess search;
        search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^" + title_ + "$"});
        search.waitForFinished(10000);
        const QString id = QString::fromUtf8(search.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
        if (id.isEmpty()) return std::nullopt;
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {"-id", id});
        info.waitForFinished(10000);
        const QString text = QString::fromUtf8(info.readAllStandardOutput());
        // Reads a whole number after a label in xwininfo's output, such as 300 from "Width: 300".
        // The sign is allowed because a window can lie left of or above the screen.
        const auto field = [&](const char* name) {
            const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)"));
            const auto m = re.match(text);
            return m.hasMatch() ? std::optional(m.captured(1).toInt()) : std::nullopt;
        };
        const auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y"), w = field("Width"),
                   h = field("Height");
        // The window can vanish between the search and the xwininfo call. The output then lacks
        // these fields, and the caller gets the same answer as for a window not yet mapped.
        if (!x || !y || !w || !h) return std::nullopt;
        return QRect(*x, *y, *w, *h);
    }

private:
    QString title_;
    QProcess process_;
};

// Each test runs once per Desktop value. SetUp brings the server into that state before the test
// starts its session, and TearDown takes down the session, the installed screens and the helper in
// that order, so that the next test finds a bare server.
class LiveAnnotationX11 : public ::testing::TestWithParam<Desktop> {
protected:
    void SetUp() override {
        QScreen* primary = QGuiApplication::primaryScreen();
        ASSERT_TRUE(primary);
        // One entry, built on the real primary screen. The tests accordingly work with the first
        // overlay alone and use the same coordinates for widgets and for the root.
        screens.screens = {ScreenInfo{"test", 1, primary->geometry(), primary->geometry(), 1.0, primary}};
        Screens::install(&screens);
        LiveAnnotation::setFeedback({[] {}, [](const QString&, const QString&) {}});
        if (GetParam() != Desktop::plain) {
            // The helper goes with the test, even one that dies.
            helper.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
            const QString program = GetParam() == Desktop::composited ? "xcompmgr" : "openbox";
            helper.start(program, {});
            ASSERT_TRUE(helper.waitForStarted()) << program.toStdString() << " is missing";
        }
        // Both detectors have to agree with the parameter: for openbox a window manager must be
        // found and no compositor. This covers a helper that is slow to start as well as one from
        // an earlier test that is still going away. The session must not start sooner, since its
        // overlays depend on whether a compositor runs.
        ASSERT_TRUE(test::waitUntil([this] {
            return Compositor::running() == (GetParam() == Desktop::composited) &&
                   windowManagerRunning() == (GetParam() == Desktop::managed);
        }));
        ASSERT_TRUE(desktop.show());
        input.moveTo({960, 540});
    }

    void TearDown() override {
        session.stop();
        // Outside a running event loop, processEvents does not destroy objects handed to
        // deleteLater. Sending these events here removes them now, while the fake screens are
        // still installed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        LiveAnnotation::setFeedback({});
        Screens::install(nullptr);
        if (helper.state() != QProcess::NotRunning) {
            helper.kill();
            helper.waitForFinished(5000);
            // The helper's selections are released when the server drops its connection, which can
            // come after the process has ended. Without this wait the next SetUp could still see
            // the old manager.
            EXPECT_TRUE(test::waitUntil([] { return !Compositor::running() && !windowManagerRunning(); }));
        }
    }

    // Goes into the names of the saved pictures, so that the three variants of a test do not
    // overwrite each other's files.
    const char* mode() const {
        return GetParam() == Desktop::composited ? "composited" : GetParam() == Desktop::managed ? "openbox" : "plain";
    }

    // The session's windows are on screen, the toolbar faded in.
    bool mapped() {
        // The checks run from the outside in because the overlays, the toolbar and its native
        // window may not exist yet. An opacity of exactly 1.0 marks the end of the fade; before
        // that, the toolbar's pixels would still be mixed with the desktop.
        return test::waitUntil([this] {
            const auto overlays = session.overlays();
            const AnnotationToolbar* bar = session.toolbar();
            return !overlays.isEmpty() && overlays.front()->windowHandle()->isExposed() && bar && bar->windowHandle() &&
                   bar->windowHandle()->isExposed() && bar->windowOpacity() == 1.0;
        });
    }

    // Needs a session with at least one overlay, so call it after mapped() has succeeded and
    // before the session stops.
    AnnotationView* view() { return session.overlays().front()->view(); }

    // A drag with real input, each step seen by the overlay before the next.
    void draw(const QList<QPoint>& points) {
        AnnotationView* v = view();
        input.moveTo(points.front());
        input.button(1, true);
        ASSERT_TRUE(test::waitUntil([v] { return v->layer().draft().has_value(); })) << "no press on the overlay";
        // Waiting after each move keeps Qt from merging several motion events into one. After move
        // i the draft must hold more than i points: with three points given, the loop waits for
        // two and then for three. The shortcut test relies on this when it expects exactly three
        // points in the stroke.
        for (qsizetype i = 1; i < points.size(); ++i) {
            input.moveTo(points[i]);
            ASSERT_TRUE(test::waitUntil([v, i] { return v->layer().draft() && v->layer().draft()->points.size() > i; }));
        }
        input.button(1, false);
        ASSERT_TRUE(test::waitUntil([v] { return !v->layer().draft(); }));
    }

    // Sends the input without waiting for any result, as the effect differs between callers. Each
    // caller waits for what it expects, be it a mode change, a stroke or a press on another
    // window.
    void click(QPoint at) {
        input.moveTo(at);
        input.button(1, true);
        input.button(1, false);
    }

    QPoint centre(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

    // Members are destroyed in reverse order: the session goes first, while the input, the desktop
    // window and the fake screens it ran with still exist, and the helper process goes last.
    QProcess helper;  // the compositing or window manager
    FakeScreens screens;
    test::X11Window desktop{kRoot, test::rootPattern(kRoot.size())};
    test::XInput input;
    LiveAnnotation session;
};

TEST_P(LiveAnnotationX11, TheShortcutStartsAndStopsASessionAndADragDraws) {
    test::TempHome home;
    Defaults defaults(home / "defaults.json");
    X11HotKeys keys;
    GlobalShortcuts shortcuts(defaults, keys);
    GlobalShortcuts::install(&shortcuts);
    // The delegate's toggle acts on the installed instance. Installing the fixture's session lets
    // the test watch the key press arrive there, by way of the hot keys, the shortcuts and the
    // handler set below.
    LiveAnnotate::install(&session);
    AppDelegate delegate;  // its toggle is what the menu and the shortcut run
    Shortcuts::Handlers handlers;
    handlers.liveAnnotate = [&delegate] { delegate.toggleAnnotate(); };
    Shortcuts::installHandlers(handlers);
    ASSERT_TRUE(shortcuts.isEnabled(Shortcuts::liveAnnotate)) << "Ctrl+Shift+7 is grabbed";

    xdotool({"key", "ctrl+shift+7"});
    ASSERT_TRUE(test::waitUntil([this] { return session.isActive(); }));
    ASSERT_TRUE(mapped());
    draw({{400, 300}, {500, 320}, {600, 300}});
    ASSERT_EQ(view()->layer().strokes().size(), 1);
    EXPECT_EQ(view()->layer().strokes().front().points.size(), 3);

    xdotool({"key", "ctrl+shift+7"});
    EXPECT_TRUE(test::waitUntil([this] { return !session.isActive(); }));
    // The handler captures the local delegate, and the installed shortcuts are a local too. They
    // have to be taken out before this function returns, or the globals would point at destroyed
    // objects.
    Shortcuts::installHandlers({});
    LiveAnnotate::install(nullptr);
    GlobalShortcuts::install(nullptr);
}

TEST_P(LiveAnnotationX11, ARootGrabShowsTheStrokeAndTheDesktopElsewhere) {
    session.start();
    ASSERT_TRUE(mapped());
    draw({{400, 300}, {600, 300}, {800, 300}});
    const QImage pattern = test::rootPattern(kRoot.size());
    // The stroke being in the layer does not mean that the server has painted it. The test polls
    // the root until the ink shows and only then takes the picture it compares.
    ASSERT_TRUE(test::waitUntil([&] { return near(rootImage().pixel(600, 300), kInk); })) << "the stroke shows";
    const QImage seen = rootImage();
    seen.save(QString::fromStdString((test::outputDir() / ("live-x11-" + std::string(mode()) + ".png")).string()));
    for (const QPoint p : {QPoint(600, 330), QPoint(100, 100), QPoint(1800, 900)})
        EXPECT_EQ(hex(seen.pixel(p)), hex(pattern.pixel(p))) << p.x() << ", " << p.y();

    // Screenshots show the drawing but not the toolbar. They are taken off
    // the main thread, as the program does, so the overlay can repaint where
    // the toolbar was.
    QFuture<std::expected<QImage, QString>> grab = QtConcurrent::run([] { return ScreenGrabber::grab(kRoot); });
    // Polls instead of asking for the result at once, which would block the main thread. The
    // overlay needs that thread to repaint while the worker grabs.
    ASSERT_TRUE(test::waitUntil([&] { return grab.isFinished(); }));
    const auto shot = grab.result();
    ASSERT_TRUE(shot);
    EXPECT_TRUE(near(shot->pixel(600, 300), kInk));
    // The same pixel is read from both pictures: in the root grab it must differ from the pattern,
    // in the capture it must equal it exactly. Together they show that the toolbar was up and was
    // left out.
    const QPoint bar = centre(session.toolbar());
    EXPECT_FALSE(near(seen.pixel(bar), pattern.pixel(bar))) << "the toolbar is on screen";
    EXPECT_EQ(hex(shot->pixel(bar)), hex(pattern.pixel(bar))) << "but not in a capture";
}

TEST_P(LiveAnnotationX11, WithClickThroughAClickReachesTheWindowBelow) {
    // Created before the session starts, so that the overlay comes to lie above it. It spans x
    // 1000 to 1399 and y 200 to 499, so the stroke along y 350 crosses it and (1200, 450) lies
    // inside it, clear of the stroke.
    Target below(QRect(1000, 200, 400, 300), 0x2050c0);
    session.start();
    ASSERT_TRUE(mapped());
    draw({{900, 350}, {1100, 350}, {1300, 350}});
    EXPECT_EQ(below.takePresses(), 0) << "the overlay takes the pointer";

    const unsigned long overlay = session.overlays().front()->winId();
    EXPECT_FALSE(takesNoInput(overlay));
    click(centre(session.toolbar()->passButton()));
    // The session's flag and the server's input shape can change at different moments. A click
    // sent after the flag alone might still land on the overlay.
    ASSERT_TRUE(test::waitUntil([&] { return session.passThrough() && takesNoInput(overlay); }));
    click({1200, 450});
    EXPECT_TRUE(test::waitUntil([&] { return below.takePresses() > 0; })) << "a click beside the stroke";
    // The wait above has already taken the first press out of the queue, so a count above 0 after
    // this click comes from the stroke's own spot.
    click({1100, 350});
    EXPECT_TRUE(test::waitUntil([&] { return below.takePresses() > 0; })) << "a click on the stroke goes through too";
    EXPECT_EQ(view()->layer().strokes().size(), 1);
    EXPECT_FALSE(view()->layer().draft());

    // What lies below is live again around the strokes, the strokes on top.
    below.setColour(0x20a040);
    EXPECT_TRUE(test::waitUntil([] { return near(rootImage().pixel(1200, 450), qRgb(0x20, 0xa0, 0x40), 2); }));
    const QImage seen = rootImage();
    EXPECT_TRUE(near(seen.pixel(1100, 350), kInk)) << hex(seen.pixel(1100, 350));
    seen.save(QString::fromStdString((test::outputDir() / ("live-x11-click-through-" + std::string(mode()) + ".png")).string()));

    click(centre(session.toolbar()->passButton()));
    ASSERT_TRUE(test::waitUntil([&] { return !session.passThrough() && !takesNoInput(overlay); }));
    // Discards presses left over from the click-through phase, so that the zero expected at the
    // end speaks for the next click alone.
    below.takePresses();
    click({1200, 450});
    // A press and release without movement leaves a dot, which counts as a stroke: the layer goes
    // from one to two.
    EXPECT_TRUE(test::waitUntil([this] { return view()->layer().strokes().size() == 2; })) << "drawing again";
    EXPECT_EQ(below.takePresses(), 0);
}

// Without a compositor the overlays paint the screen as it was grabbed.
// Windows that open or close while clicks go through show as they are once
// a tool is picked again: the new one there, the closed one gone.
TEST_P(LiveAnnotationX11, PickingAToolAfterClickThroughShowsTheScreenAsItIsNow) {
    const QColor beforeColour(0xc0, 0x40, 0x20), afterColour(0x20, 0x50, 0xc0);
    {
        // Under the managed windows, as a desktop's background is.
        Display* dpy = XOpenDisplay(nullptr);
        XLowerWindow(dpy, desktop.id());
        // Openbox may leave a window unmapped that asked to be mapped while it
        // was still starting: it is ready once a probe window, asked again
        // and again, shows.
        const Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
        // The request is repeated on each poll because a single one could be lost while openbox
        // starts. IsViewable means that the window and its ancestors are mapped, which shows that
        // mapping works before the first message is opened.
        EXPECT_TRUE(test::waitUntil([&] {
            XMapWindow(dpy, probe);
            XSync(dpy, False);
            XWindowAttributes attrs;
            return XGetWindowAttributes(dpy, probe, &attrs) && attrs.map_state == IsViewable;
        }));
        XDestroyWindow(dpy, probe);
        XCloseDisplay(dpy);
    }
    Message before("Before", beforeColour, {300, 600});
    // The text and the button cover part of the message, so about a third of its area in the
    // background colour is enough to say that it is painted.
    ASSERT_TRUE(test::waitUntil([&] { return before.rect() && share(rootImage(), *before.rect(), beforeColour) > 0.3; }))
        << "the first message never showed";
    // Kept now because rect() finds nothing once the window is closed, and the test still has to
    // look at the place where it was.
    const QRect beforeRect = *before.rect();
    session.start();
    ASSERT_TRUE(mapped());
    draw({{800, 200}, {900, 220}, {1000, 200}});
    click(centre(session.toolbar()->passButton()));
    const unsigned long overlay = session.overlays().front()->winId();
    ASSERT_TRUE(test::waitUntil([&] { return session.passThrough() && takesNoInput(overlay); }));

    // The windows change only after the session has started and clicks go through. A picture kept
    // from the start would still show the first message and lack the second, which is what the
    // checks below would catch.
    before.close();
    Message after("After", afterColour, {1200, 600});
    ASSERT_TRUE(test::waitUntil([&] {
        const QImage seen = rootImage();
        return after.rect() && share(seen, *after.rect(), afterColour) > 0.3 &&
               share(seen, beforeRect, beforeColour) < 0.05;
    })) << "the live screen shows through";
    const QRect afterRect = *after.rect();

    // Picking a tool must end click-through by itself, without the button that switched it on
    // being pressed again.
    click(centre(session.toolbar()->toolButtons().at(AnnotationTool::pen)));
    ASSERT_TRUE(test::waitUntil([&] { return !session.passThrough() && !takesNoInput(overlay); }));
    // What the overlay paints beneath the strokes (nothing under a compositor).
    const QImage& picture = view()->snapshot();
    if (GetParam() != Desktop::composited) {
        // The picture has to match the root pixel for pixel, since the rectangles below are in
        // root coordinates.
        ASSERT_EQ(picture.size(), kRoot.size());
        EXPECT_GT(share(picture, afterRect, afterColour), 0.3) << "the new message is in the picture";
        EXPECT_LT(share(picture, beforeRect, beforeColour), 0.05) << "the closed one is not";
    } else {
        // Under a compositor the live screen shows through the overlay, so there is no grabbed
        // picture that could go stale.
        EXPECT_TRUE(picture.isNull());
    }
    QImage seen;
    // Each poll replaces the grab, so the failure message and the saved file describe the last
    // state that was tested. The stroke is sampled at its middle point, (900, 220).
    EXPECT_TRUE(test::waitUntil([&] {
        seen = rootImage();
        return near(seen.pixel(900, 220), kInk) && share(seen, afterRect, afterColour) > 0.3 &&
               share(seen, beforeRect, beforeColour) < 0.05;
    })) << "the stroke on top of the new message, the closed one gone: " << hex(seen.pixel(900, 220)) << ", "
        << share(seen, afterRect, afterColour) << ", " << share(seen, beforeRect, beforeColour);
    seen.save(QString::fromStdString((test::outputDir() / ("live-x11-after-click-through-" + std::string(mode()) + ".png")).string()));
}

TEST_P(LiveAnnotationX11, AfterAClickOnAnOverlayEscapeStops) {
    session.start();
    ASSERT_TRUE(mapped());
    AnnotationWindow* overlay = session.overlays().front();
    // This may be null when no window of the program has the keyboard, and the expectation holds
    // in that case too.
    QWindow* focus = QGuiApplication::focusWindow();
    EXPECT_TRUE(focus != overlay->windowHandle() && focus != session.toolbar()->windowHandle())
        << "right after start neither the overlay nor the toolbar has the keyboard";

    click({500, 500});
    // A key goes to whichever window has the focus, so Escape is sent only after the click has
    // made the overlay active.
    ASSERT_TRUE(test::waitUntil([overlay] { return overlay->isActiveWindow(); }));
    EXPECT_EQ(view()->layer().strokes().size(), 1) << "the click left a dot";
    input.key(XK_Escape);
    EXPECT_TRUE(test::waitUntil([this] { return !session.isActive(); }));
}

// With real clicks: the chooser that the download button opens stays up
// while the pointer goes to it, then a row saves the drawing. The second
// a user takes to get there is the behaviour under test: anything that
// takes the keyboard away in that time must not close it.
TEST_P(LiveAnnotationX11, TheDownloadChooserStaysOpenUntilARowIsPicked) {
    test::TempHome home;
    // In the program other parts watch the desktop's buttons all along (the
    // drop shelf does), so the press that opens the chooser is read before
    // the chooser starts to watch for outside presses.
    const GlobalInput::Token others = GlobalInput::shared().watchButtons([](const PointerButton&) {});
    session.start();
    ASSERT_TRUE(mapped());
    draw({{400, 300}, {600, 320}, {800, 300}});
    AnnotationToolbar* bar = session.toolbar();
    click(centre(bar->downloadButton()));
    // Being visible is not enough: the window must also be exposed and finished presenting, so
    // that the second measured below starts with the chooser fully up.
    ASSERT_TRUE(test::waitUntil([bar] {
        const DownloadChooser* chooser = bar->chooser();
        return chooser && chooser->isVisible() && chooser->windowHandle()->isExposed() && !chooser->isPresenting();
    })) << "the chooser opens";
    // Turns null if the chooser is deleted, so the loop below reports a chooser that went away
    // instead of reading a dangling pointer.
    QPointer<DownloadChooser> chooser = bar->chooser();
    QElapsedTimer shown;
    shown.start();
    // Events are processed all the while, in slices of up to 20 ms, because whatever might close
    // the chooser arrives as an event. A plain sleep would hold it back and prove nothing.
    while (shown.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(chooser && chooser->isVisible()) << "closed by itself after " << shown.elapsed() << " ms";
    }
    rootImage().save(QString::fromStdString((test::outputDir() / ("live-x11-chooser-" + std::string(mode()) + ".png")).string()));

    // On its way the pointer crosses the chooser's heading.
    input.moveTo(chooser->mapToGlobal(QPoint(chooser->width() / 2, 14)));
    click(centre(chooser->rows()[1]));
    const std::filesystem::path folder = home / "Downloads";
    ASSERT_TRUE(test::waitUntil([&] { return !session.isActive(); })) << "the pick ends the session";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const QImage saved(QString::fromStdString(files.front().string()));
    ASSERT_EQ(saved.size(), kRoot.size());
    // The desktop pattern covered this point during the session. White here shows that the picked
    // row saves the drawing on a plain ground and not a grab of the screen.
    EXPECT_EQ(hex(saved.pixel(100, 100)), "#ffffff") << "on white";
    EXPECT_TRUE(near(saved.pixel(600, 320), kInk)) << hex(saved.pixel(600, 320));
}

TEST_P(LiveAnnotationX11, ToastsStandAboveTheOverlaysWhileASessionRuns) {
    // Uses the shared instance instead of the fixture's session, because toasts learn of a running
    // session through what is installed here. For that reason the test stops and uninstalls it by
    // itself at the end.
    LiveAnnotation::install();
    LiveAnnotation& shared = LiveAnnotation::shared();
    ASSERT_EQ(&LiveAnnotate::shared(), &shared);
    shared.start();
    ASSERT_TRUE(test::waitUntil([&] { return !shared.overlays().isEmpty() && shared.overlays().front()->windowHandle()->isExposed(); }));
    Toast::show(QStringLiteral("Saved"), QString(), QStringLiteral("checkmark.circle.fill"), 5);
    Toast* toast = Toast::current();
    ASSERT_TRUE(toast);
    // The level depends on whether a session runs when the toast is shown: 1001 during one, and 25
    // for the toast shown after the stop below.
    EXPECT_EQ(toast->level(), 1001);
    const unsigned long overlayId = shared.overlays().front()->winId(), toastId = toast->winId();
    // The server lists children of the root from the bottom up, so a later position means higher.
    // Both windows must be direct children to be found; one reparented into a window manager's
    // frame would not appear.
    EXPECT_TRUE(test::waitUntil([&] {
        const auto order = stacking();
        const auto o = std::find(order.begin(), order.end(), overlayId), t = std::find(order.begin(), order.end(), toastId);
        return o != order.end() && t != order.end() && t > o;
    })) << "the toast is stacked over the overlay";
    shared.stop();
    Toast::show(QStringLiteral("Saved"), QString(), QStringLiteral("checkmark.circle.fill"), 5);
    ASSERT_TRUE(Toast::current());
    EXPECT_EQ(Toast::current()->level(), 25);
    // The last toast is removed at once, and the shared instance and the toasts' query are
    // cleared, so that nothing of this test carries over into the next.
    delete Toast::current();
    LiveAnnotate::install(nullptr);
    Toast::setLiveAnnotationQuery(nullptr);
}

// The last argument names the variants in the test list, and gtest accepts only letters, digits
// and underscores there. These names differ from those of mode(): the variant "bare" saves its
// pictures under "plain", and "xcompmgr" under "composited".
INSTANTIATE_TEST_SUITE_P(Desktops, LiveAnnotationX11,
                         ::testing::Values(Desktop::plain, Desktop::composited, Desktop::managed),
                         [](const auto& info) {
                             return info.param == Desktop::composited ? "xcompmgr"
                                    : info.param == Desktop::managed  ? "openbox"
                                                                      : "bare";
                         });

}  // namespace
