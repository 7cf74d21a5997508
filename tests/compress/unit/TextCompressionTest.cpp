// SVG, JSON, plain text and Markdown files: the minifiers, the keep rules,
// and independent checks by rsvg-convert and jq.
#include "compress/CompressTestSupport.h"
#include "compress/core/Dispatch.h"
#include "compress/core/TextCompression.h"

#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
extern "C" {
// These two functions belong to the sanitizer runtime, so they are declared only in an
// address-sanitized build; in a plain build nothing would provide them at link time. The code that
// calls them, peakHeapOf and one branch of the JSON memory test, sits behind the same condition.
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*));
// Tells the size of a live block from its address. The free hook needs it because it is handed a
// pointer without a size.
std::size_t __sanitizer_get_allocated_size(const volatile void*);
}
#endif

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;

// An editor's drawing: comments, metadata, the editor's own elements, and
// text whose line breaks between tags render as spaces.
const char* const kDrawing = R"svg(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<!-- Created with an editor (http://www.inkscape.org/) -->

<svg
   width="240"
   height="160"
   viewBox="0 0 240 160"
   version="1.1"
   id="svg5"
   xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape"
   xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd"
   xmlns="http://www.w3.org/2000/svg"
   xmlns:svg="http://www.w3.org/2000/svg"
   xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"
   xmlns:cc="http://creativecommons.org/ns#"
   xmlns:dc="http://purl.org/dc/elements/1.1/">
  <sodipodi:namedview
     id="namedview7"
     pagecolor="#ffffff"
     inkscape:zoom="2.1"
     inkscape:current-layer="layer1">
    <inkscape:grid
       type="xygrid"
       id="grid9" />
  </sodipodi:namedview>
  <defs
     id="defs2">
    <linearGradient
       id="fade">
      <stop
         style="stop-color:#0a84ff;stop-opacity:1"
         offset="0" />
      <stop
         style="stop-color:#5e5ce6;stop-opacity:1"
         offset="1" />
    </linearGradient>
  </defs>
  <metadata
     id="metadata1">
    <rdf:RDF>
      <cc:Work
         rdf:about="">
        <dc:title>Badge</dc:title>
      </cc:Work>
    </rdf:RDF>
  </metadata>
  <!--
     The badge itself.
  -->
  <g
     inkscape:label="Layer 1"
     inkscape:groupmode="layer"
     id="layer1">
    <rect
       style="fill:url(#fade)"
       width="220"
       height="140"
       x="10"
       y="10"
       rx="18"
       id="rect1" />
    <circle
       cx="60"
       cy="80"
       r="30"
       style="fill:#ffffff;fill-opacity:0.8"
       id="circle1" />
    <text
       x="100"
       y="70"
       style="font-family:DejaVu Sans;font-size:18px;fill:#ffffff"
       id="text1"><tspan
         id="tspan0">Hello</tspan>
      <tspan
         style="font-weight:bold"
         id="tspan1">World</tspan></text>
    <text
       xml:space="preserve"
       x="100"
       y="110"
       style="font-family:DejaVu Sans;font-size:14px;fill:#ffffff"
       id="text2"><tspan
         id="tspan2">two</tspan>
      <tspan
         id="tspan3">spans</tspan></text>
  </g>
</svg>
)svg";

// The SVG rules as regular expressions over the whole text, as the
// minifier first had them (their backtracking made it quadratic): the
// reference its single passes must agree with.
QString svgByPatterns(const QString& svg) {
    // UseUnicodePropertiesOption makes \w and \s follow Unicode rather than ASCII. So a no-break
    // space counts as white space and an accented letter as part of a name, and the reference
    // judges the non-ASCII pieces of the random test by those classes.
    const auto pattern = [](const char* source) {
        return QRegularExpression(QString::fromLatin1(source), QRegularExpression::UseUnicodePropertiesOption);
    };
    QString text = svg;
    // The order matters because each rule runs on what the one before left. Self-closing editor
    // tags must go before the paired rule: its [^>]*> would also take <inkscape:grid/> for a start
    // tag and then delete everything up to the next editor end tag. The paired rule doesn't
    // compare names, so any sodipodi or inkscape end tag closes the element.
    for (const char* rule : {"<!--[\\s\\S]*?-->", "<metadata[\\s\\S]*?</metadata>", "<(sodipodi|inkscape):[^>]*/>",
                             "<(sodipodi|inkscape):[\\w-]+[^>]*>[\\s\\S]*?</(sodipodi|inkscape):[\\w-]+>"})
        text.remove(pattern(rule));
    // Where line breaks render: inside text, foreign objects and preserved scopes.
    struct Open {
        QString name;
        // Offset of the '>' that ends the start tag, not of the character after it. A gap begins
        // at its '>', so the gap right behind the start tag then counts as inside.
        qsizetype contentStart;
        // Set only on the outermost element that protects, so the spans never nest or overlap.
        bool protects;
    };
    // Open elements from the outside in, and below them the finished spans as offsets into `text`
    // after the removals. Both offsets would be wrong if `text` changed between this walk and the
    // gap loop.
    std::vector<Open> stack;
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    // The \b keeps axml:space from passing for xml:space. The back reference \1 asks for the same
    // quote at both ends.
    const QRegularExpression preserve = pattern("\\bxml:space\\s*=\\s*([\"'])preserve\\1");
    // A tag ends at the first '>', even one inside a quoted attribute value. The name must start
    // with an ASCII letter or underscore, so comments and the <?xml line are no tags here.
    for (auto it = pattern("<(/?)([A-Za-z_][\\w:.-]*)([^>]*)>").globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(2);
        if (m.capturedLength(1) == 0) {
            // A self-closing element has no content, so it is never pushed: <text/> protects
            // nothing after it.
            if (m.captured(3).endsWith(u'/')) continue;
            // Drops a namespace prefix, so svg:text is judged as text.
            const QString local = name.section(u':', -1);
            const bool protects = local == u"text" || local == u"tspan" || local == u"textPath" ||
                                  local == u"foreignObject" || preserve.match(m.captured(3)).hasMatch();
            const bool inside = std::any_of(stack.cbegin(), stack.cend(), [](const Open& o) { return o.protects; });
            stack.push_back({name, m.capturedEnd(0) - 1, protects && !inside});
        } else {
            // Looks from the innermost element outwards for the one this tag closes. An end tag
            // without an open partner is ignored and leaves the stack as it was.
            const auto open = std::find_if(stack.crbegin(), stack.crend(), [&](const Open& o) { return o.name == name; });
            if (open == stack.crend()) continue;
            // base() of a reverse iterator points one past the element it stands for, hence the
            // step back.
            const auto keep = std::prev(open.base());
            if (keep->protects) spans.emplace_back(keep->contentStart, m.capturedStart(0));
            // Everything opened inside the closed element goes with it, without a span of its own.
            // In <g><text></g> the text element was never closed, so it protects nothing once the
            // group ends.
            stack.erase(keep, stack.end());
        }
    }
    // A protecting element that is still open when the text ends keeps its line breaks up to the
    // last character.
    for (const Open& o : stack)
        if (o.protects) spans.emplace_back(o.contentStart, text.size());
    // The loop below moves its span index forward only, which needs the spans in order of their
    // start.
    std::sort(spans.begin(), spans.end());
    QString out;
    qsizetype copied = 0;
    std::size_t span = 0;
    // A gap must hold a line break; tags parted by spaces alone stay apart. The match takes the
    // '<' too, so the next search starts inside that following tag.
    for (auto it = pattern(">\\s*\\n\\s*<").globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // `from` is the '>' before the gap and `to` the '<' after it. In "<text>\n</text>\n<g/>"
        // the span is 5 to 7. The first gap has from 5 and to 7, so it is kept; the second has to
        // 15, the span ends before that and is passed over, and the gap closes.
        const qsizetype from = m.capturedStart(0), to = m.capturedEnd(0) - 1;
        while (span < spans.size() && spans[span].second < to) ++span;
        // The span at hand ends at or after `to`, so a start at or before `from` means it covers
        // the whole gap. The gap then stays in the text and is copied with the next piece.
        if (span < spans.size() && spans[span].first <= from) continue;
        out += text.sliced(copied, from - copied) + QLatin1String("><");
        // The '<' is already written as part of "><", so copying goes on behind it.
        copied = m.capturedEnd(0);
    }
    return out + text.sliced(copied);
}

#if defined(__SANITIZE_ADDRESS__)
// Per thread, so that allocations of other threads during the measurement don't count.
thread_local bool tHeapCounting = false;
thread_local std::int64_t tHeapHeld = 0, tHeapPeak = 0;

// The most heap this thread took at once, above what it held before, while
// `work` ran (what it frees of older blocks only lowers the count).
std::int64_t peakHeapOf(const std::function<void()>& work) {
    // The hooks stay in place for the rest of the process. The static makes sure of one pair
    // however often this function runs; a second pair would count each block twice.
    static const bool installed = [] {
        return __sanitizer_install_malloc_and_free_hooks(
                   [](const volatile void*, std::size_t size) {
                       // Between measurements the hooks do nothing but test this flag.
                       if (!tHeapCounting) return;
                       tHeapHeld += std::int64_t(size);
                       tHeapPeak = std::max(tHeapPeak, tHeapHeld);
                   },
                   [](const volatile void* block) {
                       // The size must be asked for here, while the block is still allocated.
                       if (tHeapCounting) tHeapHeld -= std::int64_t(__sanitizer_get_allocated_size(block));
                   }) != 0;
    }();
    EXPECT_TRUE(installed);
    // Starts from zero, so the peak is the growth during `work` and not the size of the heap. It
    // can't come out below zero.
    tHeapHeld = tHeapPeak = 0;
    tHeapCounting = true;
    work();
    tHeapCounting = false;
    return tHeapPeak;
}
#endif

class TextCompressionTest : public CompressTest {
protected:
    // Draws the SVG with rsvg-convert and loads the picture. The PNG takes the whole file name
    // plus ".png", so the original and its compressed copy don't overwrite each other. A failed
    // load gives a null image, and two null images compare equal, so a caller has to check one of
    // them first.
    QImage rendered(const fs::path& svg) {
        const fs::path png = home_ / (svg.filename().string() + ".png");
        EXPECT_EQ(runTool("rsvg-convert", {"-o", qs(png), qs(svg)}).exitCode, 0);
        return QImage(qs(png));
    }
};

// Removals come before gaps are judged. In the first case the comment leaves "<g>\n\n<rect/>"
// behind, one gap with two line breaks, which then closes. In the preserved scope the break before
// </g> stays, as it lies inside, while the one after </g> goes.
TEST(SvgMinifier, ReplacementsApplyOutsideRenderedText) {
    const struct {
        const char* what;
        const char* source;
        const char* minified;
    } cases[] = {
        {"a comment over several lines", "<g>\n<!-- one\n two\n-->\n<rect/></g>", "<g><rect/></g>"},
        {"tags split by a line break and indentation", "<g>\n    <rect/>\n  </g>", "<g><rect/></g>"},
        {"tags split by spaces only", "<g>  <rect/></g>", "<g>  <rect/></g>"},
        {"metadata", "<svg><metadata id=\"m\"><rdf:RDF/></metadata><g/></svg>", "<svg><g/></svg>"},
        {"editor elements", "<svg><sodipodi:namedview a=\"1\">\n<inkscape:grid/>\n</sodipodi:namedview><inkscape:x/>",
         "<svg>"},
        {"two tspans", "<text><tspan>Hello</tspan>\n  <tspan>World</tspan></text>\n<g/>",
         "<text><tspan>Hello</tspan>\n  <tspan>World</tspan></text><g/>"},
        {"text then a tspan", "<svg:text>Hello\n <tspan>World</tspan></svg:text>",
         "<svg:text>Hello\n <tspan>World</tspan></svg:text>"},
        {"a preserved scope", "<g xml:space='preserve'>\n<rect/>\n</g>\n<rect/>",
         "<g xml:space='preserve'>\n<rect/>\n</g><rect/>"},
        {"a foreign object", "<foreignObject><p><b>a</b>\n<i>b</i></p></foreignObject>\n<g/>",
         "<foreignObject><p><b>a</b>\n<i>b</i></p></foreignObject><g/>"},
        {"an empty text element protects nothing", "<text/>\n<g/>", "<text/><g/>"},
    };
    // Called without a stop token, minifiedSVG gives the text itself; with a token it gives an
    // optional.
    for (const auto& c : cases)
        EXPECT_EQ(Capture::minifiedSVG(QString::fromUtf8(c.source)).toStdString(), c.minified) << c.what;
}

// Each document is a random run of 1 to 39 pieces, so most are broken markup, where a single pass
// and the patterns could most easily part ways. Pieces such as "<metadata" without its '>' and "
// axml:space" are near misses of the rules.
TEST(SvgMinifier, AgreesWithTheRulesAsPatterns) {
    // Random documents of the pieces the rules look for, short enough for the patterns.
    static const char* const pieces[] = {
        "<", ">", "/", "\n", " ", "\t", "\u00a0", "<!--", "-->", "<metadata", "</metadata>", "<inkscape:", "</inkscape:",
        "<sodipodi:", "</sodipodi:", "grid", "a", "-", "\u00e9", "\U0001D400", "<text", "</text>", "<svg:tspan",
        "</svg:tspan>", "<g", "</g>", "<foreignObject>", "</foreignObject>", "/>", " xml:space='preserve'",
        " axml:space=\"preserve\"", ":", "_",
    };
    // A fixed seed gives the same 1,200 documents in each run, so a failure comes back. A new
    // piece in the table changes them all.
    QRandomGenerator rng(30);
    for (int i = 0; i < 1200; ++i) {
        QString svg;
        for (int n = int(rng.bounded(1, 40)); n > 0; --n)
            svg += QString::fromUtf8(pieces[rng.bounded(int(std::size(pieces)))]);
        // Stops at the first difference and prints the document that caused it.
        ASSERT_EQ(Capture::minifiedSVG(svg).toStdString(), svgByPatterns(svg).toStdString()) << svg.toStdString();
    }
}

// What is compared is the output, with no time limit in the test itself; a pass that turned
// quadratic would show as a very long run. Unfinished constructs stay as they are, but gaps
// between tags still close: the 100,000 "<sodipodi:a>\n" lose every line break except the last,
// which no '<' follows.
TEST(SvgMinifier, HostileShapesTakeOnePass) {
    // Each of these took the patterns seconds to minutes (backtracking, or a
    // search to the end of the text from every start); the passes read them once.
    const auto repeated = [](const QString& piece, int times) { return piece.repeated(times); };
    const struct {
        const char* what;
        QString source;
        QString minified;
    } cases[] = {
        {"200,000 line breaks after a '>'", "<svg>\n>" + repeated("\n", 200'000) + "x</svg>",
         "<svg>\n>" + repeated("\n", 200'000) + "x</svg>"},
        {"200,000 metadata elements never closed", repeated("<metadata>", 200'000), repeated("<metadata>", 200'000)},
        {"200,000 comments never closed", repeated("<!--", 200'000), repeated("<!--", 200'000)},
        {"editor tags without an end", repeated("<inkscape:a ", 100'000) + ">", repeated("<inkscape:a ", 100'000) + ">"},
        {"editor elements without an end tag", repeated("<sodipodi:a>\n", 100'000),
         repeated("<sodipodi:a>", 100'000) + "\n"},
        {"100,000 nested groups closed by strangers", repeated("<g>", 100'000) + repeated("</x>\n", 100'000) + "<g/>",
         repeated("<g>", 100'000) + repeated("</x>", 100'000) + "<g/>"},
        {"tags without an end", "<g>\n" + repeated("<a", 100'000), "<g>" + repeated("<a", 100'000)},
    };
    for (const auto& c : cases) EXPECT_EQ(Capture::minifiedSVG(c.source), c.minified) << c.what;
}

// The stop is requested before the first call, so each minifier meets a token that is already set.
// It must give nullopt rather than a partial result, and leave no scratch file behind.
TEST_F(TextCompressionTest, AStopEndsEveryMinifier) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(Capture::minifiedSVG(QStringLiteral("<g>\n<g/></g>"), stop.get_token()), std::nullopt);
    EXPECT_EQ(Capture::minifyJSON("[1, 2]", stop.get_token()), std::nullopt);
    // The extension picks the minifier, so the same bytes go through four routes. The blanks and
    // empty lines in them leave something to save, so the missing result comes from the stop.
    for (const char* name : {"a.svg", "a.json", "a.md", "a.txt"})
        EXPECT_EQ(Capture::compressText(put(name, "[1,   2]   \n\n\n"), stop.get_token()), std::nullopt) << name;
    EXPECT_EQ(Capture::compressSVG(put("b.svg", "<g>\n   <g/></g>"), stop.get_token()), std::nullopt);
    EXPECT_TRUE(scratchEntries().empty());
}

// Three things must hold together: the editor's data is gone, the line breaks that render are
// still there, and both files give the same picture pixel for pixel.
TEST_F(TextCompressionTest, AnEditorsDrawingRendersTheSameSmaller) {
    const fs::path drawing = put("drawing.svg", kDrawing);
    const auto r = Capture::compressSVG(drawing);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url.filename(), "drawing-compressed.svg");
    EXPECT_LT(r->after, r->before * 3 / 4);
    const QByteArray out = QByteArray::fromStdString(readFile(r->url));
    for (const char* gone : {"<!--", "metadata", "sodipodi:namedview", "inkscape:grid"})
        EXPECT_FALSE(out.contains(gone)) << gone;
    // In the source the metadata and a comment stand between </defs> and <g. Their removal leaves
    // one long gap, which must close as a whole.
    EXPECT_TRUE(out.contains("</linearGradient></defs><g"));
    // This break lies inside a text element, where it renders as a space between the two words.
    EXPECT_TRUE(out.contains("Hello</tspan>\n      <tspan"));
    const QImage before = rendered(drawing), after = rendered(r->url);
    // Without this check two failed renderings would pass as equal.
    ASSERT_FALSE(before.isNull());
    EXPECT_EQ(before, after);
    // Both files are copied to the output folder, where they can be compared by eye after the run.
    fs::create_directories(outputDir() / "compress");
    fs::copy_file(drawing, outputDir() / "compress/drawing.svg", fs::copy_options::overwrite_existing);
    fs::copy_file(r->url, outputDir() / "compress/drawing-compressed.svg", fs::copy_options::overwrite_existing);

    // Any saving counts, the final line break alone too; bytes that are not UTF-8 give nothing.
    EXPECT_TRUE(Capture::compressSVG(put("tight.svg", "<svg/>\n")));
    // The two final line breaks would be a saving, so the refusal comes from the byte E9, which is
    // not valid UTF-8 before '<'.
    EXPECT_FALSE(Capture::compressSVG(put("latin1.svg", "<svg>\xe9</svg>\n\n")));
    EXPECT_FALSE(Capture::compressSVG(put("minimal.svg", "<svg/>")));
}

// Each accepted result ends in exactly one line break, whatever the source ended with. White space
// inside strings stays, and an escaped quote must not end a string: in " x \\" the last backslash
// is itself escaped, so the quote after it does.
TEST(JsonMinifier, DropsWhiteSpaceOutsideStringsOnly) {
    const struct {
        const char* what;
        QByteArray source;
        // nullopt means the source is refused as a whole. Nesting is accepted to 512 levels and
        // refused at 513, while 600 brackets inside a string count for nothing.
        std::optional<QByteArray> minified;
    } cases[] = {
        {"an array", "[1, 2]", "[1,2]\n"},
        {"an escaped quote inside a string", "{ \"a \\\" b\" : [ \" x \\\\\" , 1 ] }\r\n",
         "{\"a \\\" b\":[\" x \\\\\",1]}\n"},
        {"a bare value", "  \"text\"  \n", "\"text\"\n"},
        {"a number", "\t42\n", "42\n"},
        {"a byte-order mark", "\xef\xbb\xbf{ }", std::nullopt},
        {"a string that is not UTF-8", "[ \"caf\xe9\" ]", std::nullopt},
        {"no JSON", "{ a: 1 }", std::nullopt},
        {"trailing bytes", "[1] x", std::nullopt},
        {"512 levels", QByteArray(512, '[') + QByteArray(512, ']'), QByteArray(512, '[') + QByteArray(512, ']') + "\n"},
        {"513 levels", QByteArray(513, '[') + QByteArray(513, ']'), std::nullopt},
        {"brackets inside strings do not nest", "[\"" + QByteArray(600, '[') + "\"]",
         "[\"" + QByteArray(600, '[') + "\"]\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Capture::minifyJSON(c.source), c.minified) << c.what;
}

// Numbers must come out digit for digit. 12345678901234567890 is above the largest signed 64-bit
// integer, about 9.22e18, and a double would round it, so passing it through a number type could
// change it.
TEST(JsonMinifier, ChecksTheGrammarAsItCopies) {
    const struct {
        const char* what;
        QByteArray source;
        // Whether the source is valid JSON, and so whether a result is expected at all.
        bool json;
    } cases[] = {
        {"numbers", "[0, -0, 1.5, -2e10, 3E+2, 4e-1, 12345678901234567890]", true},
        {"a leading zero", "[01]", false},
        {"a bare minus", "[-]", false},
        {"a dot without digits", "[1.]", false},
        {"a plus sign", "[+1]", false},
        {"an exponent without digits", "[1e]", false},
        {"literals", "[true, false, null]", true},
        {"a cut literal", "[tru]", false},
        {"escapes", "[\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9\"]", true},
        {"an unknown escape", "[\"\\x\"]", false},
        {"a surrogate pair", "[\"\\ud83d\\ude00\"]", true},
        {"a lone high surrogate", "[\"\\ud83d x\"]", false},
        {"a lone low surrogate", "[\"\\ude00\"]", false},
        {"a control character in a string", "[\"a\tb\"]", false},
        {"UTF-8 of four bytes", "[\"\xf0\x9f\x98\x80\"]", true},
        {"an overlong encoding", "[\"\xc0\xaf\"]", false},
        {"an encoded surrogate", "[\"\xed\xa0\x80\"]", false},
        {"a cut sequence", "[\"\xe2\x82\"]", false},
        {"objects", "{\"a\": {\"b\": []}, \"c\": {}}", true},
        {"a key that is no string", "{1: 2}", false},
        {"a missing colon", "{\"a\" 1}", false},
        {"a trailing comma", "[1, ]", false},
        {"a trailing comma in an object", "{\"a\": 1, }", false},
        {"two values", "1 2", false},
        {"an unclosed array", "[1, [2]", false},
        {"a stray closing bracket", "[1]]", false},
        {"a bracket of the other kind", "[1}", false},
        {"nothing", " \n", false},
    };
    for (const auto& c : cases) {
        QByteArray minified = c.source;
        // Derives the expected text from the source. This works as long as a valid source has its
        // blanks after commas and colons only, and has no such pair inside a string; a new case
        // must keep to that.
        minified.replace(", ", ",").replace(": ", ":");
        EXPECT_EQ(Capture::minifyJSON(c.source), c.json ? std::optional(minified + "\n") : std::nullopt) << c.what;
    }
}

// Bounds the memory as well as the result. The source is 1 + 3 x 2,999,999 + 2 = 9,000,000 bytes.
// Minified it has 3,000,000 zeros, 2,999,999 commas, two brackets and a line break: 6,000,002
// bytes, which is 2 x values + 2.
TEST_F(TextCompressionTest, JsonTakesTheFileOnceMoreInMemory) {
    // Zeros with a space after each comma: the old minifier kept 16 bytes
    // of parse events per value, twice (4.4 GB for 200 MB).
    constexpr qsizetype values = 3'000'000;
    const QByteArray zeros = "[" + QByteArray("0, ").repeated(values - 1) + "0]";
    const fs::path file = put("zeros.json", zeros);
#if defined(__SANITIZE_ADDRESS__)
    std::optional<QByteArray> minified;
    // Beyond the source, which existed before, minifyJSON may take one more buffer of its size and
    // 1 MiB of slack: 10,048,576 bytes here.
    EXPECT_LE(peakHeapOf([&] { minified = Capture::minifyJSON(zeros); }), zeros.size() + (1 << 20));
    ASSERT_TRUE(minified);
    EXPECT_EQ(minified->size(), 2 * values + 2);
    std::optional<Capture::CompressionResult> kept;
    // From a file the source has to be read as well, so two buffers of its size are allowed.
    EXPECT_LE(peakHeapOf([&] { kept = Capture::compressText(file); }), 2 * zeros.size() + (1 << 20));
#else
    // Without the sanitizer there is no heap count, and the size of the result is all that is
    // checked.
    const std::optional<Capture::CompressionResult> kept = Capture::compressText(file);
#endif
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->after, 2 * values + 2);
}

// Blanks go before both \r\n and \n, and each line keeps its own kind of ending. The line with
// only a tab becomes empty but is not removed.
TEST(TrimLines, KeepsLineEndingsAndTheFinalLine) {
    EXPECT_EQ(Capture::trimLines(QStringLiteral("a \t\r\nb  \n\t\n")), QStringLiteral("a\r\nb\n\n"));
}

// Text and JSON need a saving of at least one percent, unlike SVG, where any saving counts.
TEST_F(TextCompressionTest, KeepsTextAtNinetyNinePercentAtMost) {
    // 200 bytes that lose 2 (99 %) or 1 (99.5 %).
    const QByteArray line = QByteArray(98, 'x') + "\n";
    // 99 bytes for the first line, 97 + 2 + 1 for the second and 1 for the empty one make 200.
    // Only the two blanks go, which leaves 198. The upper-case extension is recognised and kept in
    // the new name.
    const auto r = Capture::compressText(put("notes.TXT", line + QByteArray(97, 'x') + "  \n\n"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url.filename(), "notes-compressed.TXT");
    EXPECT_EQ((std::pair{r->before, r->after}), (std::pair<std::int64_t, std::int64_t>{200, 198}));
    EXPECT_FALSE(Capture::compressText(put("almost.txt", line + QByteArray(98, 'x') + " \n\n")));
    EXPECT_FALSE(Capture::compressText(put("tight.json", "[1,2]\n")));
    // JSON the same way: 200 bytes to 198 are kept, 201 to 199 not.
    const auto json = [](int n) { return "[\"" + QByteArray(n, 'a') + "\",  1]\n"; };
    const auto kept = Capture::compressText(put("edge.json", json(191)));
    ASSERT_TRUE(kept);
    EXPECT_EQ((std::pair{kept->before, kept->after}), (std::pair<std::int64_t, std::int64_t>{200, 198}));
    EXPECT_FALSE(Capture::compressText(put("over.json", json(192))));
    EXPECT_FALSE(Capture::compressText(put("bad.md", "caf\xe9\n\n\n")));

    // The three blanks go, from 35 bytes to 32, and each \r\n stays as it was.
    const auto crlf = Capture::compressText(put("crlf.txt", "one  \r\ntwo\t\r\n" + QByteArray(20, 'z') + "\r\n"));
    ASSERT_TRUE(crlf);
    EXPECT_EQ(readFile(crlf->url), "one\r\ntwo\r\n" + std::string(20, 'z') + "\r\n");
    // Decoded text has no byte-order mark; nor has the result.
    const auto marked = Capture::compressText(put("marked.txt", "\xef\xbb\xbf" + QByteArray(20, 'z') + "\n"));
    ASSERT_TRUE(marked);
    EXPECT_EQ(readFile(marked->url), std::string(20, 'z') + "\n");
}

// jq -S prints a document with sorted keys and uniform spacing, so equal output means equal
// values. The two blanks in "a  b" would show a minifier that reached into strings.
TEST_F(TextCompressionTest, JsonAndMarkdownMeanTheSameAfterwards) {
    QByteArray json = "{\n  \"name\": \"Caf\xc3\xa9 \\\"Nord\\\"\",\n  \"tags\": [\n";
    for (int i = 0; i < 50; ++i) json += "    {\"id\": " + QByteArray::number(i) + ", \"ok\": true, \"note\": \"a  b\"},\n";
    // The closing null takes up the comma that the last object of the loop leaves.
    json += "    null\n  ]\n}\n";
    const fs::path source = put("data.json", json);
    const auto r = Capture::compressText(source);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url.filename(), "data-compressed.json");
    const ToolRun a = runTool("jq", {"-S", ".", qs(source)}), b = runTool("jq", {"-S", ".", qs(r->url)});
    // Two failed runs could print the same nothing, so the exit code is checked before the outputs
    // are compared.
    EXPECT_EQ(a.exitCode, 0);
    EXPECT_EQ(a.out, b.out);

    // The heading loses its closing mark and extra blanks, a run of empty lines shrinks to one,
    // and those at the end go. Plain text keeps its empty lines.
    const auto md = Capture::compressText(put("README.markdown", "#  Title  #\n\n\n\nText   \n\n\n"));
    ASSERT_TRUE(md);
    EXPECT_EQ(readFile(md->url), "# Title\n\nText\n");
}

// The same minifiers reached through compressAny. Unlike minifiedSVG alone, the file route also
// drops the final line break of an SVG.
TEST_F(TextCompressionTest, TheEngineSendsSvgAndTextFilesHere) {
    const auto svg = Capture::compressAny(put("a.svg", "<svg>\n  <g/>\n</svg>\n"), CompressionLevel::light).result();
    ASSERT_TRUE(svg);
    EXPECT_EQ(readFile(svg->url), "<svg><g/></svg>");
    const auto md = Capture::compressAny(put("a.md", "x  \n\n\n\ny\n"), CompressionLevel::light).result();
    ASSERT_TRUE(md);
    EXPECT_EQ(readFile(md->url), "x\n\ny\n");
}

}  // namespace
}  // namespace pelmar::test
