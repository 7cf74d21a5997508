/*
 * Answers each setting straight from the shared Defaults store, with no copy kept here, so a
 * stored change counts from the next read.
 */
#include "settings/core/SettingsKeys.h"

#include "platform/core/Defaults.h"

namespace pelmar::SettingsKeys {

namespace {

bool flag(const QString& key) { return Defaults::shared().boolean(key).value_or(false); }

}  // namespace

// Bypasses flag(), whose fallback is false: with nothing stored, this one must come out true.
bool compressOnCopy() { return Defaults::shared().boolean(Key::compressOnCopy).value_or(true); }
bool playsShutterSound() { return flag(Key::playsShutterSound); }
bool optimiseSystemCaptures() { return flag(Key::optimiseSystemCaptures); }
bool optimiseClipboard() { return flag(Key::optimiseClipboard); }
bool autoCompressScreenshots() { return flag(Key::autoCompressScreenshots); }

bool store(const QString& key, bool value) { return Defaults::shared().set(key, value).has_value(); }

bool store(const QString& key, qint64 value) { return Defaults::shared().set(key, value).has_value(); }

}  // namespace pelmar::SettingsKeys
