// The SVG minifier: well-formed XML stays well-formed, and the output is
// never longer than the input.
#include "FuzzHarness.h"

#include "compress/core/TextCompression.h"

#include <QXmlStreamReader>

namespace {

bool wellFormedXml(const QString& text) {
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) reader.readNext();
    return !reader.hasError();
}

}  // namespace

PELMAR_FUZZ_HARNESS(svg_minify) {
    using pelmar::fuzz::expect;
    const QString svg = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    const QString minified = pelmar::Capture::minifiedSVG(svg);
    expect(minified.size() <= svg.size(), "never longer than the source", minified.toStdString());
    if (wellFormedXml(svg))
        expect(wellFormedXml(minified), "well-formed XML stays well-formed",
               svg.toStdString() + "\n----\n" + minified.toStdString());
}
