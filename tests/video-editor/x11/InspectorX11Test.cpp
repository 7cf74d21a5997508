// The inspector in a real editor window, driven with the X server's own
// pointer and keyboard: a slider drag is one undo step and one preview
// rebuild, a tab change cross-fades, and a mark's text field keeps the keys
// the editor would otherwise take.
#include "video-editor/EditorFixtures.h"

#include "design/PSlider.h"
#include "video-editor/InspectorPanes.h"
#include "video-editor/VideoEditorController.h"
#include "video-editor/VideoInspector.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

using namespace pelmar;
using namespace pelmar::test;
using namespace std::chrono_literals;

namespace {

// The X server's own pointer and keyboard; the window goes on reading its
// events meanwhile, as it would under a user's hand.
void xdotool(const QStringList& args) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), args);
    QElapsedTimer clock;
    clock.start();
    while (tool.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        tool.waitForFinished(5);
    }
}

// An editor window on fake players and a fake renderer. The model's own
// delays (rebuild, autosave) run on a clock the test moves, so a drag under a
// loaded machine is still a drag without a pause.
struct InspectorWindow {
    InspectorWindow() {
        auto fake = std::make_unique<FakeRenderer>();
        renderer = fake.get();
        VideoEditorModel::Services services;
        services.timers = timers.factory();
        services.players = [] { return std::make_unique<FakePlayer>(); };
        controller = VideoEditorController::open(package.session, std::move(fake), services);
        waitUntil([&] { return controller->window()->isVisible(); });
        inspector = controller->window()->findChild<VideoInspector*>();
        settle();
    }
    ~InspectorWindow() {
        if (VideoEditorController::find(package.session.id)) {
            controller->window()->close();
            settle();
        }
    }
    VideoEditorModel& model() { return controller->model(); }
    template <class P>
    P* pane() {
        return qobject_cast<P*>(inspector->pane());
    }
    // Keys and the pointer reach the window from the X server.
    void activate() {
        QWidget* window = controller->window();
        window->activateWindow();
        waitUntil([&] { return QApplication::activeWindow() == window; }, 10s);
        xdotool({"windowfocus", "--sync", QString::number(window->winId())});
    }

    Package package;
    ManualTimers timers;
    FakeRenderer* renderer = nullptr;
    VideoEditorController* controller = nullptr;
    VideoInspector* inspector = nullptr;
};

// The root window's point of `local` in `widget`, for xdotool.
QStringList screenPoint(QWidget* widget, QPointF local) {
    const QPoint global = widget->mapToGlobal(local.toPoint());
    return {QString::number(global.x()), QString::number(global.y())};
}

// Events from the X server are read while the test waits.
void pump(std::chrono::milliseconds time) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

TEST(InspectorOnX, OneRealDragOfPaddingIsOneStepAndOneRebuild) {
    InspectorWindow w;
    ASSERT_TRUE(w.inspector);
    auto* pane = w.pane<BackgroundPane>();
    ASSERT_TRUE(pane);
    PSlider* slider = pane->padding()->slider();
    ASSERT_TRUE(waitUntil([&] { return slider->isVisible() && !w.renderer->builds.empty(); }));
    w.timers.advance(1000ms);  // the opening's own build and save
    settle();
    const std::size_t builds = w.renderer->builds.size();
    const double before = w.model().project().background.padding;

    const auto at = [&](double f) {
        return screenPoint(slider, QPointF(slider->thumb() / 2 + f * PSlider::trackLength(slider->width(),
                                                                                          slider->thumb()),
                                           slider->height() / 2.0));
    };
    // One xdotool run: its moves follow each other well within the rebuild's pause.
    QStringList drag = QStringList{"mousemove"} + at(before / 0.25) + QStringList{"mousedown", "1"};
    for (int i = 1; i <= 8; ++i)
        drag += QStringList{"sleep", "0.02", "mousemove"} + at(before / 0.25 + (0.9 - before / 0.25) * i / 8);
    drag += QStringList{"mouseup", "1"};
    xdotool(drag);
    pump(100ms);
    EXPECT_GT(w.model().project().background.padding, before + 0.05);
    EXPECT_EQ(w.model().undoStack().size(), 1u);
    EXPECT_FALSE(w.model().lastEditKey()) << "the drag's end closed the step";
    // 0.15 s after the drag pauses: exactly one new preview.
    w.timers.advance(140ms);
    settle();
    EXPECT_EQ(w.renderer->builds.size(), builds) << "not before the pause is over";
    w.timers.advance(1000ms);
    settle();
    EXPECT_EQ(w.renderer->builds.size(), builds + 1);
}

TEST(InspectorOnX, ATabClickCrossFadesToItsPane) {
    InspectorWindow w;
    ASSERT_TRUE(w.inspector);
    InspectorTabButton* marks = w.inspector->tabButtons()[4];
    xdotool(QStringList{"mousemove"} + screenPoint(marks, marks->rect().center()));
    xdotool({"click", "1"});
    ASSERT_TRUE(waitUntil([&] { return w.model().tab() == InspectorTab::marks; }, 10s));
    EXPECT_TRUE(w.pane<MarksPane>());
    EXPECT_TRUE(w.inspector->isFading());
    EXPECT_TRUE(waitUntil([&] { return !w.inspector->isFading(); }, 5s));
    EXPECT_FALSE(w.inspector->pane()->graphicsEffect()) << "the pane ends opaque";
}

TEST(InspectorOnX, AMarksTextFieldKeepsItsKeys) {
    InspectorWindow w;
    w.model().addMark(Mark::Kind::text, 1.0);
    w.model().setTab(InspectorTab::marks);
    settle();
    auto* pane = w.pane<MarksPane>();
    ASSERT_TRUE(pane);
    ASSERT_TRUE(pane->textField());
    const QUuid id = w.model().selectedMark()->id;
    const auto tool = w.model().tool();
    w.activate();
    MarkTextField* field = pane->textField();
    xdotool(QStringList{"mousemove"} + screenPoint(field, field->rect().center()));
    xdotool({"click", "1"});
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }, 10s));

    // Letters that choose tools, Space that plays and Delete that deletes the mark all type.
    xdotool({"key", "ctrl+a", "BackSpace"});
    xdotool({"type", "--delay", "40", "abc"});
    xdotool({"key", "Home", "Delete", "space", "z"});
    const auto text = [&] {
        const auto mark = w.model().selectedMark();
        return mark ? mark->shape.text : QStringLiteral("<gone>");
    };
    EXPECT_TRUE(waitUntil([&] { return text().size() >= 4; }, 10s));
    pump(200ms);
    EXPECT_EQ(field->text(), text());
    EXPECT_EQ(text(), QStringLiteral(" zbc"));
    EXPECT_FALSE(w.model().isPlaying());
    EXPECT_EQ(w.model().tool(), tool);
    ASSERT_TRUE(w.model().selectedMark());
    EXPECT_EQ(w.model().selectedMark()->id, id);

    // Return and Escape end the typing and do nothing else: the window stays.
    xdotool({"key", "Return"});
    EXPECT_TRUE(waitUntil([&] { return !field->hasFocus(); }, 10s));
    EXPECT_TRUE(w.model().exportState().isHidden());
    xdotool(QStringList{"mousemove"} + screenPoint(field, field->rect().center()));
    xdotool({"click", "1"});
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }, 10s));
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return !field->hasFocus(); }, 10s));
    pump(300ms);
    EXPECT_TRUE(VideoEditorController::find(w.package.session.id)) << "Escape in the field keeps the editor";
    EXPECT_TRUE(w.controller->window()->isVisible());
    EXPECT_EQ(w.model().selectedMark()->id, id);
    EXPECT_EQ(text(), QStringLiteral(" zbc"));
}

}  // namespace
