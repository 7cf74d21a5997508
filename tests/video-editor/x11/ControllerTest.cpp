// The editor window's controller on a real X server: one window per
// recording, its size, and what closing asks: the window manager's close
// during an export asks first, Ctrl+W does not; a save that fails at
// closing keeps the window.
#include "video-editor/EditorFixtures.h"

#include "design/Card.h"
#include "design/Segmented.h"
#include "shell/DockPresence.h"
#include "video-editor/ExportOverlay.h"
#include "video-editor/VideoEditorController.h"
#include "video-editor/VideoEditorView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// Opens a real editor window on a fake renderer and fake players. The package is declared first
// because the constructor opens its session, and it outlives the window because the destructor
// closes that before the members go.
struct WindowRig {
    WindowRig() {
        auto fake = std::make_unique<FakeRenderer>();
        // The address is taken before the renderer is moved into the controller. From then on this
        // pointer owns nothing, and tests use it while the window is open.
        renderer = fake.get();
        VideoEditorModel::Services services;
        services.players = [] { return std::make_unique<FakePlayer>(); };
        controller = VideoEditorController::open(package.session, std::move(fake), services);
        waitUntil([&] { return controller->window()->isVisible(); });
    }
    ~WindowRig() {
        // A test may have closed the window already, and then the controller pointer must not be
        // used; the lookup by recording id tells. The settle lets the closing finish, so that the
        // next test starts with no controller left over.
        if (VideoEditorController::find(package.session.id)) {
            controller->window()->close();
            settle();
        }
    }
    bool open() const { return VideoEditorController::find(package.session.id) != nullptr; }

    Package package;
    FakeRenderer* renderer = nullptr;
    VideoEditorController* controller = nullptr;
};

// What the window manager sends when its close button is clicked.
void closeFromWindowManager(QWidget* window) {
    // Uses Qt's own X connection. The function returns before the message is handled, so the
    // caller has to run the event loop, through question or waitUntil, to see its effect.
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11->display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window->winId());
    // A close request is a client message of type WM_PROTOCOLS in 32-bit format, with the
    // WM_DELETE_WINDOW atom as its first value. Unlike destroying the window, it leaves the
    // program free to ask first or refuse.
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, whatever events that client has selected.
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    // Xlib buffers requests; without the flush the message could stay in the buffer while the test
    // waits for the answer to it.
    XFlush(display);
}

// Answers the next question with the button titled `reply`. Questions run
// their own event loop, so a timer watches for them.
class Answerer {
public:
    explicit Answerer(QString reply) : reply_(std::move(reply)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Once a question is recorded, later ticks do nothing, so one Answerer answers one
            // question. The text is stored before the click, which ends the box.
            if (!box || question_) return;
            question_ = box->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == reply_) button->click();
        });
        // Create the Answerer before whatever triggers the question: the box may run its event
        // loop inside that very call, and then nothing after it executes until the timer has
        // clicked.
        timer_.start(10);
    }
    // The question answered, once there was one.
    std::optional<QString> question() {
        // Runs the event loop until a question was seen; the result is empty if the wait ends
        // without one.
        waitUntil([this] { return question_.has_value(); });
        return question_;
    }
    // Does not wait, so it suits a test that expects no question and has already waited for
    // something else.
    bool asked() const { return question_.has_value(); }

private:
    QString reply_;
    QTimer timer_;
    std::optional<QString> question_;
};

TEST(EditorWindow, OpensOncePerRecordingTitledByItsFolder) {
    WindowRig rig;
    EXPECT_EQ(rig.controller->window()->windowTitle(), QStringLiteral("Take"));
    // Counted with the window open, so its own claim is included. Opening the same recording again
    // must add none, and closing must give back exactly one.
    const int claims = DockPresence::claims();
    EXPECT_EQ(VideoEditorController::open(rig.package.session, std::make_unique<FakeRenderer>()), rig.controller);
    EXPECT_EQ(DockPresence::claims(), claims);
    EXPECT_EQ(VideoEditorController::openControllers().size(), 1);
    rig.controller->window()->close();
    settle();
    EXPECT_FALSE(rig.open());
    EXPECT_EQ(DockPresence::claims(), claims - 1);
}

TEST(EditorWindow, SizeFollowsTheWorkArea) {
    // Both sides are 0.94 of the work area: 1000 gives 940 and 700 gives 658. For 3000 x 2000 that
    // would be 2820 x 1880, so the limit of 1440 x 900 applies.
    EXPECT_EQ(VideoEditorController::openingSize({1000, 700}), QSize(940, 658));
    // The minimum is normally 1100 x 700 but may not exceed the opening size, or the window could
    // not open as small as a small screen needs.
    EXPECT_EQ(VideoEditorController::minimumSize({940, 658}), QSize(940, 658));
    EXPECT_EQ(VideoEditorController::openingSize({3000, 2000}), QSize(1440, 900));
    EXPECT_EQ(VideoEditorController::minimumSize({1440, 900}), QSize(1100, 700));
    WindowRig rig;
    // Xvfb's one screen is 1920 x 1080 with no panel.
    EXPECT_EQ(rig.controller->window()->size(), QSize(1440, 900));
    EXPECT_EQ(rig.controller->window()->minimumSize(), QSize(1100, 700));
}

TEST(EditorWindow, TheWindowManagersCloseDuringAnExportAsksFirst) {
    WindowRig rig;
    // Copies of a stop source share one stop state, so the test sees here whether closing asked
    // the export to stop.
    std::stop_source exportStop;
    rig.controller->model().setExport(ExportState::running(0.3, QDateTime::currentDateTime()));
    rig.controller->model().setExportTask(exportStop);

    {
        Answerer keep(QStringLiteral("Keep exporting"));
        closeFromWindowManager(rig.controller->window());
        EXPECT_EQ(keep.question(), VideoEditorController::exportQuestion());
    }
    // Gives a close that was wrongly let through the time to happen, before the window is checked
    // to be still open.
    settle();
    EXPECT_TRUE(rig.open());
    EXPECT_TRUE(rig.controller->window()->isVisible());
    EXPECT_FALSE(exportStop.stop_requested());

    Answerer stop(QStringLiteral("Stop and close"));
    closeFromWindowManager(rig.controller->window());
    EXPECT_EQ(stop.question(), VideoEditorController::exportQuestion());
    ASSERT_TRUE(waitUntil([&] { return !rig.open(); }));
    EXPECT_TRUE(exportStop.stop_requested());
    // Stopping the export does not skip the save: the project file is there after the window has
    // closed.
    EXPECT_TRUE(fs::exists(rig.package.project()));
}

TEST(EditorWindow, CtrlWDuringAnExportClosesWithoutAsking) {
    WindowRig rig;
    std::stop_source exportStop;
    rig.controller->model().setExport(ExportState::running(0.3, QDateTime::currentDateTime()));
    rig.controller->model().setExportTask(exportStop);
    // Its button would keep the window open. If a question did appear, it would be answered and
    // recorded, and the test would fail instead of hanging in the box's event loop.
    Answerer watch(QStringLiteral("Keep exporting"));
    QTest::keyClick(rig.controller->window(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !rig.open(); }));
    EXPECT_FALSE(watch.asked());
    EXPECT_TRUE(exportStop.stop_requested());
}

TEST(EditorWindow, EscapeClosesWithoutAnExport) {
    WindowRig rig;
    QTest::keyClick(rig.controller->window(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !rig.open(); }));
}

TEST(EditorWindow, ASaveThatFailsAtClosingKeepsTheWindow) {
    WindowRig rig;
    fs::create_directories(rig.package.project());  // "project.json" a folder: it cannot be written
    {
        // Ctrl+W skips the question about an export, but not the one about a failed save, since
        // closing then would lose edits.
        Answerer keep(QStringLiteral("Keep editing"));
        QTest::keyClick(rig.controller->window(), Qt::Key_W, Qt::ControlModifier);
        EXPECT_EQ(keep.question(), VideoEditorController::saveQuestion());
    }
    settle();
    EXPECT_TRUE(rig.open());
    EXPECT_EQ(rig.controller->model().saveState().kind, SaveState::Kind::failed);

    Answerer leave(QStringLiteral("Close without saving"));
    // The folder is still in the way, so the second close fails to save as well and asks again;
    // this time the answer gives up the changes.
    closeFromWindowManager(rig.controller->window());
    EXPECT_EQ(leave.question(), VideoEditorController::saveQuestion());
    EXPECT_TRUE(waitUntil([&] { return !rig.open(); }));
}

// The window as the X server shows it.
QImage onScreen(QWidget* window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    XImage* image = XGetImage(x11->display(), ::Window(window->winId()), 0, 0, unsigned(window->width()),
                              unsigned(window->height()), AllPlanes, ZPixmap);
    // An empty picture has another size than the window's, so differing reports it as different
    // and the caller tries again.
    if (!image) return {};
    // This QImage only wraps the memory of the XImage. The copy has to be made before
    // XDestroyImage frees that memory.
    QImage copy = QImage(reinterpret_cast<const uchar*>(image->data), image->width, image->height,
                         image->bytes_per_line, QImage::Format_RGB32)
                      .copy();
    XDestroyImage(image);
    return copy;
}

// How many pixels of two pictures differ by more than a rounding.
int differing(const QImage& a, const QImage& b) {
    // The extra 1 keeps the result above zero even when the first picture is empty: 0 * 0 + 1 = 1.
    // Without it a failed capture would count as a match.
    if (a.size() != b.size()) return a.width() * a.height() + 1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            count += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                               std::abs(qBlue(p) - qBlue(q))}) > 0;
        }
    return count;
}

// From the tall form to the smaller progress and result faces, the window
// shows what a fresh paint of it shows: the form card's frame and shadow
// leave no trace around the smaller card.
TEST(EditorWindow, TheExportSheetsSmallerFacesLeaveNoTraceOfTheForm) {
    WindowRig rig;
    QWidget* window = rig.controller->window();
    VideoEditorModel& model = rig.controller->model();
    auto* sheet = window->findChild<ExportOverlay*>();
    ASSERT_TRUE(sheet);
    // The preview shows a light picture, on which a shadow left behind shows.
    rig.renderer->finish(rig.renderer->builds.size() - 1, placeholderItem());
    settle();
    // The finished build is being installed on the idle player. Ending its seek swaps the players,
    // and only after that does activePlayer below name the one whose frame the preview shows.
    static_cast<FakePlayer&>(*model.playback().idlePlayer()).finishSeek();
    settle();
    QImage light(1920, 1080, QImage::Format_RGB32);
    light.fill(QColor(170, 200, 180));
    static_cast<FakePlayer&>(*model.playback().activePlayer()).setFrame(light);
    int off = 0;
    const auto showsAFreshPaint = [&](const std::string& face) {
        // Painting and the X server lag behind the model, so the comparison repeats until the two
        // pictures agree. The last count stays in off for the failure messages.
        const bool same = waitUntil([&] {
            off = differing(onScreen(window), window->grab().toImage().convertToFormat(QImage::Format_RGB32));
            return off == 0;
        });
        onScreen(window).save(QString::fromStdString((outputDir() / ("export-sheet-" + face + "-on-screen.png")).string()));
        return same;
    };
    // The server can only give the pixels of a window that is viewable, so nothing may be captured
    // before the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    model.setExport(ExportState::form());
    ASSERT_TRUE(showsAFreshPaint("form")) << off << " pixels differ";
    const int formHeight = sheet->card()->height();
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EQ(sheet->face(), ExportOverlay::Face::running);
    ASSERT_FALSE(rig.renderer->exports.empty());
    rig.renderer->exports[0]->progress(0.4);
    // Makes sure the test has something to show: the card must shrink by more than 100 pixels, so
    // that an area the form covered is uncovered again.
    ASSERT_LT(sheet->card()->height() + 100, formHeight);
    EXPECT_TRUE(showsAFreshPaint("running")) << "the progress face: " << off << " pixels differ";

    const fs::path movie = rig.package.folder.parent_path() / "Take.mp4";
    writeFile(movie, std::string(1500, 'x'));
    rig.renderer->exports[0]->finish(movie);
    ASSERT_TRUE(waitUntil([&] { return sheet->face() == ExportOverlay::Face::done; }));
    EXPECT_TRUE(showsAFreshPaint("done")) << "the result face: " << off << " pixels differ";
}

// Real key presses through the X server's test extension.
void xdotoolRun(const QStringList& args) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), args);
    // Blocks without running this program's event loop. The keys wait at the X server until the
    // next waitUntil or settle, which is where their effect appears.
    xdotool.waitForFinished(20000);
}

TEST(EditorWindow, KeysTypedIntoATextFieldGoToTheField) {
    WindowRig rig;
    VideoEditorModel& model = rig.controller->model();
    auto* field = new QLineEdit;
    rig.controller->window()->findChild<VideoEditorView*>()->setInspector(field);
    ASSERT_TRUE(model.addZoom(5));  // selected: Backspace would delete it
    // Taken after the zoom is added, so that a Backspace reaching the editor would show up as a
    // difference.
    const EditorProject before = model.project();
    const QString window = QString::number(rig.controller->window()->winId());
    // Keys from the test extension go to the window with the X server's focus, so the window needs
    // that as well as the field needing Qt's focus.
    xdotoolRun({"windowfocus", "--sync", window});
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));

    // Letters of the tools, "c", "z", Space, Backspace and the arrows are the field's.
    xdotoolRun({"type", "--delay", "30", "abc zn"});
    // Backspace removes the n, Left and Right step over the z and back, and the space goes to the
    // end: "abc z ". If one of the arrows were lost to the editor, the text or the cursor would
    // end up elsewhere.
    xdotoolRun({"key", "--delay", "30", "BackSpace", "Left", "Right", "space"});
    EXPECT_TRUE(waitUntil([&] { return field->text() == QStringLiteral("abc z "); })) << field->text().toStdString();
    // The text can be right while a key also reached the editor, so its pending work is let
    // through before the tool, the transport and the project are checked.
    settle();
    EXPECT_FALSE(model.tool());
    EXPECT_FALSE(model.isPlaying());
    EXPECT_EQ(model.project(), before);
    EXPECT_EQ(model.selection(), EditorSelection::zoom(before.zooms.last().id));

    // With the focus out of the field the same keys are the editor's again.
    field->clearFocus();
    // Shows that the checks above mean something: the same letter does choose a tool once the
    // field has lost the focus, and the field's text stays as it was.
    xdotoolRun({"key", "a"});
    EXPECT_TRUE(waitUntil([&] { return model.tool() == Mark::Kind::arrow; }));
    EXPECT_EQ(field->text(), QStringLiteral("abc z "));
}

}  // namespace
