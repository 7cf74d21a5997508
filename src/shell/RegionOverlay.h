#pragma once

#include "shell/CaptureScreen.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pelmar {

// The region picker. Main thread only.
class RegionOverlay {
public:
    using Completion = std::function<void(std::optional<QRectF>)>;
    // Starts a selection, cancelling an open one first. The completion runs
    // exactly once on the main thread with a rectangle in screen space
    // (bottom-left origin of the primary screen, y up) or nothing.
    static void begin(Completion completion);

    // While a completion with a rectangle runs: the still picture of the
    // screens that the picker showed the user (when nothing composited its
    // windows), to cut the selection from; otherwise nothing.
    static std::shared_ptr<const Capture::FrozenScreen> frozenScreen();

    // The "--overlay-cycle" self-test: shows, draws and tears down a picker
    // and prints one line on standard output. Needs a QApplication.
    static void drawCycle();

    // Inspection for tests and the self-test.
    static bool isActive();
    static int windowCount();
    // Readouts skipped so far in this process because their drawing threw.
    static int readoutSkips();
    // Runs inside the guarded readout drawing before the text is measured;
    // tests use it to make the drawing throw. An empty function removes it.
    static void setReadoutProbe(std::function<void()> probe);
};

// An exception caught by `ExceptionTrap`: its type's name and its message.
struct TrappedException {
    std::string name;
    std::string reason;
    bool operator==(const TrappedException&) const = default;
};

// Runs `block`; a std::exception it throws is caught and handed back.
// Anything else that is thrown passes through.
std::optional<TrappedException> ExceptionTrap(const std::function<void()>& block);

// The picker's geometry, apart from any window. View coordinates have their
// origin at the view's top-left corner, y down.
namespace RegionPicking {

// The rectangle between two corners, whichever way the drag ran.
QRectF span(QPointF a, QPointF b);

// The readout's two lines: the selection's size during a drag, otherwise the
// pointer's position from the display's top-left corner. Halves round away
// from zero.
QString readoutText(std::optional<QSizeF> dragged, QPointF pointer);

// Top-left corner of the readout text: below and right of the pointer,
// flipped to the left near the right edge and above near the bottom edge.
QPointF readoutOrigin(QPointF pointer, QSizeF text, QSizeF bounds);

}  // namespace RegionPicking

}  // namespace pelmar
