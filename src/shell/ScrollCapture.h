#pragma once

#include "shell/CaptureScreen.h"
#include "shell/ScrollHUD.h"
#include "shell/core/Stitcher.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

namespace pelmar {

// One scrolling capture, from the picked rectangle to one tall picture. The
// loop runs on the main thread; grabs, row signatures, the overlap search and
// the composition run in background tasks. At most one capture runs at a time.
class ScrollCapture final : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(std::optional<QImage>)>;
    using Grabber = std::function<std::expected<QImage, Capture::CaptureError>(const QRectF&)>;

    // Finishes the running capture (keeping it), or starts a new one through
    // the region picker. The completion runs once, on the main thread, with
    // the stitched picture or with nothing.
    static void toggle(Completion completion);

    // Starts capturing `rect` (screen space) at once; the second half of toggle.
    static void start(const QRectF& rect, Completion completion);

    // Whether a picked rectangle is large enough to scroll-capture.
    static bool acceptsSelection(const QRectF& rect);

    // The running capture, if any.
    static ScrollCapture* active();

    // Where frames come from; tests install a synthetic page. An empty
    // function restores Capture::region. Called from background threads.
    static void setGrabber(Grabber grabber);

    // Finish: stop and keep what was joined so far.
    void finish();
    // Cancel: stop and deliver nothing.
    void cancel();

    const QRectF& rect() const { return rect_; }
    bool isAutomatic() const { return auto_; }
    qint64 captured() const { return captured_; }
    ScrollHUD* hud() const { return hud_; }

    static constexpr double kSmallestSide = 80;       // points
    static constexpr std::int64_t kTallest = 24000;   // pixels

    ~ScrollCapture() override;

private:
    ScrollCapture(const QRectF& rect, Completion completion, bool automatic);

    void begin();
    void pass();
    void afterWait();
    void examine(QImage frame);
    void apply(const QImage& frame, const Stitcher::Rows& rows, Stitcher::Shift shift);
    void compose();
    void end(std::optional<QImage> image);

    // Waiting for a still frame.
    void settle(std::function<void(std::optional<QImage>)> done);
    void settleTry(int tries, QImage latest, std::optional<Stitcher::Rows> reference,
                   std::function<void(std::optional<QImage>)> done);

    int clicksForPass() const;
    void scroll(int clicks);

    // Our panels never take the keyboard, so Escape is taken from the whole
    // display while the capture runs.
    void holdEscape();
    void releaseEscape();

    const QRectF rect_;
    Completion completion_;
    QPointer<ScrollHUD> hud_;
    bool stopRequested_ = false;
    bool cancelled_ = false;
    bool auto_;
    bool holdsEscape_ = false;
    std::optional<QPoint> originalPointer_;
    qint64 captured_ = 0;

    // Loop state.
    QImage first_;
    std::optional<Stitcher::Rows> base_;
    std::vector<QImage> strips_;
    std::int64_t total_ = 0;
    double scale_ = 1;
    int sameCount_ = 0;
    int noneCount_ = 0;
    // Wheel notches are not pixel-exact: each pass measures how far one
    // notch moved the page and sizes the next pass from that.
    std::optional<double> pixelsPerClick_;
    int clicksSent_ = 0;
};

}  // namespace pelmar
