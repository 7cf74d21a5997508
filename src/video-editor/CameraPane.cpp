/*
 * Builds the inspector pane for the camera bubble: visibility, shape, size, corner, filter and
 * mirroring. Handlers write to the project through the model, and sync() reads the project back
 * into the controls. The choices are made from fixed lists, and sync() pairs controls with values
 * by their index in those lists. A take without a camera gets just a disabled switch, and sync()
 * then stops after setting it.
 */
#include "design/Accessibility.h"
#include "design/Painting.h"
#include "design/Segmented.h"
#include "design/SwitchToggle.h"
#include "design/core/Palette.h"
#include "video-editor/InspectorPanes.h"
#include "video-editor/core/InspectorTexts.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// One corner of the picker: a 30 x 20 rounded rectangle, green when chosen.
class CornerCell final : public QAbstractButton {
public:
    // The cell must be checkable, or setChecked() from sync() would have no effect. toggled fires
    // just when the state really changes, so a sync that changes nothing causes no repaint here.
    explicit CornerCell(CameraBubble::Corner corner) {
        setAccessibleName(rawValue(corner));
        setFixedSize(30, 20);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setCheckable(true);
        connect(this, &QAbstractButton::toggled, this, [this](bool on) {
            Accessibility::setSelected(this, on);
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Painting::fillRounded(painter, QRectF(rect()), 4, isChecked() ? Palette::green() : Palette::hairlineStrong());
    }
    // Clicks are the pane's to act on; the look follows the project.
    void nextCheckState() override {}
};

}  // namespace

CameraPane::CameraPane(VideoEditorModel& model, std::function<void()> endEdit, QWidget* parent)
    : ModelPane(model, std::move(endEdit), parent) {
    // Read once, at construction: the pane does not gain or lose its camera rows afterwards.
    const bool hasCamera = model_.session().cameraFileName.has_value();
    show_ = new SwitchToggle(QStringLiteral("Show camera"));
    show_->setFocusPolicy(Qt::NoFocus);
    show_->setEnabled(hasCamera);
    // Listens to clicked, not toggled: setChecked() in sync() emits toggled as well, and that
    // would write the model's own value back to it.
    connect(show_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.binding<bool>([](EditorProject& p) -> bool& { return p.camera.isVisible; }, QStringLiteral("camera-visible"))
            .set(on);
    });
    showRow_ = new Row(QStringLiteral("Show camera"),
                       hasCamera ? QStringLiteral("Shows for the whole video.") : QStringLiteral("This take has no camera."),
                       show_);
    add(showRow_);
    // Leaves shapes_ unset, which is how sync() knows that the remaining controls do not exist.
    // follow() still has to run here so that the switch shows the project's value.
    if (!hasCamera) {
        follow();
        return;
    }

    QStringList shapeTitles;
    // Titles go in the order of allShapes, so the index a segment reports is also the index of its
    // shape.
    for (const CameraBubble::Shape shape : CameraBubble::allShapes) shapeTitles << rawValue(shape);
    shapes_ = new Segmented(shapeTitles);
    connect(shapes_, &Segmented::activated, this, [this](int index) {
        model_.binding<CameraBubble::Shape>([](EditorProject& p) -> CameraBubble::Shape& { return p.camera.shape; },
                                            QStringLiteral("camera-shape"))
            .set(CameraBubble::allShapes[std::size_t(index)]);
    });
    add(new Row(QStringLiteral("Shape"), shapes_));

    // The slider works in the project's own unit, from 60 to 240, and sync() shows the value as
    // whole pixels.
    size_ = sliderRow(QStringLiteral("Size"), 60, 240, [this](double v) {
        model_.binding<double>([](EditorProject& p) -> double& { return p.camera.size; }, QStringLiteral("camera-size"))
            .set(v);
    });
    add(size_);

    auto* picker = new QWidget;
    auto* cells = new QGridLayout(picker);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(4);
    // Two cells to a row in the order of allCorners, so index 3 lands in row 1, column 1.
    // Reordering that list moves the cells on screen.
    for (std::size_t i = 0; i < CameraBubble::allCorners.size(); ++i) {
        const CameraBubble::Corner corner = CameraBubble::allCorners[i];
        auto* cell = new CornerCell(corner);
        // The click changes the project and leaves the cell's look alone, since nextCheckState()
        // is empty. The green moves when sync() checks the new corner and unchecks the old one.
        connect(cell, &QAbstractButton::clicked, this, [this, corner] {
            model_.edit(std::nullopt, [&](EditorProject& p) { p.camera.corner = corner; });
        });
        // Must stay in step with allCorners, because sync() compares the two lists index by index.
        corners_.append(cell);
        cells->addWidget(cell, int(i / 2), int(i % 2));
    }
    add(new Row(QStringLiteral("Corner"), picker));

    auto* filterGroup = new QWidget;
    auto* filterColumn = new QVBoxLayout(filterGroup);
    filterColumn->setContentsMargins(0, 0, 0, 0);
    filterColumn->setSpacing(8);
    filterColumn->addWidget(new PLabel(QStringLiteral("Filter"), PLabel::Style::section));
    QGridLayout* grid = paneGrid(3, 6);
    // Three chips to a row: filter 4 lands in row 1, column 1. filters_ keeps the order of
    // kAllCameraFilters for sync().
    for (std::size_t i = 0; i < kAllCameraFilters.size(); ++i) {
        const CameraFilter filter = kAllCameraFilters[i];
        auto* chip = new PaneChip(rawValue(filter), rawValue(filter) + QStringLiteral(" filter"));
        connect(chip, &QAbstractButton::clicked, this, [this, filter] {
            model_.edit(std::nullopt, [&](EditorProject& p) { p.camera.filter = filter; });
        });
        filters_.append(chip);
        grid->addWidget(chip, int(i / 3), int(i % 3));
    }
    filterColumn->addLayout(grid);
    add(filterGroup);

    mirror_ = new SwitchToggle(QStringLiteral("Mirror camera"));
    mirror_->setFocusPolicy(Qt::NoFocus);
    connect(mirror_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.binding<bool>([](EditorProject& p) -> bool& { return p.camera.isMirrored; }, QStringLiteral("camera-mirror"))
            .set(on);
    });
    add(new Row(QStringLiteral("Mirror"), QStringLiteral("Flips the camera like a mirror."), mirror_));
    // Comes last, because with shapes_ set sync() goes on to use the size row and the mirror
    // switch too.
    follow();
}

// Programmatic changes here do not emit clicked, so filling the buttons does not start another
// edit.
void CameraPane::sync() {
    const CameraBubble& camera = model_.project().camera;
    show_->setChecked(camera.isVisible);
    if (!shapes_) return;
    // The distance from the start of the list is the segment's index, as the titles were added in
    // this order.
    const auto shape = std::find(CameraBubble::allShapes.begin(), CameraBubble::allShapes.end(), camera.shape);
    shapes_->setSelection(int(shape - CameraBubble::allShapes.begin()));
    size_->show(camera.size, InspectorTexts::wholePixels(camera.size));
    for (qsizetype i = 0; i < corners_.size(); ++i)
        corners_[i]->setChecked(CameraBubble::allCorners[std::size_t(i)] == camera.corner);
    for (qsizetype i = 0; i < filters_.size(); ++i) filters_[i]->setOn(kAllCameraFilters[std::size_t(i)] == camera.filter);
    mirror_->setChecked(camera.isMirrored);
}

}  // namespace pelmar
