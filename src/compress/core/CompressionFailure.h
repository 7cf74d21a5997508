#pragma once

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

// Why a compression gave nothing when that was a failure rather than a lack
// of gain. The sentence follows "Could not compress: " on the result card.
namespace pelmar::Capture {

// Filled by the engine before its future finishes, read after it.
using FailureNote = std::shared_ptr<QString>;

// A compressor that knows why it failed says so on its own thread; the
// engine takes the sentence when the compressor returns nothing.
void noteFailure(const QString& why);
std::optional<QString> takeNotedFailure();

// What stops any compression of `file` now: a scratch folder that cannot be
// used, or a file that cannot be read. Nothing when neither is the case.
std::optional<QString> obstacle(const std::filesystem::path& file);

// Sentences of the failures the engine and the panel name themselves.
QString damagedFailure(const std::filesystem::path& file);
QString memoryFailure();
QString replaceFailure(const std::filesystem::path& file);

}  // namespace pelmar::Capture
