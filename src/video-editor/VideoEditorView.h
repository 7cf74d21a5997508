#pragma once

#include <QWidget>

namespace pelmar {

class PlayerSurfaceView;
class VideoEditorModel;

// The content of an editor window.
class VideoEditorView final : public QWidget {
    Q_OBJECT
public:
    VideoEditorView(VideoEditorModel& model, PlayerSurfaceView* surface, QWidget* parent = nullptr);

    // The window's background, sRGB (15, 15, 15).
    static QColor background();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VideoEditorModel& model_;
};

}  // namespace pelmar
