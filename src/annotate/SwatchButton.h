#pragma once

#include "annotate/core/Backdrop.h"

#include <QAbstractButton>

namespace pelmar {

// One backdrop choice of the editor's backdrop bar, 34 x 34: a rounded tile
// of the preset's fill (a crossed-out circle for "None"), ringed in green
// when it is the backdrop in force. The custom swatch stands for the user's
// own colour: a rainbow with a plus until a colour is chosen, then that
// colour with the plus.
class SwatchButton final : public QAbstractButton {
    Q_OBJECT
public:
    SwatchButton(const Backdrop::Preset& preset, bool custom, QWidget* parent = nullptr);

    const Backdrop::Preset& preset() const { return preset_; }
    // Also redraws.
    void setPreset(const Backdrop::Preset& preset);
    bool isCustom() const { return custom_; }
    bool isActive() const { return active_; }
    // Also redraws.
    void setActive(bool active);
    // The preset's index among the bar's offered presets; -1 for the custom swatch.
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    QSize sizeHint() const override { return {34, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Backdrop::Preset preset_;
    bool custom_;
    bool active_ = false;
    int tag_ = -1;
};

}  // namespace pelmar
