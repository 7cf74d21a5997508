#pragma once

#include "compress/core/CompressionResult.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace pelmar::Capture {

// An SVG file without comments, metadata, the editors' own elements and
// the line breaks between tags, as <stem>-compressed.svg; kept when smaller.
std::optional<CompressionResult> compressSVG(const std::filesystem::path& file);

// A text file minified by its extension: JSON ("json"), plain text ("txt")
// or Markdown (every other), kept as <stem>-compressed.<its extension> when
// at most 99 % of the source's size. JSON and Markdown results parse to the
// same content as their source.
std::optional<CompressionResult> compressText(const std::filesystem::path& file);

// The five replacements of the SVG compressor. The line breaks between tags
// stay inside text content, foreign objects and xml:space="preserve"
// elements, where they render as a space.
QString minifiedSVG(const QString& svg);

// JSON without white space outside strings, plus a line feed; nothing when
// it starts with a byte-order mark, does not parse (a bare value is fine),
// nests deeper than 512 or does not parse back to an equal value.
std::optional<QByteArray> minifyJSON(const QByteArray& bytes);

// Trailing spaces and tabs removed from every line; line feeds, carriage
// returns before them and the final line stay.
QString trimLines(const QString& text);

}  // namespace pelmar::Capture
