// Every preference key with a reader, read as the program reads it: absent,
// the right form, and a value of another form.
#include "platform/core/Defaults.h"
#include "settings/core/SettingsKeys.h"
#include "shell/core/CompressionServices.h"
#include "shell/core/Prefs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

// One read of one key: what is stored beforehand, what the reader must give back, and the reader
// itself. Booleans and the level are both turned into an int so that they share one table.
struct KeyRow {
    const char* key;
    QVariant stored;  // invalid: absent
    int expected;     // Booleans 0/1, the level's position
    // A plain function pointer is enough, as the lambdas below capture nothing and so convert to
    // it.
    int (*read)();
};

// Stored 0 and 2 come back as they are, while 7 and the text "strong" give 1, the same as an
// absent key. Renumbering the levels would change these expected values.
int level() { return int(savedCompressionLevel()); }

const auto menuBar = [] { return int(Prefs::showsMenuBarIcon()); };
const auto card = [] { return int(Prefs::showsCaptureCard()); };
const auto shutter = [] { return int(SettingsKeys::playsShutterSound()); };
const auto autoCompress = [] { return int(SettingsKeys::autoCompressScreenshots()); };
const auto onCopy = [] { return int(SettingsKeys::compressOnCopy()); };
const auto watcher = [] { return int(SettingsKeys::optimiseSystemCaptures()); };
const auto clipboard = [] { return int(SettingsKeys::optimiseClipboard()); };

class PreferenceKeys : public ::testing::TestWithParam<KeyRow> {};

TEST_P(PreferenceKeys, ReadAsTheTableSays) {
    const KeyRow& row = GetParam();
    test::TempHome home;
    Defaults store(home / ".config/pelmar/defaults.json");
    Defaults::install(&store);
    // A row with {} holds an invalid QVariant and writes nothing, so the reader meets a store
    // without the key.
    if (row.stored.isValid()) {
        ASSERT_TRUE(store.set(QString::fromUtf8(row.key), row.stored));
    }
    EXPECT_EQ(row.read(), row.expected) << row.key << " " << row.stored.toString().toStdString();
    // The store is local to this test, so it is uninstalled before it goes out of scope.
    Defaults::install(nullptr);
}

// The rows of another form are picked so that a converting reader would fail: QVariant turns the
// text "false" into false, yet showsCaptureCard must stay 1, and it turns the number 1 into true,
// yet playsShutterSound must stay 0. A value of the wrong type counts as absent.
INSTANTIATE_TEST_SUITE_P(
    Keys, PreferenceKeys,
    ::testing::Values(
        KeyRow{"showsMenuBarIcon", {}, 1, menuBar}, KeyRow{"showsMenuBarIcon", false, 0, menuBar},
        KeyRow{"showsMenuBarIcon", QStringLiteral("no"), 1, menuBar},
        KeyRow{"showsCaptureCard", {}, 1, card}, KeyRow{"showsCaptureCard", false, 0, card},
        KeyRow{"showsCaptureCard", QStringLiteral("false"), 1, card},
        KeyRow{"playsShutterSound", {}, 0, shutter}, KeyRow{"playsShutterSound", true, 1, shutter},
        KeyRow{"playsShutterSound", qint64(1), 0, shutter},
        KeyRow{"compressionLevel", {}, 1, level}, KeyRow{"compressionLevel", qint64(0), 0, level},
        KeyRow{"compressionLevel", qint64(2), 2, level}, KeyRow{"compressionLevel", qint64(7), 1, level},
        KeyRow{"compressionLevel", QStringLiteral("strong"), 1, level},
        KeyRow{"autoCompressScreenshots", {}, 0, autoCompress},
        KeyRow{"autoCompressScreenshots", true, 1, autoCompress},
        KeyRow{"compressOnCopy", {}, 1, onCopy}, KeyRow{"compressOnCopy", false, 0, onCopy},
        KeyRow{"compressOnCopy", qint64(0), 1, onCopy},
        KeyRow{"optimiseSystemCaptures", {}, 0, watcher}, KeyRow{"optimiseSystemCaptures", true, 1, watcher},
        KeyRow{"optimiseClipboard", {}, 0, clipboard}, KeyRow{"optimiseClipboard", true, 1, clipboard},
        KeyRow{"optimiseClipboard", QStringLiteral("yes"), 0, clipboard}));

}  // namespace
}  // namespace pelmar
