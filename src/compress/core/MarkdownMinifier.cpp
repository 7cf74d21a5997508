#include "compress/core/MarkdownMinifier.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

namespace pelmar::Capture {

namespace {

// Tab and the Unicode space separators; never a line break.
bool isSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimmedSpaces(const QString& s) {
    qsizetype start = 0, end = s.size();
    while (start < end && isSpace(s[start])) ++start;
    while (end > start && isSpace(s[end - 1])) --end;
    return s.mid(start, end - start);
}

bool isBlank(QStringView line) {
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

bool isIndentedCode(QStringView line) { return line.startsWith(u"    ") || line.startsWith(u'\t'); }

QStringView withoutTrailingSpaces(QStringView line) {
    qsizetype end = line.size();
    while (end > 0 && (line[end - 1] == u' ' || line[end - 1] == u'\t')) --end;
    return line.first(end);
}

struct Fence {
    QChar marker;
    qsizetype count = 0;
    QStringView rest;
};

std::optional<Fence> fence(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && line[i] == u' ') ++i;
    if (i > 3 || i == line.size()) return std::nullopt;
    const QChar marker = line[i];
    if (marker != u'`' && marker != u'~') return std::nullopt;
    const qsizetype start = i;
    while (i < line.size() && line[i] == marker) ++i;
    Fence f{marker, i - start, line.sliced(i)};
    if (f.count < 3) return std::nullopt;
    if (marker == u'`' && f.rest.contains(u'`')) return std::nullopt;
    return f;
}

std::optional<QStringList> tableRuleCells(QStringView line) {
    static const QRegularExpression rule(QStringLiteral("^:?-+:?$"), QRegularExpression::UseUnicodePropertiesOption);
    std::optional<TableCells> row = tableCells(line);
    if (!row) return std::nullopt;
    for (const QString& cell : row->cells)
        if (!rule.match(cell).hasMatch()) return std::nullopt;
    return row->cells;
}

// Whether a line holds nothing but what a table's delimiter row may: bars,
// hyphens, colons and white space.
bool mayBeRuleRow(QStringView line) {
    return std::all_of(line.begin(), line.end(),
                       [](QChar c) { return c == u'|' || c == u'-' || c == u':' || c == u' ' || isSpace(c); });
}

QString tableRow(const QStringList& cells, bool lead, bool trail) {
    QStringList padded;
    for (const QString& cell : cells) padded << (cell.isEmpty() ? QStringLiteral(" ") : u' ' + cell + u' ');
    QString row = padded.join(u'|');
    if (lead) row.prepend(u'|');
    if (trail) row.append(u'|');
    if (!lead) {
        qsizetype i = 0;
        while (i < row.size() && row[i] == u' ') ++i;
        row.remove(0, i);
    }
    if (!trail) {
        qsizetype end = row.size();
        while (end > 0 && row[end - 1] == u' ') --end;
        row.truncate(end);
    }
    return row;
}

// What tableRow gives for the cells of a line holding a vertical bar,
// written straight after `out`: one pass, no list of cells.
void appendTableRow(QString& out, QStringView line) {
    qsizetype start = 0, end = line.size();
    while (start < end && isSpace(line[start])) ++start;
    while (end > start && isSpace(line[end - 1])) --end;
    QStringView row = line.sliced(start, end - start);
    const bool lead = row.startsWith(u'|');
    const bool trail = row.size() > 1 && row.endsWith(u'|') && !row.endsWith(u"\\|");
    row = row.sliced(lead ? 1 : 0, row.size() - (lead ? 1 : 0) - (trail ? 1 : 0));
    const qsizetype first = out.size();
    if (lead) out += u'|';
    qsizetype cellStart = 0;
    bool escaped = false;
    for (qsizetype i = 0; i <= row.size(); ++i) {
        if (i < row.size()) {
            const QChar c = row[i];
            if (escaped) {
                escaped = false;
                continue;
            }
            if (c == u'\\') escaped = true;
            if (c != u'|') continue;
        }
        QStringView cell = row.sliced(cellStart, i - cellStart);
        qsizetype a = 0, b = cell.size();
        while (a < b && isSpace(cell[a])) ++a;
        while (b > a && isSpace(cell[b - 1])) --b;
        cell = cell.sliced(a, b - a);
        if (cellStart > 0) out += u'|';
        out += u' ';
        if (!cell.isEmpty()) {
            out += cell;
            out += u' ';
        }
        cellStart = i + 1;
    }
    if (trail) out += u'|';
    if (!lead) {
        qsizetype spaces = first;
        while (spaces < out.size() && out[spaces] == u' ') ++spaces;
        out.remove(first, spaces - first);
    }
    if (!trail) {
        qsizetype last = out.size();
        while (last > first && out[last - 1] == u' ') --last;
        out.truncate(last);
    }
}

bool isSpaceOrTab(QChar c) { return c == u' ' || c == u'\t'; }

// An ATX heading with one space between its hashes and its text, its
// closing hashes and trailing white space gone: what
// ^( {0,3}#{1,6})[ \t]+(.*?)([ \t]+#+)?[ \t]*$ replaced by "$1 $2" gives,
// read once. Nothing for any other line, which stays as it is.
std::optional<QString> headingRewritten(QStringView line) {
    const qsizetype n = line.size();
    qsizetype hashes = 0;
    while (hashes < 3 && hashes < n && line[hashes] == u' ') ++hashes;
    qsizetype marker = hashes;  // the end of $1
    while (marker < n && line[marker] == u'#') ++marker;
    if (marker == hashes || marker - hashes > 6 || marker == n || !isSpaceOrTab(line[marker])) return std::nullopt;
    qsizetype start = marker;
    while (start < n && isSpaceOrTab(line[start])) ++start;
    qsizetype end = n;
    while (end > start && isSpaceOrTab(line[end - 1])) --end;
    // Closing hashes count only after white space of the text's own.
    qsizetype closing = end;
    while (closing > start && line[closing - 1] == u'#') --closing;
    if (closing < end && closing > start && isSpaceOrTab(line[closing - 1])) {
        end = closing;
        while (end > start && isSpaceOrTab(line[end - 1])) --end;
    }
    QString out = line.first(marker).toString();
    out += u' ';
    out += line.sliced(start, end - start);
    return out;
}

// Shapes of text that the parser's table extension takes far too long over
// (some microseconds for every cell of a table, more still for the cells of
// a long row, and it fills every row up to the header's width): a line over
// 64 KB, a row of more than 1,000 cells, or tables that together could hold
// more than kMaxTableCells cells, a table counted from its delimiter row to
// the end of its block of lines.
constexpr qsizetype kMaxLineBytes = 64 * 1024;
constexpr qsizetype kMaxRowCells = 1000;
constexpr qsizetype kMaxTableCells = 50'000;

// The cells of a line read as a table row: its unescaped vertical bars,
// less those at its two ends, plus one.
qsizetype rowCells(QStringView line) {
    qsizetype start = 0, end = line.size();
    while (start < end && isSpace(line[start])) ++start;
    while (end > start && isSpace(line[end - 1])) --end;
    line = line.sliced(start, end - start);
    qsizetype bars = 0;
    bool escaped = false;
    for (const QChar c : line) {
        if (escaped) escaped = false;
        else if (c == u'\\') escaped = true;
        else if (c == u'|') ++bars;
    }
    if (line.startsWith(u'|')) --bars;
    if (line.size() > 1 && line.endsWith(u'|') && !line.endsWith(u"\\|")) --bars;
    return bars + 1;
}

// Whether a line could be a table's delimiter row, inside block quotes and
// list items too: past their markers, nothing but bars, hyphens, colons and
// white space, with a hyphen and a bar or colon among them (hyphens alone
// make a heading's underline or a rule).
bool mayBeDelimiterRow(QStringView line) {
    qsizetype i = 0;
    for (;;) {  // the markers of the blocks the row may stand in
        while (i < line.size() && (isSpaceOrTab(line[i]) || line[i] == u'>')) ++i;
        qsizetype digits = i;
        while (digits < line.size() && digits - i < 9 && line[digits].isDigit()) ++digits;
        qsizetype marker = i;
        if (digits > i && digits < line.size() && (line[digits] == u'.' || line[digits] == u')')) marker = digits + 1;
        else if (digits == i && i < line.size() && (line[i] == u'*' || line[i] == u'+' || line[i] == u'-')) marker = i + 1;
        if (marker == i || marker == line.size() || !isSpaceOrTab(line[marker])) break;
        i = marker;
    }
    bool barOrColon = false, hyphen = false;
    for (const QChar c : line.sliced(i)) {
        if (c == u'|' || c == u':') barOrColon = true;
        else if (c == u'-') hyphen = true;
        else if (!isSpace(c) && c != u'\r') return false;
    }
    return barOrColon && hyphen;
}

// Whether a line ends a block: nothing but white space and quote markers.
bool endsBlock(QStringView line) {
    return std::all_of(line.begin(), line.end(), [](QChar c) { return isSpaceOrTab(c) || c == u'>' || c == u'\r'; });
}

qsizetype utf8Bytes(QStringView line) {
    qsizetype bytes = 0;
    for (const QChar c : line) bytes += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 || c.isSurrogate() ? 2 : 3;
    return bytes;
}

// Whether the text has a shape the parser takes far too long over; true
// too when a stop is requested.
bool tooCostlyToParse(const QString& text, const std::stop_token& stop) {
    const QStringView all(text);
    const auto lineFrom = [&all](qsizetype start) {  // without its line feed
        const qsizetype feed = all.indexOf(u'\n', start);
        return all.sliced(start, (feed < 0 ? all.size() : feed) - start);
    };
    qsizetype cells = 0;
    qsizetype blockEnd = 0, blockEndStart = 0;  // the line that ends the current block, and where it starts
    qsizetype index = 0;
    for (qsizetype start = 0; start <= all.size(); ++index) {
        if ((index & 0xfff) == 0 && stop.stop_requested()) return true;
        const QStringView line = lineFrom(start);
        const qsizetype next = start + line.size() + 1;
        if (line.size() > kMaxLineBytes || (line.size() > kMaxLineBytes / 3 && utf8Bytes(line) > kMaxLineBytes))
            return true;
        if (line.contains(u'|') || line.contains(u':')) {
            const qsizetype width = rowCells(line);
            if (width > kMaxRowCells) return true;
            if (mayBeDelimiterRow(line)) {
                // The header above it and every line up to the end of the
                // block may become rows: the parser reads each of their
                // cells, and fills them up to the delimiter row's width.
                if (blockEnd <= index) {
                    cells += 2 * width;
                    blockEnd = index + 1;
                    for (blockEndStart = next; blockEndStart <= all.size(); ++blockEnd) {
                        const QStringView following = lineFrom(blockEndStart);
                        if (endsBlock(following)) break;
                        cells += std::max(width, rowCells(following));
                        if (cells > kMaxTableCells) return true;
                        blockEndStart += following.size() + 1;
                    }
                } else {
                    // Within a block counted already: its rows again, as wide as this one.
                    cells += width * (blockEnd - index + 1);
                }
                if (cells > kMaxTableCells) return true;
            }
        }
        start = next;
    }
    return false;
}

// --- Syntax trees -----------------------------------------------------------

struct NodeFree {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using Tree = std::unique_ptr<cmark_node, NodeFree>;

// The syntax tree, or none when a stop comes first: the text is fed in
// parts, and the stop looked at between them.
Tree parse(const QString& text, const std::stop_token& stop = {}) {
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    const std::unique_ptr<cmark_parser, void (*)(cmark_parser*)> parser(cmark_parser_new(CMARK_OPT_DEFAULT),
                                                                        &cmark_parser_free);
    if (!parser) return nullptr;
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    const QByteArray utf8 = text.toUtf8();
    constexpr qsizetype kPart = 1 << 20;
    for (qsizetype at = 0; at < utf8.size(); at += kPart) {
        if (stop.stop_requested()) return nullptr;
        cmark_parser_feed(parser.get(), utf8.constData() + at, std::size_t(std::min(kPart, utf8.size() - at)));
    }
    if (stop.stop_requested()) return nullptr;
    return Tree(cmark_parser_finish(parser.get()));
}

bool sameString(const char* a, const char* b) { return (a ? a : "") == std::string_view(b ? b : ""); }

// What a node itself renders to, its children aside.
bool sameNode(cmark_node* a, cmark_node* b) {
    if (cmark_node_get_type(a) != cmark_node_get_type(b) ||
        !sameString(cmark_node_get_type_string(a), cmark_node_get_type_string(b)) ||
        !sameString(cmark_node_get_literal(a), cmark_node_get_literal(b)))
        return false;
    switch (cmark_node_get_type(a)) {
    case CMARK_NODE_HEADING: return cmark_node_get_heading_level(a) == cmark_node_get_heading_level(b);
    case CMARK_NODE_LIST:
        return cmark_node_get_list_type(a) == cmark_node_get_list_type(b) &&
               cmark_node_get_list_start(a) == cmark_node_get_list_start(b) &&
               cmark_node_get_list_delim(a) == cmark_node_get_list_delim(b) &&
               cmark_node_get_list_tight(a) == cmark_node_get_list_tight(b);
    case CMARK_NODE_CODE_BLOCK: return sameString(cmark_node_get_fence_info(a), cmark_node_get_fence_info(b));
    case CMARK_NODE_LINK:
    case CMARK_NODE_IMAGE:
        return sameString(cmark_node_get_url(a), cmark_node_get_url(b)) &&
               sameString(cmark_node_get_title(a), cmark_node_get_title(b));
    default: break;
    }
    // The extensions' node types are not public; their names are.
    const std::string_view kind = cmark_node_get_type_string(a) ? cmark_node_get_type_string(a) : "";
    if (kind == "table") {
        const uint16_t columns = cmark_gfm_extensions_get_table_columns(a);
        if (columns != cmark_gfm_extensions_get_table_columns(b)) return false;
        const uint8_t* x = cmark_gfm_extensions_get_table_alignments(a);
        const uint8_t* y = cmark_gfm_extensions_get_table_alignments(b);
        return (x == nullptr) == (y == nullptr) && (!x || std::memcmp(x, y, columns) == 0);
    }
    if (kind == "table_row")
        return cmark_gfm_extensions_get_table_row_is_header(a) == cmark_gfm_extensions_get_table_row_is_header(b);
    if (kind == "tasklist")
        return cmark_gfm_extensions_get_tasklist_item_checked(a) == cmark_gfm_extensions_get_tasklist_item_checked(b);
    return true;
}

// Both trees walked together, without recursion: deep nesting cannot
// exhaust the stack.
bool sameTree(cmark_node* a, cmark_node* b) {
    cmark_iter* i = cmark_iter_new(a);
    cmark_iter* j = cmark_iter_new(b);
    bool same = i && j;
    while (same) {
        const cmark_event_type x = cmark_iter_next(i), y = cmark_iter_next(j);
        if (x != y) same = false;
        else if (x == CMARK_EVENT_DONE) break;
        else if (x == CMARK_EVENT_ENTER) same = sameNode(cmark_iter_get_node(i), cmark_iter_get_node(j));
    }
    cmark_iter_free(i);
    cmark_iter_free(j);
    return same;
}

}  // namespace

std::optional<TableCells> tableCells(QStringView line) {
    const QString row = trimmedSpaces(line.toString());
    if (!row.contains(u'|')) return std::nullopt;
    TableCells out;
    out.lead = row.startsWith(u'|');
    out.trail = row.size() > 1 && row.endsWith(u'|') && !row.endsWith(QLatin1String("\\|"));
    const QString inner = row.mid(out.lead ? 1 : 0, row.size() - (out.lead ? 1 : 0) - (out.trail ? 1 : 0));
    QString cell;
    bool escaped = false;
    for (const QChar c : inner) {
        if (escaped) {
            cell += c;
            escaped = false;
        } else if (c == u'\\') {
            cell += c;
            escaped = true;
        } else if (c == u'|') {
            out.cells << cell;
            cell.clear();
        } else {
            cell += c;
        }
    }
    out.cells << cell;
    for (QString& c : out.cells) c = trimmedSpaces(c);
    return out;
}

QString minifyMarkdown(const QString& source, bool conservative) {
    QString text = source;
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Lines are read forward by the position where each starts, as the text
    // split at line feeds gives them (a final line feed leaves an empty line).
    const QStringView all(text);
    const qsizetype past = all.size() + 1;  // where no line starts
    const auto lineFrom = [&all](qsizetype start) {
        const qsizetype feed = all.indexOf(u'\n', start);
        return all.sliced(start, (feed < 0 ? all.size() : feed) - start);
    };
    const auto after = [](qsizetype start, QStringView line) { return start + line.size() + 1; };
    QString out;
    out.reserve(text.size() + 1);
    const auto put = [&out](QStringView line) {
        out += line;
        out += u'\n';
    };
    qsizetype at = 0;

    if (lineFrom(0) == u"---") {
        for (qsizetype end = after(0, lineFrom(0)); end < past; end = after(end, lineFrom(end))) {
            const QStringView line = lineFrom(end);
            if (line == u"---" || line == u"...") {
                at = after(end, line);
                put(all.first(at - 1));
                break;
            }
        }
    }

    std::optional<Fence> open;
    qsizetype blankRun = 0;
    bool codeAfterRun = false;
    while (at < past) {
        const QStringView line = lineFrom(at);
        const qsizetype next = after(at, line);
        if (open) {
            put(line);
            const std::optional<Fence> f = fence(line);
            if (f && f->marker == open->marker && f->count >= open->count && isBlank(f->rest)) open.reset();
            at = next;
            continue;
        }
        if (const std::optional<Fence> f = fence(line)) {
            open = f;
            put(line);
            blankRun = 0;
            at = next;
            continue;
        }
        if (isBlank(line)) {
            if (++blankRun == 1) {
                put({});
                // What follows the run decides for its further blank lines.
                qsizetype following = next;
                while (following < past && isBlank(lineFrom(following)))
                    following = after(following, lineFrom(following));
                codeAfterRun = following < past && isIndentedCode(lineFrom(following));
            } else if (codeAfterRun) {
                put({});
            }
            at = next;
            continue;
        }
        if (!conservative && !isIndentedCode(line) && line.contains(u'|') && next < past &&
            mayBeRuleRow(lineFrom(next))) {
            const std::optional<TableCells> header = tableCells(line);
            const QStringView ruleLine = lineFrom(next);
            const std::optional<QStringList> rule = tableRuleCells(ruleLine);
            if (header && rule && header->cells.size() == rule->size()) {
                const TableCells ruleRow = *tableCells(ruleLine);
                appendTableRow(out, line);
                out += u'\n';
                QStringList rewritten;
                for (const QString& cell : *rule)
                    rewritten << (cell.startsWith(u':') ? QStringLiteral(":") : QString()) + QStringLiteral("---") +
                                     (cell.endsWith(u':') ? QStringLiteral(":") : QString());
                put(tableRow(rewritten, ruleRow.lead, ruleRow.trail));
                at = after(next, ruleLine);
                for (; at < past; at = after(at, lineFrom(at))) {
                    const QStringView row = lineFrom(at);
                    if (isBlank(row) || isIndentedCode(row) || !row.contains(u'|')) break;
                    appendTableRow(out, row);
                    out += u'\n';
                }
                blankRun = 0;
                continue;
            }
        }
        if (isIndentedCode(line)) {
            put(line);
        } else {
            const std::optional<QString> heading = conservative ? std::nullopt : headingRewritten(line);
            const QStringView rewritten = heading ? QStringView(*heading) : line;
            const bool hardBreak = rewritten.endsWith(u"  ") && next < past && !isBlank(lineFrom(next));
            out += withoutTrailingSpaces(rewritten);
            if (hardBreak) out += QLatin1StringView("  ");
            out += u'\n';
        }
        blankRun = 0;
        at = next;
    }
    // Without empty lines at the end, and with one line feed.
    while (out.endsWith(QLatin1StringView("\n\n"))) out.chop(1);
    if (out == u"\n") out.clear();
    return out.isEmpty() ? QStringLiteral("\n") : out;
}

bool rendersIdentically(const QString& a, const QString& b) {
    const Tree x = parse(a), y = parse(b);
    return x && y && sameTree(x.get(), y.get());
}

std::optional<QString> verifiedMarkdown(const QString& text, const std::stop_token& stop) {
    if (tooCostlyToParse(text, stop)) return std::nullopt;
    const Tree source = parse(text, stop);
    if (!source) return std::nullopt;
    for (const bool conservative : {false, true}) {
        if (stop.stop_requested()) return std::nullopt;
        QString candidate = minifyMarkdown(text, conservative);
        const Tree parsed = parse(candidate, stop);
        if (!parsed) return std::nullopt;
        if (sameTree(source.get(), parsed.get())) return candidate;
    }
    return std::nullopt;
}

}  // namespace pelmar::Capture
