#pragma once

#include "video-editor/InspectorPanes.h"
#include "video-editor/core/EditorState.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QScrollArea;
class QVariantAnimation;

namespace pelmar {

class VideoEditorModel;

// One tab of the inspector's grid: its symbol over its title, lit when its
// pane is shown.
class InspectorTabButton final : public QAbstractButton {
    Q_OBJECT
public:
    InspectorTabButton(InspectorTab tab, QWidget* parent = nullptr);
    InspectorTab tab() const { return tab_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override { return {90, 46}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InspectorTab tab_;
    bool selected_ = false;
};

// The editor's right-hand column: six tabs in a grid of three, and under
// them, in a frameless scroll area, the pane of the model's tab. A tab
// change cross-fades the old pane into the new one (0.2 s, ease-out). It
// hands the model's endEdit to every slider row, so each drag is one undo
// step. Takes no keyboard focus; only a mark's text field does.
class VideoInspector final : public QWidget {
    Q_OBJECT
public:
    explicit VideoInspector(VideoEditorModel& model, MusicChooser chooser = chooseMusicFile,
                            QWidget* parent = nullptr);

    static constexpr int fadeMs = 200;

    const QList<InspectorTabButton*>& tabButtons() const { return tabs_; }
    QWidget* pane() const { return pane_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // How far the running cross-fade is (0 to 1); 1 when none runs.
    qreal fadeProgress() const;
    bool isFading() const;

private:
    void showTab();

    VideoEditorModel& model_;
    MusicChooser chooser_;
    QList<InspectorTabButton*> tabs_;
    QScrollArea* scroll_;
    QPointer<QWidget> pane_;
    std::optional<InspectorTab> shown_;
    QVariantAnimation* fade_;
    QWidget* leaving_;  // the old pane's picture while it fades out
    QPixmap leavingPicture_;
};

}  // namespace pelmar
