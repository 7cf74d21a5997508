#pragma once

#include "recording-model/core/EditorProject.h"
#include "recording-model/core/RecordingError.h"
#include "recording-model/core/RecordingOptions.h"
#include "recording-model/core/RecordingSession.h"

#include <QByteArray>
#include <QByteArrayView>
#include <expected>
#include <filesystem>
#include <streambuf>

// The JSON form of the recording records and the one writer of the package
// files. The text is pretty-printed with two spaces, keys sorted, every "/"
// written "\/", dates as "2025-03-01T14:05:09Z" (UTC, whole seconds), UUIDs in
// upper case and numbers in the shortest form that reads back to the same
// double ("-0.0" for negative zero), ending with a line break. A number that
// is not finite cannot be written: encoding fails with notEncodable naming
// its key path.
//
// Reading accepts any JSON layout and ignores unknown keys; dates with "Z" or
// an offset but no fraction of a second, UUIDs in either case. A failure is
// `damaged` with the key path and the problem, for instance
// "cursor"[12]."time" is missing. Nothing is clamped or sorted.
namespace pelmar::RecordingStore {

std::expected<QByteArray, RecordingError> encode(const RecordingSession& session);
std::expected<QByteArray, RecordingError> encode(const EditorProject& project);
// Whether encode() would succeed (every number finite), found without
// writing anything.
bool encodable(const EditorProject& project);
std::expected<QByteArray, RecordingError> encode(const RecordingOptions& options);

// Encodes `value` and writes it to `file` through a temporary sibling that is
// flushed and renamed into place: a reader sees the old file or the new one.
// On any failure the old file stays and nothing else is left behind.
std::expected<void, RecordingError> write(const RecordingSession& session, const std::filesystem::path& file);
std::expected<void, RecordingError> write(const EditorProject& project, const std::filesystem::path& file);

// packageURL and tracks stay unset: loading sets them. The cursor samples
// come back in time order (a stable sort of the stored order).
std::expected<RecordingSession, RecordingError> decodeSession(QByteArrayView json);
std::expected<EditorProject, RecordingError> decodeProject(QByteArrayView json);
// The same, the text pulled from `json` as it is read.
std::expected<EditorProject, RecordingError> decodeProject(std::streambuf& json);
std::expected<RecordingOptions, RecordingError> decodeOptions(QByteArrayView json);

}  // namespace pelmar::RecordingStore
