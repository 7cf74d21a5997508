#pragma once

#include <QImage>
#include <QString>
#include <expected>
#include <filesystem>
#include <vector>

class QClipboard;

namespace pelmar::Capture {

// Replaces the clipboard's contents with the files; returns how many went on.
int copyToPasteboard(const std::vector<std::filesystem::path>& files, QClipboard* clipboard);

// The text in `image`, one line per recognised line, joined by "\n"; empty when
// there is none. Blocks while Tesseract works: call it off the main thread.
std::expected<QString, QString> recognizeText(const QImage& image);

}  // namespace pelmar::Capture
