/*
 * Checks key combinations as text and as read from key events, then how named shortcuts turn into
 * grabbed keys. A name's binding comes from the store, or from the name's own default when nothing
 * usable is stored. A key is grabbed while some enabled name with a handler is bound to it. The
 * fixture joins a store, fake hot keys and the shortcuts under test, so a test can change a
 * binding through the shortcuts or straight in the store and then look at the grabs, the handler's
 * count and the stored value.
 */
#include "platform/core/Defaults.h"
#include "platform/GlobalShortcuts.h"
#include "platform/HotKeys.h"
#include "platform/KeyCombo.h"

#include "support/TestSupport.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

const KeyCombo ctrlShift8{Qt::Key_8, Qt::ControlModifier | Qt::ShiftModifier};
const KeyCombo ctrlShift9{Qt::Key_9, Qt::ControlModifier | Qt::ShiftModifier};
const KeyCombo superShiftC{Qt::Key_C, Qt::MetaModifier | Qt::ShiftModifier};

// A name pairs the key used in the store with the binding that applies while nothing is stored
// there.
const GlobalShortcuts::Name region{"captureRegion", ctrlShift8};
// Has no default, which makes it the case of a name that is unbound from the start.
const GlobalShortcuts::Name deck{"showDeck", std::nullopt};
const GlobalShortcuts::Name screen{"captureScreen", ctrlShift9};

// ---------------------------------------------------------------------------
// Key combinations as text.

struct TextCase {
    KeyCombo combo;
    // The stored text is the one that must read back to the same combination; the shown text is
    // for people and may use other words and another order.
    const char* stored;
    const char* shown;
};

class KeyComboText : public ::testing::TestWithParam<TextCase> {};

TEST_P(KeyComboText, StoresShowsAndReadsBack) {
    const TextCase& c = GetParam();
    EXPECT_EQ(c.combo.storageText(), QString::fromUtf8(c.stored));
    EXPECT_EQ(c.combo.displayText(), QString::fromUtf8(c.shown));
    EXPECT_EQ(KeyCombo::fromStorageText(QString::fromUtf8(c.stored)), c.combo);
    EXPECT_FALSE(c.combo.sequence().isEmpty());
}

// The texts differ where Meta is involved: it is stored first, as in Meta+Shift+C, but shown as
// Super after Shift. In Ctrl+Alt++ the plus is both separator and key, which a plain split at each
// plus would get wrong.
INSTANTIATE_TEST_SUITE_P(
    Combos, KeyComboText,
    ::testing::Values(TextCase{ctrlShift8, "Ctrl+Shift+8", "Ctrl+Shift+8"},
                      TextCase{superShiftC, "Meta+Shift+C", "Shift+Super+C"},
                      TextCase{{Qt::Key_F6, {}}, "F6", "F6"},
                      TextCase{{Qt::Key_Escape, Qt::ControlModifier}, "Ctrl+Esc", "Ctrl+Esc"},
                      TextCase{{Qt::Key_Plus, Qt::ControlModifier | Qt::AltModifier}, "Ctrl+Alt++", "Ctrl+Alt++"},
                      TextCase{{Qt::Key_Space, Qt::MetaModifier}, "Meta+Space", "Super+Space"}));

TEST(KeyCombo, RefusesWhatCannotBeABinding) {
    // In turn: no text, modifiers without a key, two combinations in a row, a key that is not a
    // known one, a word that is no modifier, and a keypad key.
    for (const char* text : {"", "Ctrl+Shift", "Ctrl+8, Ctrl+9", "Ctrl+VolumeUp", "nonsense+8", "Ctrl+Keypad+8"})
        EXPECT_EQ(KeyCombo::fromStorageText(QString::fromUtf8(text)), std::nullopt) << text;
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_FALSE((KeyCombo{Qt::Key_VolumeUp, Qt::ControlModifier}.isKnownKey()));
    EXPECT_TRUE((KeyCombo{Qt::Key_VolumeUp, Qt::ControlModifier}.sequence().isEmpty()));
    EXPECT_EQ((KeyCombo{Qt::Key_VolumeUp, Qt::ControlModifier}.displayText()), QString());
}

TEST(KeyCombo, KeyEventsWithoutAKeyCodeUseTheirKey) {
    // An event built this way has no native scan code, so the combination has to come from the Qt
    // key.
    const QKeyEvent f6(QEvent::KeyPress, Qt::Key_F6, Qt::NoModifier);
    EXPECT_EQ(KeyCombo::fromKeyEvent(f6), (KeyCombo{Qt::Key_F6, {}}));
    // The keypad modifier is dropped, so this 9 gives the same combination as the one in the main
    // row.
    const QKeyEvent ctrlKeypad9(QEvent::KeyPress, Qt::Key_9, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(KeyCombo::fromKeyEvent(ctrlKeypad9), (KeyCombo{Qt::Key_9, Qt::ControlModifier}));
    for (int key : {int(Qt::Key_Shift), int(Qt::Key_Control), int(Qt::Key_Meta), int(Qt::Key_VolumeUp)}) {
        const QKeyEvent event(QEvent::KeyPress, key, Qt::ControlModifier);
        EXPECT_EQ(KeyCombo::fromKeyEvent(event), std::nullopt) << key;
    }
}

// ---------------------------------------------------------------------------
// The package over a store of its own and fake hot keys.

class GlobalShortcutsTest : public ::testing::Test {
protected:
    // The order of these members matters: the store needs the folder for its path, and the
    // shortcuts take references to the store and the keys. Destruction runs the other way, so the
    // shortcuts go first.
    test::TempHome home;
    Defaults defaults{home / "defaults.json"};
    FakeHotKeys keys;
    GlobalShortcuts shortcuts{defaults, keys};
    int regionPresses = 0;

    // Called by each test that needs it rather than in the set-up, so that a test can first refuse
    // a key or check a name without a handler.
    void installRegion() {
        shortcuts.onKeyDown(region, [this] { ++regionPresses; });
    }
};

TEST_F(GlobalShortcutsTest, NamesNeverStoredHaveTheirDefaults) {
    EXPECT_EQ(shortcuts.shortcut(region), ctrlShift8);
    EXPECT_EQ(shortcuts.shortcut(deck), std::nullopt);
    EXPECT_FALSE(defaults.contains("captureRegion")) << "reading stores nothing";
}

TEST_F(GlobalShortcutsTest, StoresBindingsUnderTheNameAndClearsForGood) {
    shortcuts.setShortcut(region, ctrlShift9);
    EXPECT_EQ(defaults.string("captureRegion"), QStringLiteral("Ctrl+Shift+9"));
    EXPECT_EQ(shortcuts.shortcut(region), ctrlShift9);

    shortcuts.setShortcut(region, std::nullopt);
    // Clearing stores false instead of removing the entry, since a missing entry would bring the
    // default back.
    EXPECT_EQ(defaults.boolean("captureRegion"), false);
    EXPECT_EQ(shortcuts.shortcut(region), std::nullopt) << "a cleared name does not get its default back";

    // A second store on the same file sees what has reached the disk, not what the first one holds
    // in memory.
    Defaults reread(home / "defaults.json");
    GlobalShortcuts afterRestart(reread, keys);
    EXPECT_EQ(afterRestart.shortcut(region), std::nullopt) << "cleared survives a restart";

    // Reset removes the entry, so the default applies again. The list may include a name that was
    // never stored, as deck shows.
    shortcuts.reset({region, deck});
    EXPECT_FALSE(defaults.contains("captureRegion"));
    EXPECT_EQ(shortcuts.shortcut(region), ctrlShift8);
}

TEST_F(GlobalShortcutsTest, AnUnknownKeyIsNotStored) {
    shortcuts.setShortcut(region, ctrlShift9);
    // The refused key leaves the earlier binding in place; it neither clears it nor restores the
    // default.
    shortcuts.setShortcut(region, KeyCombo(Qt::Key_VolumeUp, Qt::ControlModifier));
    EXPECT_EQ(shortcuts.shortcut(region), ctrlShift9);
}

TEST_F(GlobalShortcutsTest, UnreadableStoredValuesFallBackToTheDefault) {
    // Text that names no key and a value of the wrong type both count as not stored, unlike false,
    // which means cleared.
    ASSERT_TRUE(defaults.set("captureRegion", QStringLiteral("Ctrl+Frobnicate")));
    EXPECT_EQ(shortcuts.shortcut(region), ctrlShift8);
    ASSERT_TRUE(defaults.set("captureRegion", 42));
    EXPECT_EQ(shortcuts.shortcut(region), ctrlShift8);
}

TEST_F(GlobalShortcutsTest, HandlersFireOnTheirBindingOnly) {
    installRegion();
    EXPECT_TRUE(shortcuts.isEnabled(region));
    // The fake returns whether the combination is grabbed, so one call tests both the grab and the
    // handler.
    EXPECT_TRUE(keys.press(ctrlShift8));
    EXPECT_EQ(regionPresses, 1);
    EXPECT_FALSE(keys.press(ctrlShift9));
    EXPECT_EQ(regionPresses, 1);
}

TEST_F(GlobalShortcutsTest, NameWithoutHandlerHoldsNoKey) {
    EXPECT_FALSE(shortcuts.isEnabled(region));
    EXPECT_TRUE(keys.grabbed.empty());
}

TEST_F(GlobalShortcutsTest, ChangingABindingMovesTheGrab) {
    installRegion();
    // The handler belongs to the name, not to the combination, so it follows the binding without
    // being installed again.
    shortcuts.setShortcut(region, ctrlShift9);
    EXPECT_FALSE(keys.isGrabbed(ctrlShift8));
    EXPECT_TRUE(keys.press(ctrlShift9));
    EXPECT_EQ(regionPresses, 1);

    shortcuts.setShortcut(region, std::nullopt);
    EXPECT_TRUE(keys.grabbed.empty());
    EXPECT_FALSE(shortcuts.isEnabled(region));
    EXPECT_EQ(shortcuts.menuKeyEquivalent(region), std::nullopt);
}

TEST_F(GlobalShortcutsTest, AWriteToTheStoreTakesEffect) {
    installRegion();
    // This bypasses the shortcuts, yet the grab has moved by the next line, with no event
    // processing in between.
    ASSERT_TRUE(defaults.set("captureRegion", QStringLiteral("Ctrl+Shift+9")));
    EXPECT_TRUE(keys.isGrabbed(ctrlShift9));
    EXPECT_FALSE(keys.isGrabbed(ctrlShift8));
}

TEST_F(GlobalShortcutsTest, DisablingByNameAndAltogether) {
    installRegion();
    shortcuts.onKeyDown(screen, [] {});
    shortcuts.disable({region});
    EXPECT_FALSE(shortcuts.isEnabled(region));
    EXPECT_TRUE(shortcuts.isEnabled(screen));
    EXPECT_FALSE(keys.press(ctrlShift8));
    EXPECT_EQ(shortcuts.shortcut(region), ctrlShift8) << "switching off keeps the binding";
    shortcuts.enable({region});
    EXPECT_TRUE(keys.press(ctrlShift8));

    shortcuts.setAllEnabled(false);
    EXPECT_FALSE(shortcuts.isEnabled(region));
    EXPECT_FALSE(shortcuts.isEnabled(screen));
    EXPECT_TRUE(keys.grabbed.empty());
    shortcuts.setAllEnabled(true);
    EXPECT_TRUE(shortcuts.isEnabled(region));
    EXPECT_TRUE(shortcuts.isEnabled(screen));
    // Of the two presses of region's keys, the one made while it was disabled must not have
    // counted.
    EXPECT_EQ(regionPresses, 1);
}

TEST_F(GlobalShortcutsTest, ACombinationHeldElsewhereIsNotEnabled) {
    // Must come before the handler is installed, because installing it is what tries to grab the
    // key.
    keys.refused.push_back(ctrlShift8);
    installRegion();
    EXPECT_FALSE(shortcuts.isEnabled(region));
    EXPECT_EQ(shortcuts.menuKeyEquivalent(region), std::nullopt);
    EXPECT_EQ(shortcuts.shortcut(region), ctrlShift8) << "the binding stays; only the key is missing";
}

TEST_F(GlobalShortcutsTest, MenuKeyEquivalentNeedsAnEnabledShowableBinding) {
    installRegion();
    EXPECT_EQ(shortcuts.menuKeyEquivalent(region), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_8));
    EXPECT_EQ(shortcuts.displayText(region), QStringLiteral("Ctrl+Shift+8"));
    EXPECT_EQ(shortcuts.displayText(deck), QString());
}

TEST_F(GlobalShortcutsTest, TwoNamesOnOneCombinationShareTheGrab) {
    installRegion();
    int screenPresses = 0;
    shortcuts.onKeyDown(screen, [&] { ++screenPresses; });
    // Both names are now bound to Ctrl+Shift+8, so a single press has to run both handlers.
    shortcuts.setShortcut(screen, ctrlShift8);
    EXPECT_TRUE(keys.press(ctrlShift8));
    EXPECT_EQ(regionPresses, 1);
    EXPECT_EQ(screenPresses, 1);
    // Moving one name away must not release a combination that another name is still bound to.
    shortcuts.setShortcut(screen, ctrlShift9);
    EXPECT_TRUE(keys.isGrabbed(ctrlShift8)) << "the other name still needs it";
}

TEST_F(GlobalShortcutsTest, AnnouncesChanges) {
    installRegion();
    QSignalSpy spy(&shortcuts, &GlobalShortcuts::changed);
    shortcuts.setShortcut(region, ctrlShift9);
    // One change may be announced more than once, so the test asks for at least one signal and
    // checks the name in the last.
    ASSERT_GE(spy.count(), 1);
    EXPECT_EQ(spy.last().at(0).toString(), QStringLiteral("captureRegion"));
}

}  // namespace
