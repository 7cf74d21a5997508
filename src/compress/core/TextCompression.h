#pragma once

#include "compress/core/CompressionResult.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <stop_token>

namespace pelmar::Capture {

// The minifiers read their input in linear passes, without patterns that
// backtrack, and look at `stop` as they go: a stop gives nothing.

// An SVG file without comments, metadata, the editors' own elements and
// the line breaks between tags, as <stem>-compressed.svg; kept when smaller.
std::optional<CompressionResult> compressSVG(const std::filesystem::path& file, const std::stop_token& stop = {});

// A text file minified by its extension: JSON ("json"), plain text ("txt")
// or Markdown (every other), kept as <stem>-compressed.<its extension> when
// at most 99 % of the source's size. JSON and Markdown results parse to the
// same content as their source.
std::optional<CompressionResult> compressText(const std::filesystem::path& file, const std::stop_token& stop = {});

// The five replacements of the SVG compressor, in order: comments,
// metadata, the editors' empty elements, their elements with content, and
// white space holding a line break between two tags. The line breaks
// between tags stay inside text content, foreign objects and
// xml:space="preserve" elements, where they render as a space.
std::optional<QString> minifiedSVG(QString svg, const std::stop_token& stop);
QString minifiedSVG(const QString& svg);

// JSON without white space outside strings, plus a line feed; nothing when
// it starts with a byte-order mark, is not one JSON value (a bare value is
// fine) or nests deeper than 512. Its tokens are the source's, so it parses
// to the same value; it takes the source's size once more in memory.
std::optional<QByteArray> minifyJSON(const QByteArray& bytes, const std::stop_token& stop = {});

// Trailing spaces and tabs removed from every line; line feeds, carriage
// returns before them and the final line stay.
QString trimLines(const QString& text);

}  // namespace pelmar::Capture
