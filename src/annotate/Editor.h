#pragma once

#include "annotate/core/Mark.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

class QWidget;

namespace pelmar {

class CanvasView;
class EditorToolbar;

// The screenshot editor: one ordinary window per opened image, with the
// toolbar above the canvas. It ends in Copy (the finished PNG on the
// clipboard) or Save (the PNG over the opened file, then shown in the file
// manager); both close the window, as does Ctrl+W. Closing never asks:
// unsaved marks go with the window. The editor is the window's controller:
// it wires the toolbar to the canvas and keeps the readouts current.
class Editor final : public QObject {
    Q_OBJECT
public:
    // Opens a new editor on `image`, the first picture decoded from `file`,
    // brings it to the front and focuses the canvas. The same file may be
    // open in several editors; they never know of each other.
    static void open(const QImage& image, const std::filesystem::path& file);
    // The editors whose windows are open, oldest first.
    static const QList<Editor*>& openEditors();
    // Makes the shell's EditorBridge open editors (once, at start-up).
    static void installBridge();

    QWidget* window() const { return window_; }
    CanvasView* canvas() const { return canvas_; }
    EditorToolbar* toolbar() const { return toolbar_; }
    // The image as opened; every output starts from it.
    const QImage& base() const { return base_; }
    const std::filesystem::path& url() const { return url_; }

    // The finished image: the base with the marks, cut to the crop, framed by
    // the backdrop, at the base's own resolution whatever the zoom.
    QImage flatten() const;

    // Writes the finished PNG over the opened file (whatever its extension),
    // shows it in the file manager and closes. A failed write leaves the
    // original as it was, shows an alert and keeps the window and its marks.
    void save();
    // Puts the finished PNG on the clipboard and closes; with compress-on-copy
    // on, also writes it to the scratch folder and hands it on.
    void copyFlattened();
    void undo();
    // Closes without output.
    void cancel();
    // Chooses a mark tool, or the selection tool for nothing.
    void pickTool(std::optional<Mark::Kind> tool);
    // A window command: "c", "s", "=", "+", "-" or "0".
    void command(const QString& key);

    // Writes `png` as a new file "<stem> edited.png" in `folder`, or
    // "<stem> edited-2.png", "-3" and so on when a name is taken. The path
    // written, or the errno of a failure.
    static std::expected<std::filesystem::path, int> writeCopyFile(const std::filesystem::path& folder,
                                                                    const std::string& stem, const QByteArray& png);

    ~Editor() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Editor(const QImage& image, std::filesystem::path file);
    void build();
    void refreshReadouts();
    // The colour under the pointer, or the ink when there is none.
    void showColor(std::optional<QColor> color);
    void windowWillClose();

    const QImage base_;
    const std::filesystem::path url_;
    QPointer<QWidget> window_;
    CanvasView* canvas_ = nullptr;
    EditorToolbar* toolbar_ = nullptr;
};

}  // namespace pelmar
