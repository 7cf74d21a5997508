#pragma once

#include "compress/modules/pdfcompress/PdfCompressModule.h"

#include <memory>
#include <string>

namespace poppler {
class document;
}

namespace pelmar {

struct PdfDocument {
    ~PdfDocument();
    int fd = -1;       // the caller's file, duplicated
    std::string path;  // "/proc/self/fd/<fd>": the same file, never a name that could be swapped
    std::unique_ptr<poppler::document> poppler;
};

// The two copies, each made from a fresh qpdf reading of the file.
namespace PdfRewrite {

// Both throw when `stop` is requested part-way.
bool filtered(const std::string& source, const std::filesystem::path& target, const PdfImageReduction* reduction,
              const std::stop_token& stop);
bool rebuilt(const std::string& source, const std::filesystem::path& target, const std::vector<PdfPageImage>& pages,
             const std::stop_token& stop);

}  // namespace PdfRewrite
}  // namespace pelmar
