/*
 * Grabs parts of a real X root window and compares them pixel by pixel with a picture worked out
 * in advance. GrabberTest covers the root with a known pattern, and expected() cuts the wanted
 * result out of it, so a foreign window, a shifted row or a stale pixel shows up as a difference.
 * ExclusionTest adds windows on top, registers them with CaptureExclusion and checks that they are
 * missing from the grab yet mapped again afterwards. The last tests compare LinuxScreens with Qt's
 * screens and the root's work area. The tests need an X server whose root is 1920 x 1080.
 */
#include "platform/CaptureExclusion.h"
#include "platform/ScreenGrabber.h"
#include "platform/Screens.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>
#include <thread>

#include "support/X11TestWindow.h"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

namespace pelmar {
namespace {

using test::firstDifference;
using test::X11Window;

// The rectangles in these tests are chosen against this size, and the screen tests expect the
// primary screen to match it.
const QRect kRoot(0, 0, 1920, 1080);

// Every root pixel known: one window with the pattern over the whole root.
class GrabberTest : public ::testing::Test {
protected:
    // The backdrop goes up before a test body creates its own windows. A fatal failure here makes
    // gtest skip the body, so no test compares against a root without the pattern.
    void SetUp() override {
        pattern_ = test::rootPattern(kRoot.size());
        backdrop_ = std::make_unique<X11Window>(kRoot, pattern_);
        ASSERT_TRUE(backdrop_->show());
    }

    // Builds the wanted picture from the pattern alone, so it never contains a window a test has
    // put on top. For (-20, -10, 100, 60) the part inside the root is (0, 0, 80, 50), and root
    // pixel (0, 0) lands at (20, 10); the strips to the left and above stay black.
    QImage expected(const QRect& rect) const {
        QImage want(rect.size(), QImage::Format_RGB32);
        want.fill(Qt::black);
        const QRect inside = rect & kRoot;
        // QRect's bottom() and right() are the last row and column inside, hence <=. A rectangle
        // that misses the root gives an empty intersection, the loops do not run and the picture
        // stays black.
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                want.setPixel(x - rect.x(), y - rect.y(), pattern_.pixel(x, y));
        return want;
    }

    QImage pattern_;
    std::unique_ptr<X11Window> backdrop_;
};

struct GrabCase {
    const char* what;
    QRect rect;
};

// GrabberTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class GrabRects : public GrabberTest, public ::testing::WithParamInterface<GrabCase> {};

TEST_P(GrabRects, PixelExactWithOutsideBlack) {
    const GrabCase& c = GetParam();
    auto image = ScreenGrabber::grab(c.rect);
    ASSERT_TRUE(image) << image.error().toStdString();
    EXPECT_EQ(image->format(), QImage::Format_RGB32);
    // firstDifference() answers with an empty string when the pictures match, otherwise with text
    // that gtest prints.
    EXPECT_EQ(firstDifference(*image, expected(c.rect)), "") << c.what;
}

// The one-pixel case is the root's last pixel, 1919 = 1920 - 1 and 1079 = 1080 - 1. In the
// bottom-right case just the first 20 x 10 pixels come from the root. A rectangle wholly outside
// is a success with a black picture, not an error.
INSTANTIATE_TEST_SUITE_P(
    Rects, GrabRects,
    ::testing::Values(GrabCase{"whole root", kRoot}, GrabCase{"inside", {301, 257, 400, 300}},
                      GrabCase{"one pixel", {1919, 1079, 1, 1}},
                      GrabCase{"over the top-left corner", {-20, -10, 100, 60}},
                      GrabCase{"over the bottom-right corner", {1900, 1070, 50, 30}},
                      GrabCase{"all outside", {-500, -500, 100, 100}}));

TEST_F(GrabberTest, SavesAPictureForReview) {
    auto image = ScreenGrabber::grab({0, 0, 1920, 1080});
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->save(QString::fromStdString((test::outputDir() / "grab-root.png").string())));
}

TEST_F(GrabberTest, EmptyOrOversizedRectangleIsAnError) {
    // A zero side and a negative side are both refused.
    EXPECT_FALSE(ScreenGrabber::grab(QRect(10, 10, 0, 5)));
    EXPECT_FALSE(ScreenGrabber::grab(QRect(10, 10, 5, -3)));
    // Larger than the root: refused before anything is allocated.
    auto huge = ScreenGrabber::grab(QRect(-10000, -10000, 30000, 30000));
    ASSERT_FALSE(huge);
    // The text is compared because a bare failure could have another cause, such as a lost
    // connection.
    EXPECT_EQ(huge.error(), "The rectangle to capture is larger than the screen.");
}

TEST_F(GrabberTest, ConnectionFollowsTheDisplay) {
    EXPECT_TRUE(ScreenGrabber::connected());
    // Copied into a string, since the pointer from getenv need not survive the setenv below.
    const std::string display = std::getenv("DISPLAY");
    setenv("DISPLAY", ":987", 1);  // no server there
    // These are EXPECT and not ASSERT so that a failure still reaches the line that restores
    // DISPLAY; otherwise later tests in this process would look for the wrong server.
    EXPECT_FALSE(ScreenGrabber::connected());
    EXPECT_FALSE(ScreenGrabber::grab({0, 0, 10, 10}));
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_TRUE(ScreenGrabber::connected());
    EXPECT_TRUE(ScreenGrabber::grab({0, 0, 10, 10}));
}

TEST_F(GrabberTest, GrabsFromManyThreadsAtOnce) {
    const QRect rects[] = {{0, 0, 640, 480}, {100, 200, 333, 111}, {1500, 900, 420, 180},
                           {-5, 500, 50, 50}};
    // Sized before the threads start and not resized after, so each thread can write its own
    // element without a lock.
    std::vector<std::string> results(std::size(rects));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(rects); ++i)
        threads.emplace_back([&, i] {
            // The index is captured by value because the loop goes on changing it. The references
            // stay valid because the threads are joined before the locals go. expected() just
            // reads pattern_, which does not change after SetUp().
            for (int round = 0; round < 5; ++round) {
                auto image = ScreenGrabber::grab(rects[i]);
                results[i] = image ? firstDifference(*image, expected(rects[i]))
                                   : image.error().toStdString();
                // Stops at the first bad round, so that a later good one does not overwrite its
                // message.
                if (!results[i].empty()) return;
            }
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "");
}

// Shared-memory segments this process has attached.
int attachedSegments() {
    // Linux lists System V shared memory in this file under names that begin with /SYSV. Other
    // code in the process may hold segments too, so callers compare counts instead of expecting a
    // fixed one. The -1 for an unreadable file fails the check for at least one segment.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return -1;
    return int(maps.readAll().count("SYSV"));
}

TEST_F(GrabberTest, KeepsItsSharedMemoryBetweenGrabsUntilGivenBack) {
    // The sizes go up and then down: the root needs far more memory than the first rectangle, and
    // the smaller ones after it would show leftover pixels or a wrong row length from the larger
    // picture.
    const QRect sizes[] = {{10, 20, 64, 48}, kRoot, {700, 300, 500, 400}, {3, 4, 5, 6}};
    for (const QRect& rect : sizes) {
        auto image = ScreenGrabber::grab(rect);
        ASSERT_TRUE(image) << image.error().toStdString();
        EXPECT_EQ(firstDifference(*image, expected(rect)), "") << rect.width() << "x" << rect.height();
    }
    const int kept = attachedSegments();
    EXPECT_GE(kept, 1);
    ScreenGrabber::releaseMemory();
    // Each picture of the loop went out of scope with its round, so nothing holds the segment any
    // more. A drop of exactly one means that a single segment served all four sizes.
    EXPECT_EQ(attachedSegments(), kept - 1);
    auto again = ScreenGrabber::grab(kRoot);
    ASSERT_TRUE(again);
    EXPECT_EQ(firstDifference(*again, expected(kRoot)), "");
    // The next grab attaches a segment again, which brings the count back to where it was.
    EXPECT_EQ(attachedSegments(), kept);
}

TEST_F(GrabberTest, AHeldPictureKeepsItsPixelsThroughLaterGrabs) {
    auto held = ScreenGrabber::grab(kRoot);
    ASSERT_TRUE(held) << held.error().toStdString();
    // Counted while the first picture is held, so it includes that picture's segment.
    const int segments = attachedSegments();
    // The screen changes under a window of solid green; the next grab must
    // not land in the pixels still held.
    QImage green(200, 100, QImage::Format_RGB32);
    green.fill(qRgb(0, 255, 0));
    X11Window cover(QRect(50, 60, 200, 100), green);
    ASSERT_TRUE(cover.show());
    auto later = ScreenGrabber::grab(kRoot);
    ASSERT_TRUE(later) << later.error().toStdString();
    EXPECT_EQ(later->pixel(50, 60), qRgb(0, 255, 0));
    // expected() knows the pattern alone, so this match shows that the green window did not get
    // into the first picture.
    EXPECT_EQ(firstDifference(*held, expected(kRoot)), "");
    // Given back while a picture holds it, the memory stays the picture's.
    ScreenGrabber::releaseMemory();
    EXPECT_EQ(firstDifference(*held, expected(kRoot)), "");
    // Assigning an error destroys the picture inside and so lets go of its memory, while the
    // variable itself lives on.
    held = std::unexpected(QString());
    later = std::unexpected(QString());
    // The count was taken with one grab segment attached. With both pictures gone and the memory
    // given back, it must be lower by at least that one.
    EXPECT_LE(attachedSegments(), segments - 1);
    // Grabs whose pictures are let go use one segment again and again.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ScreenGrabber::grab(kRoot));
    EXPECT_EQ(attachedSegments(), segments);
}

// Registrations are made through static calls and outlast a test. TearDown() also runs after a
// failed assertion, so a window left registered by one test cannot affect the next.
class ExclusionTest : public GrabberTest {
protected:
    void TearDown() override {
        for (quintptr w : CaptureExclusion::windows()) CaptureExclusion::remove(w);
    }
};

TEST_F(ExclusionTest, ExcludedWindowIsHiddenForTheGrabAndShownAfter) {
    X11Window cover({200, 200, 300, 200}, X11Window::solid({300, 200}, qRgb(255, 0, 255)));
    ASSERT_TRUE(cover.show());
    const QRect rect(150, 150, 400, 300);

    // Without registration the cover is in the picture.
    auto shown = ScreenGrabber::grab(rect);
    ASSERT_TRUE(shown);
    // Pixel (100, 100) of the picture is root pixel (250, 250), as the rectangle starts at (150,
    // 150), and that lies inside the cover.
    EXPECT_EQ(shown->pixel(100, 100), qRgb(255, 0, 255));

    CaptureExclusion::add(cover.id());
    // Takes whatever was counted so far, so that the count read after the grab belongs to the grab
    // alone.
    cover.takeUnmapCount();
    auto image = ScreenGrabber::grab(rect);
    ASSERT_TRUE(image) << image.error().toStdString();
    EXPECT_EQ(firstDifference(*image, expected(rect)), "");
    // One unmap shows that the window really left, and viewable() that it was mapped again by the
    // time grab() returned.
    EXPECT_EQ(cover.takeUnmapCount(), 1);
    EXPECT_TRUE(cover.viewable());
    image->save(QString::fromStdString((test::outputDir() / "grab-excluded.png").string()));
}

// Cards left open pile up: all of them leave for the grab and come back. A
// window whose opacity is 0 still shows without a compositing manager.
TEST_F(ExclusionTest, AStackOfWindowsLeavesForTheGrab) {
    std::vector<std::unique_ptr<X11Window>> stack;
    for (int i = 0; i < 20; ++i) {
        // Each window is moved by (5, 3) from the one before. The last covers (395, 257) to (634,
        // 436), so the whole stack lies inside the rectangle grabbed below.
        stack.push_back(std::make_unique<X11Window>(QRect(300 + i * 5, 200 + i * 3, 240, 180),
                                                    X11Window::solid({240, 180}, qRgb(10 * i, 0, 255))));
        ASSERT_TRUE(stack.back()->show());
        CaptureExclusion::add(stack.back()->id());
        stack.back()->takeUnmapCount();
    }
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    // Xlib takes property data of format 32 as an array of long, even where a long has 64 bits, so
    // a 32-bit integer would not do here.
    const unsigned long clear = 0;
    XChangeProperty(dpy, stack.back()->id(), XInternAtom(dpy, "_NET_WM_WINDOW_OPACITY", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&clear), 1);
    // Waits until the server has handled the property, so that the grab already finds it in place.
    XSync(dpy, False);
    XCloseDisplay(dpy);

    const QRect rect(250, 150, 500, 400);
    auto image = ScreenGrabber::grab(rect);
    ASSERT_TRUE(image) << image.error().toStdString();
    EXPECT_EQ(firstDifference(*image, expected(rect)), "");
    for (const auto& window : stack) {
        EXPECT_EQ(window->takeUnmapCount(), 1);
        EXPECT_TRUE(window->viewable());
    }
}

TEST_F(ExclusionTest, WindowsAwayFromTheRectangleStayMapped) {
    X11Window away({1500, 800, 100, 100}, X11Window::solid({100, 100}, qRgb(0, 255, 0)));
    ASSERT_TRUE(away.show());
    CaptureExclusion::add(away.id());
    away.takeUnmapCount();
    auto image = ScreenGrabber::grab({0, 0, 200, 200});
    ASSERT_TRUE(image);
    // The rectangle ends at (199, 199), far from the window at (1500, 800), so the grab has no
    // reason to unmap it.
    EXPECT_EQ(away.takeUnmapCount(), 0);
    EXPECT_TRUE(away.viewable());
}

// A rounded panel shows through its shape only: a grab of its cut-off corner
// leaves it on screen, and one that meets what it shows takes it away.
TEST_F(ExclusionTest, ShapedWindowLeavesOnlyWhereItShows) {
    X11Window panel({400, 300, 200, 200}, X11Window::solid({200, 200}, qRgb(255, 0, 255)));
    ASSERT_TRUE(panel.show());
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    XRectangle shown[] = {{40, 0, 160, 200}, {0, 40, 40, 160}};  // all but the top-left 40 x 40
    // The shape is in window coordinates: the missing 40 x 40 corner is (400, 300, 40, 40) on the
    // root, exactly the first rectangle grabbed.
    XShapeCombineRectangles(dpy, panel.id(), ShapeBounding, 0, 0, shown, 2, ShapeSet, Unsorted);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    CaptureExclusion::add(panel.id());
    panel.takeUnmapCount();

    const QRect corner(400, 300, 40, 40);
    auto image = ScreenGrabber::grab(corner);
    ASSERT_TRUE(image) << image.error().toStdString();
    EXPECT_EQ(firstDifference(*image, expected(corner)), "");
    EXPECT_EQ(panel.takeUnmapCount(), 0);

    // Reaches to (479, 379), past the cut-off corner and into the part the panel shows, so this
    // time it has to leave.
    const QRect across(380, 280, 100, 100);
    image = ScreenGrabber::grab(across);
    ASSERT_TRUE(image) << image.error().toStdString();
    EXPECT_EQ(firstDifference(*image, expected(across)), "");
    EXPECT_EQ(panel.takeUnmapCount(), 1);
    EXPECT_TRUE(panel.viewable());
}

// Registered windows that cannot show anything are left alone.
TEST_F(ExclusionTest, InputOnlyWindowStaysMapped) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    // StructureNotifyMask makes the server report an unmap of this window to this connection,
    // which the check at the end relies on.
    attrs.event_mask = StructureNotifyMask;
    const Window zone = XCreateWindow(dpy, DefaultRootWindow(dpy), 100, 100, 300, 300, 0, 0, InputOnly,
                                      CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(dpy, zone);
    XSync(dpy, False);
    CaptureExclusion::add(zone);
    auto image = ScreenGrabber::grab({0, 0, 500, 500});
    ASSERT_TRUE(image) << image.error().toStdString();
    EXPECT_EQ(firstDifference(*image, expected({0, 0, 500, 500})), "");
    // After the round trip, an UnmapNotify the grab had caused would be in the local queue, where
    // the check below looks without waiting.
    XSync(dpy, False);
    XEvent event;
    EXPECT_FALSE(XCheckTypedWindowEvent(dpy, zone, UnmapNotify, &event));
    XDestroyWindow(dpy, zone);
    XCloseDisplay(dpy);
}

TEST_F(ExclusionTest, VanishedWindowDoesNotBreakTheGrab) {
    // An id that names no window: the server answers BadWindow, which must
    // neither end the process nor fail the grab.
    CaptureExclusion::add(0x7ffffff);
    auto image = ScreenGrabber::grab({10, 10, 20, 20});
    ASSERT_TRUE(image) << image.error().toStdString();
    EXPECT_EQ(firstDifference(*image, expected({10, 10, 20, 20})), "");
}

TEST(LinuxScreensTest, MatchesQtScreensPrimaryFirst) {
    LinuxScreens provider;
    const auto screens = provider.all();
    ASSERT_FALSE(screens.empty());
    EXPECT_EQ(screens.size(), std::size_t(QGuiApplication::screens().size()));
    const ScreenInfo& first = screens.front();
    EXPECT_EQ(first.screen, QGuiApplication::primaryScreen());
    EXPECT_EQ(first.geometry, kRoot);
    EXPECT_FALSE(first.name.isEmpty());
    ASSERT_TRUE(first.number);
    EXPECT_EQ(*first.number, Screens::stableNumber(first.name));
    // With a ratio of 1, Qt's logical coordinates equal X pixels, which the comparison with kRoot
    // depends on.
    EXPECT_EQ(first.devicePixelRatio, 1.0);
}

TEST(LinuxScreensTest, WorkAreaFollowsNetWorkarea) {
    LinuxScreens provider;
    ASSERT_FALSE(provider.all().empty());
    EXPECT_EQ(provider.all().front().availableGeometry, kRoot);  // no window manager here

    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    const Window root = DefaultRootWindow(dpy);
    const Atom workarea = XInternAtom(dpy, "_NET_WORKAREA", False);
    // A panel 30 px high at the top, on a root wider than the screen.
    long values[4] = {0, 30, 2500, 1050};
    XChangeProperty(dpy, root, workarea, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values), 4);
    XSync(dpy, False);
    EXPECT_EQ(provider.all().front().availableGeometry, QRect(0, 30, 1920, 1050));

    // A property on the root outlives the connection that set it, so it is removed here. The last
    // check also shows that all() reads the work area anew.
    XDeleteProperty(dpy, root, workarea);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    EXPECT_EQ(provider.all().front().availableGeometry, kRoot);
}

TEST(LinuxScreensTest, OtherThreadsGetTheLastReading) {
    LinuxScreens provider;
    // This call on the GUI thread comes first, as it supplies the reading the other thread is
    // expected to get.
    const auto onGui = provider.all();
    std::vector<ScreenInfo> offGui;
    std::thread([&] { offGui = provider.all(); }).join();
    EXPECT_EQ(offGui, onGui);
}

}  // namespace
}  // namespace pelmar
