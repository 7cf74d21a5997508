// The recorder's decision for each key press, through the real recorder over
// a scripted keyboard and a store in a fresh home.
#include "settings/ShortcutItem.h"
#include "settings/ShortcutRecording.h"
#include "settings/SettingsTestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

using test::ShortcutWorld;

constexpr auto ctrl = Qt::ControlModifier;
constexpr auto shift = Qt::ShiftModifier;
constexpr auto alt = Qt::AltModifier;

// What a press may lead to. A beep leaves the recorder listening; the other three end the
// recording, and of those, stored and cleared also change the binding.
enum class Result { stored, cleared, stopped, beep };

// One press and its outcome: the state set up before it, the key event itself, and what must hold
// afterwards.
struct Row {
    const char* what;
    const char* name;  // listened for
    int key;
    Qt::KeyboardModifiers modifiers;
    int shifted;  // the symbol Qt reports with Shift held, 0 for the key itself
    std::vector<std::pair<const char*, KeyCombo>> others;  // bindings stored first
    // Combinations that the scripted keyboard treats as taken by another program.
    std::vector<KeyCombo> heldElsewhere;
    Result result;
    std::optional<KeyCombo> binding;  // the name's binding afterwards
};

const KeyCombo regionDefault{Qt::Key_8, ctrl | shift};

class RecorderTable : public ::testing::TestWithParam<Row> {};

TEST_P(RecorderTable, DecidesEachPress) {
    const Row& row = GetParam();
    ShortcutWorld world;
    // Written straight into the store as text, past the recorder, so that the bindings are in
    // place before it decides. In the last row showDeck holds Ctrl+Alt+K this way, so liveAnnotate
    // is refused it and keeps Ctrl+Shift+7.
    for (const auto& [name, combo] : row.others)
        (void)world.defaults().set(QString::fromUtf8(name), combo.storageText());
    world.keys.heldElsewhere = row.heldElsewhere;
    ShortcutRecording& recorder = ShortcutRecording::shared();
    const QString name = QString::fromUtf8(row.name);
    // The recorder is shared by the whole process, so its revision is compared with this starting
    // value and not with a fixed number.
    const int revision = recorder.revision();

    recorder.toggle(name);
    ASSERT_TRUE(recorder.isListening(name));
    // The global shortcuts are off while listening, otherwise pressing a combination already in
    // use would fire it instead of reaching the recorder.
    EXPECT_FALSE(world.shortcuts().allEnabled());
    QObject target;
    // With Shift held, Qt reports the symbol and not the digit: for Ctrl+Shift+9 the event carries
    // "(", and the recorder has to find its way back to 9 to see that captureScreen owns it.
    QKeyEvent press = ShortcutWorld::keyPress(row.key, row.modifiers, row.shifted);
    EXPECT_TRUE(QCoreApplication::sendEvent(&target, &press)) << "every press is taken while listening";

    // The binding is looked up by the catalogue's name object, so each name used in the table must
    // be one that the catalogue lists.
    const auto item = std::find_if(ShortcutItem::all().begin(), ShortcutItem::all().end(),
                                   [&](const ShortcutItem& i) { return i.name.name == name; });
    // An empty optional means no binding, either because it was cleared or because the name has
    // none by default, as the refused showDeck rows show.
    EXPECT_EQ(world.shortcuts().shortcut(item->name), row.binding) << row.what;
    switch (row.result) {
    // A refused press changes nothing: the recorder still waits for another try, and the unmoved
    // revision shows that no binding was written.
    case Result::beep:
        EXPECT_EQ(world.beeps, 1) << row.what;
        EXPECT_TRUE(recorder.isListening(name)) << row.what;
        EXPECT_EQ(recorder.revision(), revision) << row.what;
        break;
    // Both write to the store, so the revision moves by exactly one. They then share the checks
    // for a finished recording: no beep, nobody listening, shortcuts on again.
    case Result::stored:
    case Result::cleared:
        EXPECT_EQ(recorder.revision(), revision + 1) << row.what;
        [[fallthrough]];
    case Result::stopped:
        EXPECT_EQ(world.beeps, 0) << row.what;
        EXPECT_FALSE(recorder.listening()) << row.what;
        EXPECT_TRUE(world.shortcuts().allEnabled()) << row.what;
        break;
    }
}

// The tests are named by index, as GoogleTest does not accept the spaces and plus signs of the
// descriptions in a test name. A failure in row7 is the Ctrl+Shift+9 row, and its description is
// printed with the failed check.
INSTANTIATE_TEST_SUITE_P(
    Presses, RecorderTable,
    ::testing::Values(
        Row{"Escape stops and keeps the binding", "captureRegion", Qt::Key_Escape, {}, 0, {}, {}, Result::stopped,
            regionDefault},
        Row{"Ctrl+Escape is a combination", "captureRegion", Qt::Key_Escape, ctrl, 0, {}, {}, Result::stored,
            KeyCombo{Qt::Key_Escape, ctrl}},
        Row{"Delete clears", "captureRegion", Qt::Key_Delete, {}, 0, {}, {}, Result::cleared, std::nullopt},
        Row{"Backspace clears", "captureScreen", Qt::Key_Backspace, {}, 0, {}, {}, Result::cleared, std::nullopt},
        Row{"F6 alone is accepted", "showDeck", Qt::Key_F6, {}, 0, {}, {}, Result::stored, KeyCombo{Qt::Key_F6, {}}},
        Row{"K alone beeps", "showDeck", Qt::Key_K, {}, 0, {}, {}, Result::beep, std::nullopt},
        Row{"Shift+K counts as a combination", "showDeck", Qt::Key_K, shift, 0, {}, {}, Result::stored,
            KeyCombo{Qt::Key_K, shift}},
        Row{"Ctrl+Shift+9 arrives as ( and is captureScreen's", "captureRegion", Qt::Key_9, ctrl | shift,
            Qt::Key_ParenLeft, {}, {}, Result::beep, regionDefault},
        Row{"the name's own combination is stored again", "captureRegion", Qt::Key_8, ctrl | shift, Qt::Key_Asterisk,
            {}, {}, Result::stored, regionDefault},
        Row{"Shift+Print is the desktop's", "showDeck", Qt::Key_Print, shift, 0, {}, {}, Result::beep, std::nullopt},
        Row{"Alt+F5 held by another program beeps", "showDeck", Qt::Key_F5, alt, 0, {}, {KeyCombo{Qt::Key_F5, alt}},
            Result::beep, std::nullopt},
        Row{"a binding another name was given beeps", "liveAnnotate", Qt::Key_K, ctrl | alt, 0,
            {{"showDeck", KeyCombo{Qt::Key_K, ctrl | alt}}}, {}, Result::beep, KeyCombo{Qt::Key_7, ctrl | shift}}),
    [](const ::testing::TestParamInfo<Row>& info) { return "row" + std::to_string(info.index); });

// Ctrl goes down before the key it is combined with, so a modifier by itself must neither end the
// recording nor count as a wrong key.
TEST(Recorder, AModifierAloneKeepsListeningWithoutABeep) {
    ShortcutWorld world;
    ShortcutRecording& recorder = ShortcutRecording::shared();
    recorder.toggle(QStringLiteral("showDeck"));
    QObject target;
    QKeyEvent press = ShortcutWorld::keyPress(Qt::Key_Control, ctrl);
    QCoreApplication::sendEvent(&target, &press);
    EXPECT_TRUE(recorder.isListening(QStringLiteral("showDeck")));
    EXPECT_EQ(world.beeps, 0);
}

TEST(Recorder, ToggleStopsTheSameNameAndMovesToAnother) {
    ShortcutWorld world;
    ShortcutRecording& recorder = ShortcutRecording::shared();
    recorder.toggle(QStringLiteral("captureRegion"));
    // Another name takes over the recording without a stop in between, so the shortcuts stay off.
    // captureRegion got no press and keeps its default.
    recorder.toggle(QStringLiteral("captureScreen"));
    EXPECT_TRUE(recorder.isListening(QStringLiteral("captureScreen")));
    EXPECT_FALSE(world.shortcuts().allEnabled());
    EXPECT_EQ(world.shortcuts().shortcut(Shortcuts::captureRegion), regionDefault);
    recorder.toggle(QStringLiteral("captureScreen"));
    EXPECT_FALSE(recorder.listening());
    EXPECT_TRUE(world.shortcuts().allEnabled());
    // Checks more than the flag: the combination has to be grabbed again and to reach its handler.
    EXPECT_TRUE(world.keys.press(regionDefault));
    EXPECT_EQ(world.fired["captureRegion"], 1);
}

TEST(Recorder, WhileListeningAShortcutInUseDoesNotFire) {
    ShortcutWorld world;
    ShortcutRecording::shared().toggle(QStringLiteral("showDeck"));
    EXPECT_FALSE(world.keys.press(regionDefault)) << "its keys are given back while recording";
    // The grabs themselves are released, not merely ignored, so the keys can arrive at the window
    // as ordinary presses.
    EXPECT_TRUE(world.keys.grabbed.empty());
    ShortcutRecording::shared().stop();
    EXPECT_TRUE(world.keys.press(regionDefault));
}

// An idle stop() must not switch the shortcuts on, or it would undo a switch-off that the recorder
// did not make.
TEST(Recorder, StopWhileIdleLeavesTheShortcutsAlone) {
    ShortcutWorld world;
    world.shortcuts().setAllEnabled(false);  // someone else switched them off
    ShortcutRecording::shared().stop();
    EXPECT_FALSE(world.shortcuts().allEnabled());
    world.shortcuts().setAllEnabled(true);
}

TEST(Recorder, AStoredCombinationFiresItsHandlerAfterwards) {
    ShortcutWorld world;
    ShortcutRecording& recorder = ShortcutRecording::shared();
    recorder.toggle(QStringLiteral("showDeck"));
    QObject target;
    QKeyEvent press = ShortcutWorld::keyPress(Qt::Key_K, ctrl | alt);
    QCoreApplication::sendEvent(&target, &press);
    ASSERT_FALSE(recorder.listening());
    // The binding is kept as text under the shortcut's own name, and it is grabbed at once,
    // without a restart.
    EXPECT_EQ(world.defaults().string(QStringLiteral("showDeck")), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_TRUE(world.keys.press(KeyCombo{Qt::Key_K, ctrl | alt}));
    EXPECT_EQ(world.fired["showDeck"], 1);
}

TEST(Recorder, ClearingStoresFalseAndTheDefaultStaysAway) {
    ShortcutWorld world;
    ShortcutRecording::shared().toggle(QStringLiteral("captureRegion"));
    ShortcutRecording::shared().clear(QStringLiteral("captureRegion"));
    EXPECT_FALSE(ShortcutRecording::shared().listening());
    // Clearing stores false instead of removing the key. An absent key would read as no value
    // here, and it would bring the default Ctrl+Shift+8 back.
    EXPECT_EQ(world.defaults().boolean(QStringLiteral("captureRegion")), false);
    EXPECT_TRUE(ShortcutRecording::glyphs(QStringLiteral("captureRegion")).isEmpty());
    EXPECT_EQ(ShortcutRecording::glyphs(QStringLiteral("optimizeClipboard")),
              (QStringList{"Shift", "Super", "C"}));
}

// The names double as keys in the store, so renaming one would lose the binding a user saved,
// while a label such as "Recent files" for showDeck can change freely. The shortcut
// optimizeClipboard and the preference optimiseClipboard differ by one letter and are separate
// keys.
TEST(ShortcutCatalogue, EightNamesInDisplayOrder) {
    QStringList names, labels;
    for (const ShortcutItem& item : ShortcutItem::all()) {
        names << item.name.name;
        labels << item.label;
    }
    EXPECT_EQ(names, (QStringList{"captureRegion", "captureScreen", "scrollCapture", "recordScreen", "liveAnnotate",
                                  "showDeck", "optimizeClipboard", "optimizeClipboardHard"}));
    EXPECT_EQ(labels, (QStringList{"Capture region", "Capture screen", "Scrolling capture", "Record screen",
                                   "Live annotate", "Recent files", "Optimise clipboard", "Optimise harder"}));
    // The three groups add up to the eight names: 4 + 2 + 2.
    EXPECT_EQ(ShortcutItem::capture().size(), 4u);
    EXPECT_EQ(ShortcutItem::tools().size(), 2u);
    EXPECT_EQ(ShortcutItem::compression().size(), 2u);
}

}  // namespace
}  // namespace pelmar
