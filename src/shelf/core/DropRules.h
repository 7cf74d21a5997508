#pragma once

#include "shelf/core/DropPasteboard.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <filesystem>
#include <optional>
#include <vector>

// What a drop or a paste can become: the rules that turn what a pasteboard
// offers into local files (the files themselves, image bytes, a "data:"
// image, promised files, a web image), written without the network or the
// promise machinery, which sit beside this in DropReceiver.h.
namespace pelmar::DropReceiver {

inline constexpr qint64 movieLimit = 2'147'483'648;  // 2 GiB
inline constexpr qint64 fileLimit = 314'572'800;     // 300 MiB: other files, data URLs, downloads

// The types a drop target registers: file URLs, the image types in the
// decoders' order, the promise types (none), the URL types, the strings.
const QStringList& acceptedTypes();
// The types file promises come under: none on Linux.
const QStringList& promiseTypes();

// By the file name's extension.
bool isMovie(const std::filesystem::path& file);
bool isImage(const std::filesystem::path& file);
// The MIME type's own preferred extension, else "png"; nothing when it is no image type.
std::optional<QString> imageExtensionForType(const QString& mimeType);

// The size limit of one dropped file: 2 GiB for a movie, 300 MiB otherwise.
qint64 limitFor(const std::filesystem::path& file);
// Whether a dropped file is kept: within its size limit (a size that cannot
// be read counts as 0), and no FIFO, socket or device, which a copy would
// wait on for ever. Folders pass: compression expands them.
bool withinLimits(const std::filesystem::path& file);

// The local files on the pasteboard within the limits, in its order.
std::vector<std::filesystem::path> files(const DropPasteboard& pasteboard);
// The type to read image bytes from: PNG, else JPEG, else the first image/* offered.
std::optional<QString> imageType(const DropPasteboard& pasteboard);
// The files whose extension names an image type, in their order.
std::vector<std::filesystem::path> images(const std::vector<std::filesystem::path>& files);
// An http or https URL with a host, from the text trimmed of blanks.
std::optional<QUrl> webURL(const std::optional<QString>& text);

struct DataImage {
    QByteArray data;
    QString mimeType;
    bool operator==(const DataImage&) const = default;
};
// The decoded image of a base64 "data:" URL: 1 byte to `limit` bytes, an
// image media type. A payload whose encoded length alone is over the limit
// is refused before decoding.
std::optional<DataImage> dataURLImage(const std::optional<QString>& text, qint64 limit = fileLimit);

// The base name writeTemp gives a file: letters, digits, spaces, "-" and "_"
// of `name`, at most 60 characters (user-perceived ones), else "Dropped image".
QString cleanName(const std::optional<QString>& name);
// Writes `data` as a new file "<clean name>-<6 hex digits>.<ext>" straight in
// `folder`: created exclusively, not through a link, readable by the user
// alone. Nothing, and no file left behind, when the write fails.
std::optional<std::filesystem::path> writeTemp(const QByteArray& data, const std::optional<QString>& name,
                                               const QString& ext, const std::filesystem::path& folder);
// Moves the finished file `file` of `folder` to a name as writeTemp gives
// one, never over another file. Nothing, and `file` left as it was, when
// that fails.
std::optional<std::filesystem::path> adoptTemp(const std::filesystem::path& file, const std::optional<QString>& name,
                                               const QString& ext, const std::filesystem::path& folder);

// Whether resolving has a chance of giving files. Reads types, strings and
// file sizes and decodes a data URL; never reads image bytes or the network.
// A URI list or URL type that is declared but cannot be read counts (another
// program's drag, before its drop); a plain string only when it is read and
// is a web link or a data URL.
bool accepts(const DropPasteboard& pasteboard);

// The steps of resolving that need neither promises nor the network, in
// order: the files; image bytes written as a file named after what the bytes
// are; a data URL's image. Nothing when none of them gave a file.
std::optional<std::vector<std::filesystem::path>> resolveLocally(const DropPasteboard& pasteboard,
                                                                 const std::filesystem::path& folder);

}  // namespace pelmar::DropReceiver
