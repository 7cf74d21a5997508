#pragma once

#include <QMimeType>
#include <QString>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace pelmar {

// Which compressor or converter handles a file.
enum class MediaKind { image, video, audio, pdf, animation, svg, archive, text, other };

// The case name ("image", "video" …), as written into keys.
QString name(MediaKind kind);

// Lower-case extensions of text files and of zip containers that the archive
// compressor rebuilds.
const std::set<std::string>& textExtensions();
const std::set<std::string>& archiveExtensions();

// The file name's last extension in lower case, without its dot ("" when
// there is none).
std::string lowerExtension(const std::filesystem::path& file);

// The MIME type that the shared database gives an extension (without its
// dot); invalid for an empty one.
QMimeType mimeTypeOfExtension(const std::string& ext);

// The kind of the file at `file`, or nothing when the file is left alone
// (already compressed archives, installers, packages, hidden files, text and
// source files the text compressor does not take). Decided by the extension;
// only a ".gif" file is opened, to count its frames.
std::optional<MediaKind> mediaKindOf(const std::filesystem::path& file);

}  // namespace pelmar
