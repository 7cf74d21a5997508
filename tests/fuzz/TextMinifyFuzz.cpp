// The plain-text minifier: never longer, the same lines, each a prefix of
// its source line.
#include "FuzzHarness.h"

#include "compress/core/TextCompression.h"

#include <QStringList>

// Splits the text before and after trimming at line feeds and compares the pieces by index, which
// is why the counts are compared before the loop.
PELMAR_FUZZ_HARNESS(text_minify) {
    using pelmar::fuzz::expect;
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    const QString trimmed = pelmar::Capture::trimLines(text);
    expect(trimmed.size() <= text.size(), "never longer than the source");
    const QStringList before = text.split(u'\n'), after = trimmed.split(u'\n');
    expect(before.size() == after.size(), "every line feed stays");
    for (qsizetype i = 0; i < before.size(); ++i) {
        QStringView line = before[i];
        // The carriage return is left out on both sides: "ab \r" trimmed to "ab\r" compares "ab "
        // with "ab".
        if (line.endsWith(u'\r')) line.chop(1);
        expect(line.startsWith(after[i].endsWith(u'\r') ? QStringView(after[i]).chopped(1) : QStringView(after[i])),
               "a line loses only its end", after[i].toStdString());
    }
}
