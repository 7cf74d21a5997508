// The Markdown minifier against cmark-gfm: what it returns renders to the same
// HTML as the source, and is never longer.
#include "FuzzHarness.h"

#include "compress/core/MarkdownMinifier.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cstdlib>
#include <string>

namespace {

// Both sides of the comparison go through this one function, so they get the same options and
// extensions. Registration must come before the lookup by name below, and once per process is
// enough.
std::string renderedHtml(const QByteArray& text) {
    static const bool registered = (cmark_gfm_core_extensions_ensure_registered(), true);
    (void)registered;
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    // Extensions have to be attached before the text is fed, or tables and the like would be
    // parsed as plain paragraphs.
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    cmark_parser_feed(parser, text.constData(), std::size_t(text.size()));
    cmark_node* document = cmark_parser_finish(parser);
    // The extension list belongs to the parser, so the parser is freed only after rendering. The
    // HTML is a C buffer of its own, copied and then freed here.
    char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
    std::string result(html);
    std::free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);
    return result;
}

}  // namespace

PELMAR_FUZZ_HARNESS(markdown_minify) {
    using pelmar::fuzz::expect;
    // The decoded text, not the raw bytes, is the source for both the minifier and the rendering,
    // so invalid UTF-8 cannot make the two sides differ.
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    const auto minified = pelmar::Capture::verifiedMarkdown(text);
    if (!minified) return;
    // Its one final line feed aside.
    expect(minified->size() <= text.size() + 1, "never longer than the source", minified->toStdString());
    expect(renderedHtml(minified->toUtf8()) == renderedHtml(text.toUtf8()), "renders to the same HTML",
           text.toStdString() + "\n----\n" + minified->toStdString());
}
