#pragma once

#include "annotate/core/Backdrop.h"
#include "design/PButton.h"
#include "design/Segmented.h"
#include "design/SwitchToggle.h"
#include "video-editor/PaneBlocks.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

class QMenu;

namespace pelmar {

class PButton;
class Segmented;
class SwitchToggle;
class VideoEditorModel;

// What every pane shares: the model it shows and changes, and the end of an
// edit that its slider rows call when a drag ends. A pane shows the model as
// it is after every change the model announces (undo, redo and edits made
// elsewhere show at once); its parts that depend on the selection are built
// again when the selection's shape changes.
class ModelPane : public Pane {
    Q_OBJECT
public:
    VideoEditorModel& model() const { return model_; }

protected:
    ModelPane(VideoEditorModel& model, std::function<void()> endEdit, QWidget* parent);
    // Shows the model's current state; the constructor of each pane calls follow() last.
    virtual void sync() = 0;
    void follow();
    SliderRow* sliderRow(const QString& title, double lower, double upper, std::function<void(double)> onChange);

    VideoEditorModel& model_;
    std::function<void()> endEdit_;
};

// One backdrop preset: a square of its fill (flat, or a gradient from the
// top-left to the bottom-right corner; an "xmark" on "None") with a green
// ring when on.
class BackdropSwatch : public QAbstractButton {
    Q_OBJECT
public:
    BackdropSwatch(Backdrop::Preset preset, QWidget* parent = nullptr);
    const Backdrop::Preset& preset() const { return preset_; }
    void setOn(bool on);
    bool isOn() const { return on_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }
    QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Backdrop::Preset preset_;
    bool on_ = false;
};

class BackgroundPane final : public ModelPane {
    Q_OBJECT
public:
    BackgroundPane(VideoEditorModel& model, std::function<void()> endEdit = [] {}, QWidget* parent = nullptr);
    const QList<BackdropSwatch*>& swatches() const { return swatches_; }
    SliderRow* padding() const { return padding_; }
    SliderRow* corners() const { return corners_; }
    SliderRow* shadow() const { return shadow_; }
    PButton* shapeButton() const { return shape_; }
    QMenu* shapeMenu() const { return menu_; }

protected:
    void sync() override;

private:
    QList<BackdropSwatch*> swatches_;
    SliderRow* padding_;
    SliderRow* corners_;
    SliderRow* shadow_;
    PButton* shape_;
    QMenu* menu_;
};

class CameraPane final : public ModelPane {
    Q_OBJECT
public:
    CameraPane(VideoEditorModel& model, std::function<void()> endEdit = [] {}, QWidget* parent = nullptr);
    Row* showRow() const { return showRow_; }
    SwitchToggle* showSwitch() const { return show_; }
    // Absent when the take has no camera.
    Segmented* shapes() const { return shapes_; }
    SliderRow* size() const { return size_; }
    const QList<QAbstractButton*>& corners() const { return corners_; }
    const QList<PaneChip*>& filters() const { return filters_; }
    SwitchToggle* mirror() const { return mirror_; }

protected:
    void sync() override;

private:
    Row* showRow_;
    SwitchToggle* show_;
    Segmented* shapes_ = nullptr;
    SliderRow* size_ = nullptr;
    QList<QAbstractButton*> corners_;
    QList<PaneChip*> filters_;
    SwitchToggle* mirror_ = nullptr;
};

// Picks a music file for the Audio pane; nothing when the user cancels.
using MusicChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;
// The file dialog: audio files as the MIME database knows them.
std::optional<std::filesystem::path> chooseMusicFile(QWidget* parent);

// A picked music file as the package will keep it: a file inside `package`
// as it is; one outside copied into "music/<name>" (regular files only, no
// links, at most 1 GiB, the next free name, through a hidden temporary
// sibling named only when complete). The sentence why it failed otherwise.
std::expected<std::filesystem::path, QString> musicInPackage(const std::filesystem::path& picked,
                                                            const std::filesystem::path& package);

class AudioPane final : public ModelPane {
    Q_OBJECT
public:
    AudioPane(VideoEditorModel& model, std::function<void()> endEdit = [] {}, MusicChooser chooser = chooseMusicFile,
              QWidget* parent = nullptr);
    Hint* noMicHint() const { return noMic_; }
    QWidget* micGroup() const { return micGroup_; }
    SliderRow* gain() const { return gain_; }
    SwitchToggle* mute() const { return mute_; }
    SwitchToggle* normalize() const { return normalize_; }
    PButton* addMusic() const { return addMusic_; }
    PButton* removeMusic() const { return removeMusic_; }
    SliderRow* volume() const { return volume_; }
    QLabel* musicName() const { return musicName_; }
    QLabel* musicError() const { return musicError_; }
    // What "Add music" does.
    void chooseMusic();

protected:
    void sync() override;

private:
    void buildMusic();

    MusicChooser chooser_;
    Hint* noMic_ = nullptr;
    QWidget* micGroup_;
    SliderRow* gain_;
    SwitchToggle* mute_;
    SwitchToggle* normalize_;
    Panel* music_;
    std::optional<bool> musicShown_;
    PButton* addMusic_ = nullptr;
    PButton* removeMusic_ = nullptr;
    SliderRow* volume_ = nullptr;
    QLabel* musicName_ = nullptr;
    QLabel* musicError_ = nullptr;
};

class CursorPane final : public ModelPane {
    Q_OBJECT
public:
    CursorPane(VideoEditorModel& model, std::function<void()> endEdit = [] {}, QWidget* parent = nullptr);
    Segmented* look() const { return look_; }
    SwitchToggle* smooth() const { return smooth_; }
    SliderRow* size() const { return size_; }
    SwitchToggle* ripple() const { return ripple_; }

protected:
    void sync() override;

private:
    Segmented* look_;
    SwitchToggle* smooth_;
    SliderRow* size_;
    SwitchToggle* ripple_;
};

// The text of a text mark: a plain field with the placeholder "Text". Return
// and Escape only take its focus away; they go no further, so Escape never
// reaches the window (which would close the editor).
class MarkTextField final : public QLineEdit {
    Q_OBJECT
public:
    explicit MarkTextField(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class MarksPane final : public ModelPane {
    Q_OBJECT
public:
    // The annotation editor's six inks, 0xRRGGBB, in order.
    static const QList<quint32>& inks();

    MarksPane(VideoEditorModel& model, std::function<void()> endEdit = [] {}, QWidget* parent = nullptr);
    const QList<PButton*>& tools() const { return tools_; }
    const QList<QAbstractButton*>& swatches() const { return swatches_; }
    Segmented* widths() const { return widths_; }
    Panel* selectedPanel() const { return panel_; }
    Hint* hint() const { return hint_; }
    MarkTextField* textField() const { return text_; }
    SliderRow* fadeIn() const { return fadeIn_; }
    SliderRow* fadeOut() const { return fadeOut_; }
    PButton* deleteButton() const { return delete_; }
    QLabel* startsText() const { return starts_; }
    QLabel* endsText() const { return ends_; }

    // Sets the ink of new marks and recolours the selected mark (one undo step).
    void pickInk(quint32 hex);
    // Sets the width of new marks and of the selected mark (one undo step).
    void pickWidth(double width);

protected:
    void sync() override;

private:
    void buildSelected();

    QList<PButton*> tools_;
    QList<QAbstractButton*> swatches_;
    Segmented* widths_;
    QVBoxLayout* lower_;
    // What the selected part was built for: the mark, its kind and its fade limit.
    struct Shape {
        QString id;
        int kind = -1;
        double limit = 0;
        bool operator==(const Shape&) const = default;
    };
    std::optional<Shape> built_;
    QPointer<Panel> panel_;
    QPointer<Hint> hint_;
    QPointer<MarkTextField> text_;
    QPointer<SliderRow> fadeIn_;
    QPointer<SliderRow> fadeOut_;
    QPointer<PButton> delete_;
    QPointer<QLabel> starts_;
    QPointer<QLabel> ends_;
    QPointer<QLabel> kindName_;
};

class ZoomPane final : public ModelPane {
    Q_OBJECT
public:
    ZoomPane(VideoEditorModel& model, std::function<void()> endEdit = [] {}, QWidget* parent = nullptr);
    SwitchToggle* autoZoom() const { return auto_; }
    PButton* generate() const { return generate_; }
    Panel* selectedPanel() const { return panel_; }
    Hint* hint() const { return hint_; }
    QLabel* rangeText() const { return range_; }
    SwitchToggle* zoomOn() const { return on_; }
    SliderRow* level() const { return level_; }
    SwitchToggle* followCursor() const { return follows_; }
    PButton* deleteButton() const { return delete_; }

protected:
    void sync() override;

private:
    void buildSelected();

    SwitchToggle* auto_;
    PButton* generate_;
    QVBoxLayout* lower_;
    std::optional<QString> built_;
    QPointer<Panel> panel_;
    QPointer<Hint> hint_;
    QPointer<QLabel> range_;
    QPointer<SwitchToggle> on_;
    QPointer<SliderRow> level_;
    QPointer<SwitchToggle> follows_;
    QPointer<PButton> delete_;
};

}  // namespace pelmar
