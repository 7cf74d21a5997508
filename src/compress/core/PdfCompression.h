#pragma once

#include "compress/core/CompressionResult.h"
#include "shell/core/CompressionServices.h"

#include <QString>
#include <optional>
#include <stop_token>

namespace pelmar::Capture {

// A smaller copy of a PDF document in a scratch file named
// <stem>-compressed.pdf: the better of a rewrite of the whole document (its
// images reduced to the level's resolution at balanced and strong) and a copy
// whose nearly textless pages are replaced by JPEGs of themselves; nothing
// when neither is smaller, the document cannot be read, is encrypted or is
// signed. Documents of more than 2,000 pages get the rewrite alone.
// Progress reaches 0.2 after the rewrite and 1 after the last page. Both
// copies look at `stop` page by page; a stop gives nothing.
std::optional<CompressionResult> compressPDF(const std::filesystem::path& file, CompressionLevel level,
                                             const Progress& progress, const std::stop_token& stop = {});

// Whether a page with this text is drawn as a picture: at most 24
// user-perceived characters once white space is trimmed from both ends.
bool isScannedPageText(const QString& text);

}  // namespace pelmar::Capture
