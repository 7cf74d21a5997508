#pragma once

#include <QString>

// The preference keys that the settings panes switch and that have no
// reader of their own elsewhere, each read as the program reads it at the
// moment of use. The display preferences are Prefs and the compression
// level belongs to the compression services.
namespace pelmar::SettingsKeys {

namespace Key {
inline const QString playsShutterSound = QStringLiteral("playsShutterSound");
inline const QString optimiseSystemCaptures = QStringLiteral("optimiseSystemCaptures");
inline const QString optimiseClipboard = QStringLiteral("optimiseClipboard");
inline const QString autoCompressScreenshots = QStringLiteral("autoCompressScreenshots");
inline const QString compressOnCopy = QStringLiteral("compressOnCopy");
inline const QString compressionLevel = QStringLiteral("compressionLevel");
inline const QString showsMenuBarIcon = QStringLiteral("showsMenuBarIcon");
inline const QString showsCaptureCard = QStringLiteral("showsCaptureCard");
}  // namespace Key

// The user's choice for compressing what is copied: true unless a Boolean
// false is stored. (Copying compresses only when the engine is there too.)
bool compressOnCopy();

// Booleans that are false unless a Boolean true is stored.
bool playsShutterSound();
bool optimiseSystemCaptures();
bool optimiseClipboard();
bool autoCompressScreenshots();

// Stores a Boolean or a whole number under `key`; false when the store
// could not be written (the value then stays as it was).
bool store(const QString& key, bool value);
bool store(const QString& key, qint64 value);

}  // namespace pelmar::SettingsKeys
