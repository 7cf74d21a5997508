#pragma once

#include "recorder/RecordPanel.h"
#include "recorder/core/CountdownSteps.h"

#include <QFuture>
#include <QImage>
#include <functional>
#include <memory>

class QVariantAnimation;

namespace pelmar {

// The dimmed full-screen countdown before a take: a number in a glass disc
// whose green ring drains each second, "Not captured in the recording" in
// the corner, and the hint "esc or click to cancel". A click anywhere or
// Escape cancels. Main thread.
class RecordCountdown final : public RecordPanel {
    Q_OBJECT
public:
    // Shows the countdown on `screen`; the future gives true when it ran out
    // and false when it was cancelled. Cancelling the future ends it as
    // cancelled.
    static QFuture<bool> run(int seconds, const ScreenInfo& screen);

    // Calls `tick` once a second while the returned object lives; tests
    // install their own and tick by hand. An empty function restores the timer.
    using Ticker = std::function<std::unique_ptr<QObject>(std::function<void()> tick)>;
    static void setTicker(Ticker ticker);

    // The countdown on screen, if any.
    static RecordCountdown* current();

    int remaining() const { return steps_.remaining(); }
    void cancel() { complete(false); }
    // Stops the ring's and the number's animations at their start: full ring,
    // number shown (for pictures).
    void settle();

    ~RecordCountdown() override;

private:
    RecordCountdown(int seconds, const ScreenInfo& screen, QImage backdrop);
    void tick();
    void complete(bool ok);
    void grabKeys();

    CountdownSteps steps_;
    std::function<void(bool)> finish_;
    std::unique_ptr<QObject> ticker_;
};

}  // namespace pelmar
