#pragma once

#include <QImage>
#include <filesystem>
#include <functional>

class QWidget;

namespace pelmar {
class SteppedTime;
}

// The developer mode "--snapshot FOLDER": pictures of every onboarding step,
// every settings pane, the compression result card, a toast and, when the
// library holds a readable picture, a capture card, written as PNG files
// into FOLDER. Each view is laid out in an unseen window and drawn after 3 s
// of its animations, stepped rather than waited for, so a run takes about a
// second and two runs give the same pictures. Main thread; a QApplication
// must exist (offscreen is fine).
namespace pelmar::SnapshotMode {

// Prints "wrote <path>" per file and returns 0; the first picture that cannot
// be written prints "cannot write <path>" and returns 1, keeping the files
// written before it.
int exportTo(const std::filesystem::path& folder);

// Animation time each picture is given.
inline constexpr int settleMs = 3000;

// `view` as a picture after settleMs of animation time on `time` (the
// installed driver), shown meanwhile in a window that never reaches the
// screen; `step` runs after every step. A null image when it cannot be drawn.
QImage render(QWidget& view, SteppedTime& time, const std::function<void()>& step = {});

}  // namespace pelmar::SnapshotMode
