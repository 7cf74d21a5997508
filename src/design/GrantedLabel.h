#pragma once

#include <QWidget>

class QVariantAnimation;

namespace pelmar {

class MotionEffect;

// The badge of a granted permission: a bold check mark and "Granted" in
// Figtree Bold 13, both green. `appear` and `disappear` bring it in and out
// with a fade combined with a scale from 60 % about its centre; plain show
// and hide are instant.
class GrantedLabel : public QWidget {
    Q_OBJECT
public:
    explicit GrantedLabel(QWidget* parent = nullptr);

    void appear();
    void disappear();

    static constexpr int durationMs = 250;
    static constexpr qreal startScale = 0.6;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void animate(bool in);

    MotionEffect* effect_ = nullptr;
    QVariantAnimation* animation_ = nullptr;
};

}  // namespace pelmar
