// `pelmar --edit` on X servers of their own, 1920 x 1080 and 1024 x 768, each
// with openbox and a bottom panel that takes part of the screen: the window
// opens at the size the editor computes for the work area, framed and
// centred in it, with every control on screen. Pictures of both screens.
#include "annotate/core/Backdrop.h"
#include "annotate/core/EditorRules.h"
#include "platform/core/Defaults.h"

#include "support/PelmarProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <cmath>
#include <sys/prctl.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Numbers of a root or window property as xprop prints them ("A = 1, 2, 3").
std::vector<int> xpropNumbers(const QStringList& args) {
    const QString out = test::run(QStringLiteral("xprop"), args);
    std::vector<int> numbers;
    const qsizetype eq = out.indexOf(u'=');
    if (eq < 0) return numbers;
    static const QRegularExpression number(QStringLiteral("-?\\d+"));
    for (auto m = number.globalMatch(out.mid(eq)); m.hasNext();) numbers.push_back(m.next().captured().toInt());
    return numbers;
}

// The exit status of a program run to its end, its output dropped.
int quietly(const QString& program, const QStringList& args) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(20000)) return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// An X server of the given size with openbox and a 32-pixel panel along its
// bottom edge. While it lives, the programs the test starts use it (DISPLAY);
// the test's own Qt connection stays where it was. Each step waits for what
// it needs, however slowly a loaded machine gets there.
class Desktop {
public:
    explicit Desktop(QSize size) : size_(size) {
        const auto dieWithTest = [] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); };
        server_.setChildProcessModifier(dieWithTest);
        server_.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0",
                                               QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                                               "-nolisten", "tcp", "-noreset"});
        // Without -noreset the server starts afresh whenever its last client
        // leaves, and drops whoever connects meanwhile: xdpyinfo's leaving
        // could cost openbox or the panel their connection.
        failure_ = "the X server did not start";
        if (!server_.waitForReadyRead(60000)) return;
        name_ = ":" + QString::fromUtf8(server_.readLine()).trimmed();
        previous_ = qgetenv("DISPLAY");
        qputenv("DISPLAY", name_.toUtf8());
        failure_ = "the X server on " + name_.toStdString() + " does not answer";
        if (!test::waitUntil([] { return quietly(QStringLiteral("xdpyinfo"), {}) == 0; }, 60s)) return;
        failure_ = "no connection to the X server on " + name_.toStdString();
        dpy_ = XOpenDisplay(name_.toUtf8().constData());
        if (!dpy_) return;
        // The panel is up before openbox starts: openbox takes in the windows
        // it finds as it starts, struts included, so nothing depends on how
        // far its start-up has come when the panel appears.
        addPanel();
        openbox_.setChildProcessModifier(dieWithTest);
        openbox_.start(QStringLiteral("openbox"), {});
        failure_ = "openbox did not count the panel";
        ready_ = test::waitUntil(
            [this] { return workArea() == QRect(0, 0, size_.width(), size_.height() - kPanel); }, 60s);
    }
    ~Desktop() {
        if (dpy_) XCloseDisplay(dpy_);
        for (QProcess* p : {&openbox_, &server_}) {
            p->kill();
            p->waitForFinished(5000);
        }
        qputenv("DISPLAY", previous_);
    }
    bool ready() const { return ready_; }
    // What stopped the set-up, with the work area as it stood.
    std::string failure() const {
        const QRect a = workArea();
        return failure_ + " (work area " + std::to_string(a.width()) + "x" + std::to_string(a.height()) + ")";
    }
    QSize size() const { return size_; }

    // _NET_WORKAREA of the first desktop.
    static QRect workArea() {
        const std::vector<int> area = xpropNumbers({"-root", "_NET_WORKAREA"});
        return area.size() >= 4 ? QRect(area[0], area[1], area[2], area[3]) : QRect();
    }

    // The whole screen.
    QImage picture() const {
        const fs::path file = test::outputDir() / ("desktop-grab" + name_.mid(1).toStdString() + ".png");
        quietly(QStringLiteral("import"), {"-window", "root", QString::fromStdString(file.string())});
        QImage image(QString::fromStdString(file.string()));
        fs::remove(file);
        return image;
    }

private:
    static constexpr int kPanel = 32;

    // A dock window that reserves the bottom 32 pixels, as a desktop panel does.
    void addPanel() {
        const Window root = DefaultRootWindow(dpy_);
        XSetWindowAttributes attrs{};
        attrs.background_pixel = 0x303040;
        panel_ = XCreateWindow(dpy_, root, 0, size_.height() - kPanel, unsigned(size_.width()), kPanel, 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attrs);
        Atom dock = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(dpy_, panel_, XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&dock), 1);
        long strut[12] = {0, 0, 0, kPanel, 0, 0, 0, 0, 0, 0, 0, size_.width() - 1};
        XChangeProperty(dpy_, panel_, XInternAtom(dpy_, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
        // Where it asks to be: a panel's place is its own.
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = 0;
        hints.y = size_.height() - kPanel;
        hints.width = size_.width();
        hints.height = kPanel;
        XSetWMNormalHints(dpy_, panel_, &hints);
        XMapWindow(dpy_, panel_);
        XSync(dpy_, False);
    }

    QSize size_;
    QProcess server_;
    QProcess openbox_;
    QString name_;
    QByteArray previous_;
    Display* dpy_ = nullptr;
    Window panel_ = 0;
    bool ready_ = false;
    std::string failure_;
};

struct Case {
    QSize screen;
    QSize shot;
};

class EditorScreenSizes : public ::testing::TestWithParam<Case> {};

TEST_P(EditorScreenSizes, TheWindowOpensAtItsSizeCentredInTheWorkArea) {
    const Case c = GetParam();
    Desktop desktop(c.screen);
    ASSERT_TRUE(desktop.ready()) << desktop.failure();
    const QRect area = Desktop::workArea();

    test::TempHome home;
    test::PrivateBus bus;
    Defaults defaults(home / ".config/pelmar/defaults.json");
    ASSERT_TRUE(defaults.set(QStringLiteral("onboardingDone"), true));
    const fs::path library = home / "Pictures/pelmar";
    fs::create_directories(library);
    const fs::path file = library / "pelmar 2026-01-02 030405.png";
    ASSERT_TRUE(Backdrop::sampleImage(c.shot).save(QString::fromStdString(file.string())));
    test::Pelmar pelmar(bus.address(), {"--edit"});

    const QString name = QString::fromStdString(file.filename().string());
    const QSizeF content = EditorRules::contentSize(c.shot, QSizeF(area.size()));
    const QSize expected(int(std::lround(content.width())), int(std::lround(content.height())));
    std::optional<test::Window> window;
    QRect frame;
    // The frame (the client grown by the window manager's extents) ends
    // centred in the work area.
    const bool settled = test::waitUntil(
        [&] {
            window = test::windowNamed(name);
            if (!window) return false;
            const QString id =
                test::run("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"}).section('\n', 0, 0);
            const std::vector<int> extents = xpropNumbers({"-id", id, "_NET_FRAME_EXTENTS"});
            if (extents.size() != 4) return false;
            frame = window->geometry.adjusted(-extents[0], -extents[2], extents[1], extents[3]);
            const QPoint off = frame.center() - area.center();
            return window->geometry.size() == expected && std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1;
        },
        60s);
    ASSERT_TRUE(window) << "no editor window";
    EXPECT_TRUE(settled) << "client " << window->geometry.width() << "x" << window->geometry.height() << "+"
                         << window->geometry.x() << "+" << window->geometry.y() << ", expected " << expected.width()
                         << "x" << expected.height() << "; frame " << frame.width() << "x" << frame.height() << "+"
                         << frame.x() << "+" << frame.y();
    EXPECT_TRUE(area.contains(frame)) << "the frame lies in the work area";

    // What a user sees, with the readouts at the toolbar's right end and the
    // ratio bar at the backdrop bar's: light text in both corners (the
    // layout at every width is the gui test's). Without a tray the program
    // says so in a toast at first, which may cover the ratio bar a while.
    QImage shown;
    const QRect client = window->geometry;
    const auto lightIn = [&](const QRect& r) {
        int light = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) light += qGray(shown.pixel(x, y)) > 100;  // on the bars' #121212
        return light;
    };
    EXPECT_TRUE(test::waitUntil(
        [&] {
            shown = desktop.picture();
            if (shown.size() != c.screen) return false;
            return lightIn(QRect(client.right() - 50, client.top() + 20, 40, 16)) > 20 &&
                   lightIn(QRect(client.right() - 60, client.bottom() - 40, 40, 16)) > 20;
        },
        60s))
        << "the zoom readout and the last ratio show";
    shown.save(QString::fromStdString(
        (test::outputDir() / QStringLiteral("editor-%1x%2.png").arg(c.screen.width()).arg(c.screen.height()).toStdString())
            .string()));
}

INSTANTIATE_TEST_SUITE_P(Screens, EditorScreenSizes,
                         ::testing::Values(Case{{1920, 1080}, {1600, 1000}}, Case{{1024, 768}, {800, 500}}),
                         [](const auto& info) {
                             return std::to_string(info.param.screen.width()) + "x" +
                                    std::to_string(info.param.screen.height()) + "_shot" +
                                    std::to_string(info.param.shot.width());
                         });

}  // namespace
}  // namespace pelmar
