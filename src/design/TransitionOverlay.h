#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace pelmar {

// What a view draws over itself while its content changes (a cross-fade
// from a picture of the old content): it covers its parent, lets the pointer
// through to the new content beneath, runs its progress from 0 to 1 with an
// ease-out and deletes itself at the end. Subclasses paint from progress().
class TransitionOverlay : public QWidget {
public:
    TransitionOverlay(QWidget* parent, int durationMs);

    qreal progress() const { return progress_; }
    // Ends the transition now.
    void finish();

private:
    QVariantAnimation animation_;
    qreal progress_ = 0;
};

}  // namespace pelmar
