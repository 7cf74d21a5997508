#pragma once

#include <QList>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QSlider;

namespace pelmar {

namespace EditorLayout {
class ScrollingStrip;
}

// The 64-point strip along the bottom of the screenshot editor, left to
// right: the "Backdrop" caption, the preset swatches, a divider, the padding
// and corner sliders with their captions, a gap and the ratio bar. It only
// lays them out; the editor builds and wires them.
//
// The row fits the bar's width: roomy spacing where the swatches still get
// room for about eight, then compact spacing and shorter sliders, then
// without the "Backdrop" caption. The swatches take what is left, from three
// to all of them, and scroll.
class BackdropBar final : public QWidget {
    Q_OBJECT
public:
    struct Parts {
        QLabel* caption;
        EditorLayout::ScrollingStrip* swatches;
        QWidget* padding;  // each a caption and a slider
        QWidget* corners;
        QList<QSlider*> sliders;
        QWidget* ratio;
    };
    explicit BackdropBar(const Parts& parts, QWidget* parent = nullptr);

    EditorLayout::ScrollingStrip* swatches() const { return parts_.swatches; }
    // Lays the row out for the width.
    void fit();
    // The narrowest width at which every control shows.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum class Level { roomy, compact, tight };
    struct Measures;
    static const Measures& measures(Level level);
    // The row's width at a level with the swatch strip `strip` wide.
    int needed(Level level, int strip) const;
    void apply(Level level);

    Parts parts_;
    QHBoxLayout* row_;
    Level level_ = Level::roomy;
};

}  // namespace pelmar
