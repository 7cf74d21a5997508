#pragma once

#include "annotate/core/LiveAnnotationState.h"
#include "design/GlassView.h"
#include "shell/LiveAnnotate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>

class QKeyEvent;

namespace pelmar {

class AnnotationToolbar;
class AnnotationView;
class AnnotationWindow;

// Live annotation: one overlay per screen to draw on, a floating toolbar, and
// the download of the drawing. The shell starts and stops it through the
// LiveAnnotate seam; the entry point installs the shared instance. Strokes
// live in memory only. Main thread only.
class LiveAnnotation : public QObject, public LiveAnnotate {
    Q_OBJECT
public:
    LiveAnnotation();
    ~LiveAnnotation() override;

    // The program's session, made on first use and kept for the process.
    static LiveAnnotation& shared();
    // Puts shared() behind LiveAnnotate::shared() and lets toasts ask
    // whether a session runs.
    static void install();

    // What a download asks of the user, replaceable by tests.
    struct Feedback {
        std::function<void()> beep;
        // A modal alert above the overlays: the message and the reason.
        std::function<void(const QString& message, const QString& informative)> alert;
    };
    // Empty members fall back to the desktop's beep and a message box.
    static void setFeedback(Feedback feedback);

    static const std::array<QColor, 5>& palette() { return LiveAnnotationState::palette(); }
    // Escape without modifiers: what stops a session from an overlay or the toolbar.
    static bool isStopKey(const QKeyEvent& event);

    bool isActive() const override { return state_.isActive; }
    void start() override;
    void stop() override;
    void undo();
    void clear();
    void cycleThickness();
    // Saves the drawing of every screen that holds strokes as PNG in the
    // downloads folder, then ends the session.
    void download(DownloadBackground background);

    // The toolbar's content for a tool, a palette index (0 to 4) and the fade
    // switch, as a still picture in no window.
    static std::unique_ptr<GlassView> demoToolbar(AnnotationTool tool, int color, bool fades);

    // Settings; they carry over from one session to the next.
    AnnotationTool tool() const { return state_.tool; }
    void setTool(AnnotationTool tool) { state_.tool = tool; }
    const QColor& color() const { return state_.color; }
    void setColor(const QColor& color) { state_.color = color; }
    int thickness() const { return state_.thickness; }
    bool fades() const { return state_.fades; }
    void setFades(bool fades) { state_.fades = fades; }
    bool passThrough() const { return state_.passThrough; }
    // Sets click-through and applies it to every overlay.
    void setPassThrough(bool on);
    StrokeStyle style() const { return state_.style(); }
    const LiveAnnotationState& state() const { return state_; }

    QList<AnnotationWindow*> overlays() const;
    AnnotationToolbar* toolbar() const;
    void refreshToolbar();

    // From the overlays' views.
    void committed(AnnotationView* view);
    void overlayPressed(AnnotationView* view);

private:
    void applyClickThrough();
    // Grabs each overlay's screen afresh, the overlays themselves left out.
    void refreshSnapshots();
    void placeToolbar();
    AnnotationView* viewOf(const AnnotationLayer* layer) const;

    LiveAnnotationState state_;
    bool frozen_ = false;  // no compositor: the overlays paint the screen as grabbed
    QList<QPointer<AnnotationWindow>> overlays_;
    QPointer<AnnotationToolbar> toolbar_;
};

}  // namespace pelmar
