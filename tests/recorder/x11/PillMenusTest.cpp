// The set-up pill's three menus on the test's X server: where they open
// against the screen's edges, and that an open one stays what it is, and
// keeps the choice made in it, while the devices are announced again and
// again.
#include "design/PSplitButton.h"
#include "platform/Screens.h"
#include "recorder/RecordPill.h"
#include "recorder/SetUpFakes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace pelmar::test {
namespace {

class PillRig : public SetUpFakes {
public:
    PillRig() {
        microphones.microphones = {kBuiltInMicrophone, kUsbMicrophone};
        microphones.defaultMicrophone = kBuiltInMicrophone;
        cameras.cameras = {kUsbCamera};
        const std::vector<ScreenInfo> all = Screens::shared().all();
        if (!all.empty()) screen = all.front();
    }
    ScreenInfo screen;
};

enum class Which { microphone, camera, mode };

const char* nameOf(Which w) {
    switch (w) {
    case Which::microphone: return "microphone";
    case Which::camera: return "camera";
    case Which::mode: return "mode";
    }
    return "";
}

// Opens a menu as the user does: a click on its button (the chevron of the
// Record button); the menu and the control it belongs to.
std::pair<QMenu*, QRect> open(RecordPillView* view, Which which) {
    QWidget* owner = which == Which::microphone ? view->micButton()
                     : which == Which::camera   ? view->cameraMenuButton()
                                                : static_cast<QWidget*>(view->recordButton());
    const QRect control = which == Which::mode ? view->recordButton()->chevronRect().toAlignedRect() : owner->rect();
    QTest::mouseClick(owner, Qt::LeftButton, {}, control.center());
    QMenu* menu = nullptr;
    waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; });
    return {menu, QRect(owner->mapToGlobal(control.topLeft()), control.size())};
}

TEST(PillMenus, OpenAboveTheirButtonAtTheBottomOfTheScreenAndBelowItAtTheTop) {
    PillRig rig;
    ASSERT_FALSE(rig.screen.name.isEmpty());
    const QRect screen = rig.screen.geometry;
    RecordPillModel model;
    RecordPill pill(model, rig.screen);
    ASSERT_TRUE(waitUntil([&] { return !pill.isPresenting(); }));
    for (const bool atTop : {false, true}) {
        if (atTop) pill.move(pill.x(), screen.top());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pill));
        for (const Which which : {Which::microphone, Which::camera, Which::mode}) {
            const std::string name = std::string(nameOf(which)) + (atTop ? " at the top" : " at the bottom");
            const auto [menu, control] = open(pill.view(), which);
            ASSERT_TRUE(menu && menu->isVisible()) << name;
            ASSERT_TRUE(waitUntil([&] { return menu->geometry().height() > 20; })) << name;
            const QRect shown = menu->geometry();
            EXPECT_TRUE(screen.contains(shown)) << name;
            if (atTop)
                EXPECT_GT(shown.top(), control.bottom()) << name << ": opens below its button";
            else
                EXPECT_LT(shown.bottom(), control.top()) << name << ": opens above its button";
            EXPECT_NEAR(shown.left(), control.left(), 1) << name;
            menu->hide();
            ASSERT_TRUE(waitUntil([] { return !QApplication::activePopupWidget(); })) << name;
        }
    }
}

// The sound server may tell of its sources many times a second: an open
// menu is never rebuilt or deleted meanwhile, and what is chosen in it stays
// chosen.
TEST(PillMenus, AnOpenMenuStaysAndKeepsTheChoiceWhileDevicesAreAnnounced) {
    PillRig rig;
    RecordPillModel model;
    RecordPill pill(model, rig.screen);
    ASSERT_TRUE(waitUntil([&] { return !pill.isPresenting(); }));
    int announced = 0;
    QTimer storm;
    storm.setInterval(10);
    QObject::connect(&storm, &QTimer::timeout, [&] {
        rig.microphones.announce();
        ++announced;
    });
    storm.start();
    const auto weather = [&](int n) {
        const int from = announced;
        return waitUntil([&] { return announced >= from + n; });
    };

    struct Row {
        Which which;
        int downs;  // to the item chosen
        std::function<bool()> chosen;
    } rows[] = {
        {Which::microphone, 2, [&] { return model.microphoneID() == kUsbMicrophone.id && rig.defaults.string(QStringLiteral("recordMicrophoneID")) == kUsbMicrophone.id; }},
        {Which::mode, 2, [&] { return model.mode() == RecordMode::window && pill.view()->recordButton()->title() == QStringLiteral("Record window"); }},
        {Which::camera, 1, [&] { return model.cameraID() == kUsbCamera.id && model.cameraOn(); }},
    };
    for (const Row& row : rows) {
        const char* name = nameOf(row.which);
        QPointer<PSplitButton> record = pill.view()->recordButton();
        const auto [menu, control] = open(pill.view(), row.which);
        ASSERT_TRUE(menu) << name;
        QPointer<QMenu> kept(menu);
        const QList<QAction*> items = menu->actions();
        ASSERT_TRUE(weather(20)) << name;
        ASSERT_TRUE(kept && kept->isVisible()) << name << ": closed or deleted while open";
        EXPECT_EQ(kept->actions(), items) << name << ": rebuilt while open";
        for (int i = 0; i < row.downs; ++i) QTest::keyClick(kept, Qt::Key_Down);
        QTest::keyClick(kept, Qt::Key_Return);
        ASSERT_TRUE(waitUntil(row.chosen)) << name;
        EXPECT_TRUE(record) << name << ": the Record button went with its menu";
        ASSERT_TRUE(weather(20)) << name;
        EXPECT_TRUE(row.chosen()) << name << ": the choice was not kept";
    }
}

}  // namespace
}  // namespace pelmar::test
