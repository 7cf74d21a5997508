#pragma once

#include "annotate/BackdropBar.h"
#include "annotate/core/Backdrop.h"
#include "annotate/core/Mark.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QColorDialog;

namespace pelmar {

class CanvasView;
class EditorToolbar;
class SegmentedBar;
class SwatchButton;

// Every widget of type T below `root`, at any depth, depth first with each
// before its own children; `root` itself is not included.
template <class T>
QList<T*> demoDescendants(const QWidget* root) {
    return root->findChildren<T*>();
}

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
    // An editor in a staged state for the demo pictures, never shown: the
    // marks on its canvas, `tool` picked (the Select tool for nothing), the
    // backdrop preset named `backdrop` picked from the bar's swatches and
    // the padding set through the bar's slider (so its range limits it).
    // The editor's window, or nothing. It stays open until its window closes.
    static QWidget* demo(const QImage& image, const std::filesystem::path& url, std::optional<Mark::Kind> tool,
                         const QList<Mark>& marks, const std::optional<QString>& backdrop,
                         std::optional<double> padding);

    QWidget* window() const { return window_; }
    CanvasView* canvas() const { return canvas_; }
    EditorToolbar* toolbar() const { return toolbar_; }
    // The 64-point strip below the canvas.
    BackdropBar* backdropBar() const { return backdropBar_; }
    // The presets behind the backdrop swatches, in swatch order: None, then
    // Auto when the image gives one, then the other built-in presets.
    const QList<Backdrop::Preset>& presetOptions() const { return presetOptions_; }
    SwatchButton* customSwatch() const { return customSwatch_; }
    SegmentedBar* ratioBar() const { return ratioBar_; }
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
    // Chooses a mark tool, or the selection tool for nothing. Cancels crop
    // mode and commits a text being typed.
    void pickTool(std::optional<Mark::Kind> tool);
    // Enters crop mode, or applies the crop when already in it.
    void pickCrop();
    // The backdrop choices of the bar; none of them enters the undo history.
    void pickBackdrop(SwatchButton* swatch);
    // Opens the colour chooser on the custom colour (else the backdrop's
    // colour). The backdrop follows the chooser as it changes; OK keeps the
    // colour, Cancel and Escape put the backdrop back as it was.
    void pickCustomBackdrop();
    // The open colour chooser, if any.
    QColorDialog* colorChooser() const;
    void customColorChanged(const QColor& color);
    void setPadding(double padding);
    void setRadius(double radius);
    void pickRatio(int index);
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
    BackdropBar* buildBackdropBar();
    // The one active swatch among the bar's swatches.
    void activateSwatch(SwatchButton* active);
    void changeBackdrop(const std::function<void(Backdrop&)>& change);
    void refreshReadouts();
    // True once for the click that follows a button's key: the key already acted.
    bool keyClick(const QObject* button);
    // The colour under the pointer, or the ink when there is none.
    void showColor(std::optional<QColor> color);
    void windowWillClose();
    // Centres the window manager's frame in the work area, once it is known.
    void centreFrame();

    const QImage base_;
    const std::filesystem::path url_;
    QPointer<QWidget> window_;
    CanvasView* canvas_ = nullptr;
    EditorToolbar* toolbar_ = nullptr;
    BackdropBar* backdropBar_ = nullptr;
    QList<Backdrop::Preset> presetOptions_;
    SwatchButton* customSwatch_ = nullptr;
    SegmentedBar* ratioBar_ = nullptr;
    QPointer<QColorDialog> chooser_;
    std::optional<QRect> area_;  // the work area the window opened in
    bool placed_ = false;        // the framed window was centred: later moves are the user's
    bool claimed_ = false;  // holds a task-bar claim: opened, not staged
    const QObject* keyClicked_ = nullptr;  // the button whose key acted, until its click
};

}  // namespace pelmar
