#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QtGlobal>
#include <expected>
#include <vector>

// Screenshots of the X root window, over one X connection that the process
// keeps for all its capture work. Safe to call from any thread; calls take
// turns. An X error becomes the error string, never the end of the process.
namespace pelmar::ScreenGrabber {

// Whether the X display named by DISPLAY answers (opening the capture
// connection when it is not open yet).
bool connected();

// The pixels of `deviceRect` (X root coordinates, device pixels) as a
// Format_RGB32 image of exactly that size. Parts of the rectangle outside the
// root window come back black; a rectangle larger than the root window is
// refused. Windows registered with CaptureExclusion that show on the
// rectangle are unmapped for the grab and mapped again after it; the grab
// then waits until what they covered has been painted again.
std::expected<QImage, QString> grab(const QRect& deviceRect);

// Grabs read the screen through shared memory that they keep from one to the
// next, as large as the largest grab; this gives it back until the next grab.
void releaseMemory();

// To be called just before windows of ours that cover `deviceArea` leave the
// screen (the region picker closing): for a short while, grabs that meet the
// area wait until the windows beneath have painted it again. Without a
// compositor they repaint on Expose, which can take a client some time.
void expectRepaint(const QRect& deviceArea, const std::vector<quintptr>& leaving);

}  // namespace pelmar::ScreenGrabber
