#pragma once

#include "recording-model/core/EditorProject.h"

#include <QSize>
#include <limits>

// The pixel size of rendered frames: the backdrop canvas around the screen
// video, scaled (up as well as down) to the export quality's height and
// rounded to even sides, since the video encoders need them.
namespace pelmar::OutputSize {

// 720, 1080 or 2160 lines.
int qualityHeight(ExportSettings::Quality quality);

// `canvas` scaled to `targetHeight` lines: each side 2 x round(side x scale / 2)
// (halves away from zero), at least 2. Both sides of an empty canvas are 2.
QSize scaled(QSize canvas, int targetHeight);

// The output size for `project` over a screen video of `source` pixels: its
// background's canvas, scaled to the smaller of the export quality's height
// and `maxHeight` (the preview passes 1080, the export no cap).
QSize of(const EditorProject& project, QSize source, int maxHeight = std::numeric_limits<int>::max());

}  // namespace pelmar::OutputSize
