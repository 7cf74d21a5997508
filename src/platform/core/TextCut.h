#pragma once

#include <QString>

namespace pelmar {

// `text` cut to at most `limit` UTF-16 units, at the end of a user-perceived
// character: never half of a surrogate pair, nor a letter without the marks
// that follow it. A single character longer than the limit (a letter under
// thousands of marks) is cut at the end of a code point instead. Looks only
// at the start of the text, so a cut costs the same whatever the length.
QString cutText(const QString& text, qsizetype limit);

}  // namespace pelmar
