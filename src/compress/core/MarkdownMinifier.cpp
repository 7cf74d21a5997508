#include "compress/core/MarkdownMinifier.h"

#include <QRegularExpression>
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

bool isBlank(const QString& line) {
    return std::all_of(line.cbegin(), line.cend(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

bool isIndentedCode(const QString& line) { return line.startsWith(QLatin1String("    ")) || line.startsWith(u'\t'); }

QString withoutTrailingSpaces(QString line) {
    qsizetype end = line.size();
    while (end > 0 && (line[end - 1] == u' ' || line[end - 1] == u'\t')) --end;
    line.truncate(end);
    return line;
}

struct Fence {
    QChar marker;
    qsizetype count = 0;
    QString rest;
};

std::optional<Fence> fence(const QString& line) {
    qsizetype i = 0;
    while (i < line.size() && line[i] == u' ') ++i;
    if (i > 3 || i == line.size()) return std::nullopt;
    const QChar marker = line[i];
    if (marker != u'`' && marker != u'~') return std::nullopt;
    const qsizetype start = i;
    while (i < line.size() && line[i] == marker) ++i;
    Fence f{marker, i - start, line.mid(i)};
    if (f.count < 3) return std::nullopt;
    if (marker == u'`' && f.rest.contains(u'`')) return std::nullopt;
    return f;
}

std::optional<QStringList> tableRuleCells(const QString& line) {
    static const QRegularExpression rule(QStringLiteral("^:?-+:?$"), QRegularExpression::UseUnicodePropertiesOption);
    std::optional<TableCells> row = tableCells(line);
    if (!row) return std::nullopt;
    for (const QString& cell : row->cells)
        if (!rule.match(cell).hasMatch()) return std::nullopt;
    return row->cells;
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

QString headingRewritten(const QString& line) {
    static const QRegularExpression heading(QStringLiteral("^( {0,3}#{1,6})[ \\t]+(.*?)([ \\t]+#+)?[ \\t]*$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QString out = line;
    return out.replace(heading, QStringLiteral("\\1 \\2"));
}

// --- Syntax trees -----------------------------------------------------------

struct NodeFree {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using Tree = std::unique_ptr<cmark_node, NodeFree>;

Tree parse(const QString& text) {
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    if (!parser) return nullptr;
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    const QByteArray utf8 = text.toUtf8();
    cmark_parser_feed(parser, utf8.constData(), std::size_t(utf8.size()));
    Tree tree(cmark_parser_finish(parser));
    cmark_parser_free(parser);
    return tree;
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

std::optional<TableCells> tableCells(const QString& line) {
    const QString row = trimmedSpaces(line);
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
    const QStringList lines = text.split(u'\n');
    const qsizetype n = lines.size();
    QStringList out;
    qsizetype i = 0;

    if (n > 0 && lines[0] == u"---") {
        for (qsizetype end = 1; end < n; ++end) {
            if (lines[end] == u"---" || lines[end] == u"...") {
                for (qsizetype k = 0; k <= end; ++k) out << lines[k];
                i = end + 1;
                break;
            }
        }
    }

    std::optional<Fence> open;
    qsizetype blankRun = 0;
    while (i < n) {
        const QString& line = lines[i];
        if (open) {
            out << line;
            const std::optional<Fence> f = fence(line);
            if (f && f->marker == open->marker && f->count >= open->count && isBlank(f->rest)) open.reset();
            ++i;
            continue;
        }
        if (const std::optional<Fence> f = fence(line)) {
            open = f;
            out << line;
            blankRun = 0;
            ++i;
            continue;
        }
        if (isBlank(line)) {
            if (++blankRun == 1) {
                out << QString();
            } else {
                qsizetype next = i + 1;
                while (next < n && isBlank(lines[next])) ++next;
                if (next < n && isIndentedCode(lines[next])) out << QString();
            }
            ++i;
            continue;
        }
        if (!conservative && !isIndentedCode(line) && line.contains(u'|') && i + 1 < n) {
            const std::optional<TableCells> header = tableCells(line);
            const std::optional<QStringList> rule = tableRuleCells(lines[i + 1]);
            if (header && rule && header->cells.size() == rule->size()) {
                const TableCells ruleRow = *tableCells(lines[i + 1]);
                out << tableRow(header->cells, header->lead, header->trail);
                QStringList rewritten;
                for (const QString& cell : *rule)
                    rewritten << (cell.startsWith(u':') ? QStringLiteral(":") : QString()) + QStringLiteral("---") +
                                     (cell.endsWith(u':') ? QStringLiteral(":") : QString());
                out << tableRow(rewritten, ruleRow.lead, ruleRow.trail);
                i += 2;
                while (i < n && !isBlank(lines[i]) && !isIndentedCode(lines[i])) {
                    const std::optional<TableCells> body = tableCells(lines[i]);
                    if (!body) break;
                    out << tableRow(body->cells, body->lead, body->trail);
                    ++i;
                }
                blankRun = 0;
                continue;
            }
        }
        if (isIndentedCode(line)) {
            out << line;
        } else {
            const QString rewritten = conservative ? line : headingRewritten(line);
            const bool hardBreak = rewritten.endsWith(QLatin1String("  ")) && i + 1 < n && !isBlank(lines[i + 1]);
            out << withoutTrailingSpaces(rewritten) + (hardBreak ? QStringLiteral("  ") : QString());
        }
        blankRun = 0;
        ++i;
    }
    while (!out.isEmpty() && out.back().isEmpty()) out.removeLast();
    return out.join(u'\n') + u'\n';
}

bool rendersIdentically(const QString& a, const QString& b) {
    const Tree x = parse(a), y = parse(b);
    return x && y && sameTree(x.get(), y.get());
}

std::optional<QString> verifiedMarkdown(const QString& text) {
    const Tree source = parse(text);
    if (!source) return std::nullopt;
    for (const bool conservative : {false, true}) {
        QString candidate = minifyMarkdown(text, conservative);
        const Tree parsed = parse(candidate);
        if (parsed && sameTree(source.get(), parsed.get())) return candidate;
    }
    return std::nullopt;
}

}  // namespace pelmar::Capture
