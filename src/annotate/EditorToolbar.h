#pragma once

#include "annotate/core/Mark.h"

#include <QColor>
#include <QWidget>
#include <array>
#include <optional>

class QLabel;
class QAbstractButton;
class QHBoxLayout;

namespace pelmar {

class IconButton;
class InkSwatches;
class ThicknessPicker;

// The 76-point strip across the top of the screenshot editor, left to right:
// Copy, Save and Undo; Select, the seven mark tools and Crop; the stroke
// thickness and the inks; then the colour, image-size and zoom readouts. Each
// button has its key (its shortcut) shown on a key cap under it. The toolbar
// only shows: the editor connects the buttons and fills the readouts.
//
// The row fits the toolbar's width: roomy spacing where there is room, then
// compact spacing and narrower buttons, then the thickness and inks fold
// behind one button that opens them in a small panel. The readouts always
// show, each as wide as its longest value so that nothing moves as they change.
class EditorToolbar final : public QWidget {
    Q_OBJECT
public:
    explicit EditorToolbar(QWidget* parent = nullptr);

    IconButton* copyButton() const { return copy_; }
    IconButton* saveButton() const { return save_; }
    IconButton* undoButton() const { return undo_; }
    // The button of a mark tool, or Select for nothing.
    IconButton* toolButton(std::optional<Mark::Kind> tool) const;
    // Select, then the mark tools in kind order.
    const std::array<IconButton*, 8>& toolButtons() const { return tools_; }
    IconButton* cropButton() const { return crop_; }
    ThicknessPicker* thickness() const { return thickness_; }
    InkSwatches* inks() const { return inks_; }
    // The button that stands for the thickness and inks while they are folded.
    QAbstractButton* foldButton() const { return fold_; }
    // The panel it opens, holding them (none while unfolded or never opened).
    QWidget* foldPanel() const { return foldPanel_; }
    bool isFolded() const { return level_ == Level::folded; }
    QColor chipColor() const;
    void setChipColor(const QColor& color);
    QLabel* colorLabel() const { return colorLabel_; }
    QLabel* sizeLabel() const { return sizeLabel_; }
    QLabel* zoomLabel() const { return zoomLabel_; }
    // Colour, image size and zoom.
    const std::array<QWidget*, 3>& readouts() const { return readoutItems_; }
    // Lays the row out for the width; call after changing the readouts' texts.
    void fit();

    // The narrowest width at which everything shows.
    QSize minimumSizeHint() const override;

signals:
    void widthPicked(double width);
    void inkPicked(const QColor& ink);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum class Level { roomy, compact, folded };
    struct Measures;
    static const Measures& measures(Level level);

    IconButton* button(const QString& symbol, const QString& label, const QString& key,
                       Qt::KeyboardModifiers modifiers = {});
    // Buttons side by side, each above its key cap.
    QWidget* group(const QList<IconButton*>& buttons);
    // The row's width at a level.
    int needed(Level level) const;
    void apply(Level level);
    void showFoldPanel();

    IconButton* copy_;
    IconButton* save_;
    IconButton* undo_;
    std::array<IconButton*, 8> tools_{};
    IconButton* crop_;
    ThicknessPicker* thickness_;
    InkSwatches* inks_;
    QWidget* colorChip_;
    QLabel* colorLabel_;
    QLabel* sizeLabel_;
    QLabel* zoomLabel_;
    QWidget* controls_;  // the thickness and the inks
    QAbstractButton* fold_;
    QWidget* foldPanel_ = nullptr;
    QWidget* readouts_;
    std::array<QWidget*, 3> readoutItems_{};
    QHBoxLayout* row_;
    std::array<QHBoxLayout*, 2> groups_{};
    QList<IconButton*> buttons_;  // every button of the two groups
    QList<int> capWidths_;        // the key cap under each, in the same order
    Level level_ = Level::roomy;
};

}  // namespace pelmar
