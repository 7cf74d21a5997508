/*
 * Joins one tall picture from repeated grabs of a selected region while its content scrolls. After
 * the first frame, pass() scrolls if it may, settle() waits for a still frame, examine() finds how
 * far it moved and apply() keeps the new rows; then pass() runs again until a stop, after which
 * compose() joins the strips and end() delivers them. Grabs and comparisons run on worker threads,
 * but their continuations return to this object's thread, where its state is changed. A cancelled
 * capture lives on until the event loop deletes it, so each continuation tests cancelled_ first.
 */
#include "shell/ScrollCapture.h"

#include "platform/HotKeys.h"
#include "platform/Permissions.h"
#include "platform/Screens.h"
#include "platform/SyntheticInput.h"
#include "shell/RegionOverlay.h"
#include "shell/ScrollHUD.h"

#include <QFuture>
#include <QGuiApplication>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace pelmar {

namespace {

constexpr int kAutoWaitMs = 180;   // after a scroll, before looking
constexpr int kPollMs = 110;       // between looks
// With kPollMs between looks, a page that never holds still costs about 1.1 seconds plus the time
// for the grabs.
constexpr int kSettleTries = 10;
const KeyCombo kEscape(Qt::Key_Escape, {});

// The running capture, or null. It stays null while the region is still being picked, so a
// toggle() then restarts the picking.
ScrollCapture* gCapture = nullptr;

std::mutex grabberMutex;
ScrollCapture::Grabber gGrabber;

ScrollCapture::Grabber currentGrabber() {
    std::lock_guard lock(grabberMutex);
    if (gGrabber) return gGrabber;
    return [](const QRectF& rect) { return Capture::region(rect); };
}

using Grab = std::expected<QImage, Capture::CaptureError>;

QFuture<Grab> grabInBackground(const QRectF& rect) {
    // The grabber is copied on the calling thread before the work is queued, so setGrabber()
    // affects later grabs and not one already under way.
    return QtConcurrent::run([grab = currentGrabber(), rect] { return grab(rect); });
}

QFuture<std::optional<Stitcher::Rows>> rowsInBackground(const QImage& frame) {
    return QtConcurrent::run([frame] { return Stitcher::rows(frame); });
}

bool accessibilityGranted() {
    return Permissions::shared().granted(Permissions::Kind::accessibility);
}

}  // namespace

// ---------------------------------------------------------------------------

void ScrollCapture::toggle(Completion completion) {
    if (gCapture) {
        // The image goes to the completion given when the capture started; the one passed with
        // this call is not used.
        gCapture->finish();
        return;
    }
    RegionOverlay::begin([completion = std::move(completion)](std::optional<QRectF> rect) {
        if (!rect || !acceptsSelection(*rect)) {
            if (completion) completion(std::nullopt);
            return;
        }
        start(*rect, completion);
    });
}

void ScrollCapture::start(const QRectF& rect, Completion completion) {
    if (gCapture) {  // one capture at a time; the running one goes on
        if (completion) completion(std::nullopt);
        return;
    }
    auto* capture = new ScrollCapture(rect, std::move(completion), accessibilityGranted());
    gCapture = capture;
    capture->begin();
}

bool ScrollCapture::acceptsSelection(const QRectF& rect) {
    return rect.width() >= kSmallestSide && rect.height() >= kSmallestSide;
}

ScrollCapture* ScrollCapture::active() { return gCapture; }

void ScrollCapture::setGrabber(Grabber grabber) {
    std::lock_guard lock(grabberMutex);
    gGrabber = std::move(grabber);
}

ScrollCapture::ScrollCapture(const QRectF& rect, Completion completion, bool automatic)
    : rect_(rect), completion_(std::move(completion)), auto_(automatic) {}

ScrollCapture::~ScrollCapture() {
    // Matters if the object is destroyed without end(); after end() this and the Escape release do
    // nothing.
    if (gCapture == this) gCapture = nullptr;
    releaseEscape();
    delete hud_.data();
}

// Takes effect at the next pass(), so a frame already being examined is still added and the result
// is composed as usual.
void ScrollCapture::finish() { stopRequested_ = true; }

// Unlike finish(), this ends at once and delivers nothing.
void ScrollCapture::cancel() {
    stopRequested_ = true;
    cancelled_ = true;
    end(std::nullopt);
}

// ---------------------------------------------------------------------------
// The loop

void ScrollCapture::begin() {
    hud_ = new ScrollHUD(rect_, auto_);
    QPointer<ScrollCapture> self(this);
    hud_->onDone = [self] { if (self) self->finish(); };
    hud_->onCancel = [self] { if (self) self->cancel(); };
    // X11 asks nobody: synthetic input is allowed where the server offers
    // XTest. The next pass switches to automatic scrolling once it is there.
    hud_->onAllow = [self] {
        if (self && !self->auto_ && accessibilityGranted()) {
            self->auto_ = true;
            if (self->hud_) self->hud_->becomeAutomatic();
        }
    };
    hud_->present(true);
    holdEscape();

    grabInBackground(rect_).then(this, [this](Grab first) {
        if (cancelled_) return;
        if (!first || first->isNull()) {
            end(std::nullopt);
            return;
        }
        first_ = std::move(*first);
        rowsInBackground(first_).then(this, [this](std::optional<Stitcher::Rows> rows) {
            if (cancelled_) return;
            if (!rows) {
                end(std::nullopt);
                return;
            }
            base_ = std::move(rows);
            // Image pixels per point: a frame 800 pixels high for a selection of 400 points gives
            // 2. total_ counts image pixels, so it is divided by this for display.
            scale_ = first_.height() / std::max(1.0, rect_.height());
            total_ = first_.height();
            pass();
        });
    });
}

void ScrollCapture::pass() {
    if (cancelled_) return;
    // Tested before each pass and not while adding, so the last strip may carry the total beyond
    // the limit.
    if (stopRequested_ || total_ >= kTallest) {
        compose();
        return;
    }
    if (!auto_ && accessibilityGranted()) {
        auto_ = true;
        if (hud_) hud_->becomeAutomatic();
    }
    int wait = kPollMs;
    if (auto_) {
        // Kept for the frame that follows: examine() predicts the shift from it and apply() learns
        // the distance per click.
        clicksSent_ = clicksForPass();
        scroll(clicksSent_);
        wait = kAutoWaitMs;
    }
    QTimer::singleShot(wait, this, [this] { afterWait(); });
}

void ScrollCapture::afterWait() {
    if (cancelled_) return;
    settle([this](std::optional<QImage> frame) {
        if (cancelled_) return;
        if (!frame) {
            pass();
            return;
        }
        examine(std::move(*frame));
    });
}

void ScrollCapture::examine(QImage frame) {
    rowsInBackground(frame).then(this, [this, frame](std::optional<Stitcher::Rows> rows) {
        if (cancelled_) return;
        if (!rows || !base_) {
            pass();
            return;
        }
        std::optional<int> hint;
        // With 5 clicks at 53 pixels each, the search is told to expect 265 rows. When the user
        // scrolls, or before the first measured pass, there is nothing to predict from.
        if (auto_ && pixelsPerClick_) hint = static_cast<int>(clicksSent_ * *pixelsPerClick_);
        // The worker gets its own copies, so base_ can change meanwhile. The copy into `to` is
        // made before `rows` is moved, because the run() call is evaluated ahead of then()'s
        // arguments.
        QtConcurrent::run([from = *base_, to = *rows, hint] { return Stitcher::shift(from, to, hint); })
            .then(this, [this, frame, rows = std::move(*rows)](Stitcher::Shift shift) {
                if (cancelled_) return;
                apply(frame, rows, shift);
                pass();
            });
    });
}

void ScrollCapture::apply(const QImage& frame, const Stitcher::Rows& rows, Stitcher::Shift shift) {
    switch (shift.kind) {
    case Stitcher::Shift::Kind::by: {
        const auto n = static_cast<int>(shift.rows);
        if (n > 0 && n <= frame.height()) {
            // Only the rows that came into view are kept: for a shift of 300 in a frame 800 high,
            // the strip is rows 500 to 799 and the total grows by 300.
            strips_.push_back(frame.copy(0, frame.height() - n, frame.width(), n));
            total_ += n;
            ++captured_;
            // The added 1 counts the first frame, which is not among the strips.
            if (hud_) hud_->update(captured_ + 1, total_ / scale_);
        }
        // Measured anew after each shift: 120 rows for 2 clicks gives 60 per click.
        if (auto_ && clicksSent_ > 0) pixelsPerClick_ = double(n) / clicksSent_;
        // Moves on only with a recognised shift. Otherwise later frames are still compared with
        // the last accepted one, where the strips end.
        base_ = rows;
        sameCount_ = 0;
        noneCount_ = 0;
        break;
    }
    case Stitcher::Shift::Kind::same:
        // Twice no movement after scrolling: the page's end is reached.
        if (++sameCount_ >= 2 && auto_) stopRequested_ = true;
        break;
    case Stitcher::Shift::Kind::none:
        // Only a recognised shift clears the two counters, so same, none, same also stops an
        // automatic run. A user who scrolls by hand may pause for as long as they like.
        if (++noneCount_ >= 2 && auto_) stopRequested_ = true;
        break;
    }
}

void ScrollCapture::compose() {
    // With no strips the first frame is composed alone, so stopping early still gives a picture.
    QtConcurrent::run([first = first_, strips = strips_] { return Stitcher::compose(first, strips); })
        .then(this, [this](std::optional<QImage> image) {
            if (cancelled_) return;
            end(std::move(image));
        });
}

void ScrollCapture::end(std::optional<QImage> image) {
    if (gCapture != this) return;  // a second call is harmless
    // Cleared before the completion runs, so that the completion can start another capture.
    gCapture = nullptr;
    releaseEscape();
    if (hud_) {
        hud_->hide();
        hud_->deleteLater();
        hud_ = nullptr;
    }
    // Set only if scroll() moved the pointer; a capture scrolled by hand leaves it where it is.
    if (originalPointer_) SyntheticInput::shared().warp(*originalPointer_);
    Completion completion = std::move(completion_);
    deleteLater();
    if (completion) completion(std::move(image));
}

// ---------------------------------------------------------------------------
// Waiting for a still frame

void ScrollCapture::settle(std::function<void(std::optional<QImage>)> done) {
    grabInBackground(rect_).then(this, [this, done](Grab grab) {
        if (cancelled_) return;
        if (!grab || grab->isNull()) {
            done(std::nullopt);
            return;
        }
        // Scrolled by hand, one grab is taken as it is. Automatic scrolling goes on to wait until
        // two grabs in a row look the same.
        if (!auto_) {
            done(std::move(*grab));
            return;
        }
        QImage latest = std::move(*grab);
        rowsInBackground(latest).then(this, [this, latest, done](std::optional<Stitcher::Rows> rows) {
            if (cancelled_) return;
            settleTry(0, latest, std::move(rows), done);
        });
    });
}

void ScrollCapture::settleTry(int tries, QImage latest, std::optional<Stitcher::Rows> reference,
                              std::function<void(std::optional<QImage>)> done) {
    if (tries >= kSettleTries) {
        // Uses the newest frame anyway, so that moving content such as a video can't hold up the
        // capture for ever.
        done(std::move(latest));
        return;
    }
    QTimer::singleShot(kPollMs, this, [=, this] {
        if (cancelled_) return;
        grabInBackground(rect_).then(this, [=, this](Grab grab) {
            if (cancelled_) return;
            if (!grab || grab->isNull()) {
                // If a later grab fails, the frame before it still serves.
                done(latest);
                return;
            }
            QImage newest = std::move(*grab);
            rowsInBackground(newest).then(this, [=, this](std::optional<Stitcher::Rows> rows) {
                if (cancelled_) return;
                if (reference && rows && Stitcher::sameFrame(*reference, *rows)) {
                    done(newest);
                    return;
                }
                // The new frame becomes the reference, so each look is compared with the one just
                // before it and not with the first. A frame whose rows could not be read counts as
                // different.
                settleTry(tries + 1, newest, rows, done);
            });
        });
    });
}

// ---------------------------------------------------------------------------
// Escape

void ScrollCapture::holdEscape() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;  // no display of ours to take it from
    HotKeys& keys = HotKeys::shared();
    connect(&keys, &HotKeys::pressed, this, [this](const KeyCombo& combo) {
        if (combo == kEscape) cancel();
    });
    // A shortcut of the user's on Escape stays theirs once we are done.
    holdsEscape_ = !keys.isGrabbed(kEscape) && keys.grab(kEscape).has_value();
}

void ScrollCapture::releaseEscape() {
    // Both end() and the destructor come through here; the flag lets the key go once, and only if
    // this capture grabbed it.
    if (!holdsEscape_) return;
    holdsEscape_ = false;
    HotKeys::shared().ungrab(kEscape);
}

// ---------------------------------------------------------------------------
// Scrolling

int ScrollCapture::clicksForPass() const {
    // Half a selection per pass, at least 60 points.
    const double wanted = scale_ * std::max(60.0, rect_.height() * 0.5);
    // The first pass turns the wheel one notch to learn how far a notch goes.
    if (!pixelsPerClick_ || *pixelsPerClick_ <= 0) return 1;
    // For 400 points at scale 2, half is 400 pixels; at 53 pixels per click that makes 7 clicks,
    // rounded down. The other half stays in view as overlap for finding the shift. The clamp keeps
    // at least one click even where a single one goes further than wanted.
    return std::clamp(static_cast<int>(wanted / *pixelsPerClick_), 1, 100);
}

void ScrollCapture::scroll(int clicks) {
    const SyntheticInput& input = SyntheticInput::shared();
    // Taken once, before the first warp; on later passes it would only record the place we moved
    // the pointer to.
    if (!originalPointer_) originalPointer_ = input.pointer();
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    const QRectF primary = screens.empty() ? QRectF() : QRectF(screens.front().geometry);
    const QRectF onScreen = Screens::fromScreenSpace(rect_, primary);
    // Wheel events go to the window under the pointer, so it is put back over the selection before
    // each scroll in case the user moved it.
    input.warp(onScreen.center().toPoint());
    input.scrollDown(clicks);
}

}  // namespace pelmar
