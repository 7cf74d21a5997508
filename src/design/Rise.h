#pragma once

#include <QObject>
#include <QPointer>

class QVariantAnimation;
class QWidget;

namespace pelmar {

class MotionEffect;

// The entrance of a view: while waiting it is invisible, 14 pt lower and
// blurred (radius 5); once it is first shown, after `delay` seconds, it eases
// to its place, sharp and opaque, over 0.7 s (curve 0.2, 0.8, 0.2, 1). It
// plays once for the life of the widget and then leaves the widget without
// an effect. The widget may carry no other graphics effect meanwhile.
//
//     Rise::apply(title, 0.0);
//     Rise::apply(subtitle, 0.1);
class Rise : public QObject {
    Q_OBJECT
public:
    // Installs the entrance on `widget` (owned by it).
    static Rise* apply(QWidget* widget, qreal delay);

    bool isShown() const { return shown_; }
    // 0 before the entrance, 1 once it ended.
    qreal progress() const { return progress_; }

    static constexpr qreal distance = 14;
    static constexpr qreal blurRadius = 5;
    static constexpr int durationMs = 700;

signals:
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Rise(QWidget* widget, qreal delay);
    void start();
    void setProgress(qreal progress);

    QPointer<QWidget> widget_;
    MotionEffect* effect_;
    QVariantAnimation* animation_;
    qreal delay_;
    qreal progress_ = 0;
    bool shown_ = false;
};

}  // namespace pelmar
