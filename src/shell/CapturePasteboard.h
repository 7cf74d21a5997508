#pragma once

#include <QImage>
#include <QString>
#include <expected>
#include <filesystem>
#include <vector>

class QClipboard;
class QMimeData;

namespace pelmar::Capture {

// Replaces the clipboard's contents with the files; returns how many went on.
int copyToPasteboard(const std::vector<std::filesystem::path>& files, QClipboard* clipboard);

// Clipboard contents naming `files` (text/uri-list and GNOME's
// x-special/gnome-copied-files) and, when `imageType` is given, carrying
// `imageBytes` as that type, and nothing else: no text/plain with the paths,
// so a terminal or chat field pastes the picture or nothing, never a path.
QMimeData* filesMimeData(const std::vector<std::filesystem::path>& files, const QString& imageType = {},
                         const QByteArray& imageBytes = {});

// The whole picture in `file`, upright, read as Capture::readImage reads
// library files, or the sentence saying why it cannot be read. Blocks.
std::expected<QImage, QString> readPicture(const std::filesystem::path& file);
// The picture in `file` as PNG bytes: the file's own bytes when it is a PNG,
// else its picture encoded. Blocks: any thread.
std::expected<QByteArray, QString> pngBytes(const std::filesystem::path& file);

// The text in `image`, one line per recognised line, joined by "\n"; empty when
// there is none. Blocks while Tesseract works: call it off the main thread.
std::expected<QString, QString> recognizeText(const QImage& image);

}  // namespace pelmar::Capture
