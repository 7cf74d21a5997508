#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <stop_token>

namespace pelmar::Capture {

// Markdown shrunk without changing what it renders to: the full minifier's
// text, else the conservative one's, whichever parses (CommonMark with the
// table, strikethrough, autolink and task-list extensions) into the same
// syntax tree as the source; nothing when neither does. Nothing too,
// without parsing, for shapes the parser's table extension takes far too
// long over: a line over 64 KB, a row of more than 1,000 cells, or tables
// that could hold more than 50,000 cells together; and nothing once `stop`
// is requested (it is looked at between and during the parses).
std::optional<QString> verifiedMarkdown(const QString& text, const std::stop_token& stop = {});

// Trailing white space removed, runs of blank lines collapsed, line feeds
// only, one final line feed; in full mode tables and ATX headings are also
// written compactly. Fenced and indented code and front matter are copied
// as they are.
QString minifyMarkdown(const QString& text, bool conservative);

// Whether two texts parse into the same syntax tree, source positions aside;
// false when either cannot be parsed.
bool rendersIdentically(const QString& a, const QString& b);

// A table row split into its cells, and whether it began and ended with a
// vertical bar; nothing when it holds no vertical bar.
struct TableCells {
    QStringList cells;
    bool lead = false;
    bool trail = false;
    bool operator==(const TableCells&) const = default;
};
std::optional<TableCells> tableCells(QStringView line);

}  // namespace pelmar::Capture
