#pragma once

#include <functional>

namespace pelmar {

// Runs `paint` on a thread of Qt's global pool and waits for it.
//
// Qt's raster engine splits every fill of more than about a hundred spans
// across that pool, unless the painting thread is one of the pool's own. For
// a picture of many small antialiased shapes the hand-offs cost far more than
// the drawing: 15 to 20 times on a busy machine. Painted on a pool thread,
// each fill stays on one core. When no pool thread is free, the caller paints
// itself, so work queued in the pool never holds up a repaint.
//
// `paint` draws into a QImage only (QPixmap belongs to the main thread) and
// must not touch widgets; fonts and colours it needs are made beforehand.
void paintOnPoolThread(const std::function<void()>& paint);

}  // namespace pelmar
