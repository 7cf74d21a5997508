#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <expected>

// Screenshots of the X root window.
namespace pelmar::ScreenGrabber {

// The pixels of `deviceRect` (X root coordinates, device pixels) as a
// Format_RGB32 image of exactly that size. Parts of the rectangle outside the
// root window come back black. Windows registered with CaptureExclusion that
// meet the rectangle are unmapped for the grab and mapped again after it.
// Safe to call from any thread; each call opens its own X connection. An X
// error becomes the error string, never the end of the process.
std::expected<QImage, QString> grab(const QRect& deviceRect);

}  // namespace pelmar::ScreenGrabber
