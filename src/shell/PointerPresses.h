#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace pelmar {

// Left-button presses anywhere on the desktop outside this program's own
// windows, for panels that close on an outside click.
class PointerPresses {
public:
    virtual ~PointerPresses() = default;

    // Calls `pressed` on the main thread for each such press while the
    // returned token lives.
    virtual std::unique_ptr<QObject> watch(std::function<void()> pressed) = 0;

    static PointerPresses& shared();
    // Tests install a fake; nullptr restores the desktop's.
    static void install(PointerPresses* provider);
};

}  // namespace pelmar
