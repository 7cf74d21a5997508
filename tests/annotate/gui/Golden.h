#pragma once

#include <QImage>
#include <QString>

namespace pelmar::test {

// Compares `image` with tests/annotate/gui/golden/<name>.png, allowing small
// antialiasing and glyph differences, and leaves a copy in the review output.
// PELMAR_UPDATE_GOLDENS=1 rewrites the golden instead.
void expectMatchesGolden(const QImage& image, const QString& name);

}  // namespace pelmar::test
