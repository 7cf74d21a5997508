#pragma once

#include <QImage>
#include <QString>
#include <expected>

namespace pelmar {

// Text recognition with Tesseract, loaded on first use (see platform/core/Modules.h).
struct OcrModule {
    static constexpr const char* name = "ocr";
    static constexpr int version = 1;

    // The text in a non-empty picture, one line per recognised line joined by
    // "\n"; blocks while Tesseract works.
    std::expected<QString, QString> (*recognizeText)(const QImage& image);
};

}  // namespace pelmar
