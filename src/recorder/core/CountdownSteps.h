#pragma once

#include <optional>

// The countdown before a take, apart from its window.
namespace pelmar {

// The countdown of `seconds`: shows seconds, …, 1, one a second, then
// completes with true; a cancel completes with false. It completes once.
class CountdownSteps {
public:
    explicit CountdownSteps(int seconds) : remaining_(seconds) {
        if (seconds <= 0) result_ = true;
    }
    int remaining() const { return remaining_; }
    // The result once completed.
    std::optional<bool> result() const { return result_; }
    // One second passed: the next number, or the end. False when already over.
    bool tick();
    // A click, Escape or a cancelled wait. False when already over.
    bool cancel();

private:
    int remaining_;
    std::optional<bool> result_;
};

}  // namespace pelmar
