#include "platform/core/TextCut.h"

#include <QTextBoundaryFinder>

namespace pelmar {

QString cutText(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    if (limit <= 0) return {};
    // Whether `limit` is a boundary depends on what comes before it and on
    // the whole code point after it: two units past it are enough.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, QStringView(text).left(limit + 2));
    graphemes.setPosition(limit);
    qsizetype end = graphemes.isAtBoundary() ? limit : graphemes.toPreviousBoundary();
    if (end <= 0) {
        end = limit;
        if (text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate()) --end;
    }
    return text.left(end);
}

}  // namespace pelmar
