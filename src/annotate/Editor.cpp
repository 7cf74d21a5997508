/*
 * Runs one screenshot editor per window: it builds the toolbar, canvas and backdrop bar, and turns
 * clicks, keys and canvas callbacks into canvas changes and fresh readouts. The canvas model holds
 * the marks, the crop and the backdrop; flatten combines them with the unchanged base image, and
 * both save and copyFlattened encode its result. The canvas must exist before the bars are built,
 * and the bars before the window is sized. Closing the window drives the teardown: its close event
 * calls windowWillClose, which takes the editor off the open list, gives back its dock claim and
 * schedules its deletion.
 */
#include "annotate/Editor.h"

#include "annotate/BackdropBar.h"
#include "annotate/CanvasView.h"
#include "annotate/EditorLayout.h"
#include "annotate/EditorToolbar.h"
#include "annotate/InkSwatches.h"
#include "annotate/SegmentedBar.h"
#include "annotate/SwatchButton.h"
#include "annotate/ThicknessPicker.h"
#include "annotate/ThinSliderCell.h"
#include "annotate/core/EditorRules.h"
#include "annotate/core/MarkRenderer.h"
#include "compress/core/Scratch.h"
#include "design/IconButton.h"
#include "design/TooltipTrigger.h"
#include "design/core/Palette.h"
#include "platform/Screens.h"
#include "platform/Workspace.h"
#include "shell/DockPresence.h"
#include "shell/EditorBridge.h"
#include "shell/core/AutoCompress.h"
#include "shell/core/CaptureLibraryDetail.h"
#include "shell/core/PngEncoder.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QCursor>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QSaveFile>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <cmath>
#include <functional>
#include <utility>

namespace pelmar {

namespace {

// The list does not own its editors: open and demo append to it, and windowWillClose removes the
// entry before the editor is deleted.
QList<Editor*>& openList() {
    static QList<Editor*> list;
    return list;
}

// The editor's window: an ordinary decorated window that turns Ctrl
// shortcuts into editor commands. Escape does nothing, since closing keeps
// nothing of the marks.
class EditorWindow final : public QWidget {
public:
    std::function<void(const QString&)> onCommand;
    std::function<void()> onClose;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Ctrl+W alone closes, as in other windows.
        if (event->key() == Qt::Key_W && event->modifiers() == Qt::ControlModifier) {
            close();
            return;
        }
        // A text being typed keeps its keys (text inputs take input methods).
        if (focusWidget() && focusWidget()->testAttribute(Qt::WA_InputMethodEnabled))
            return QWidget::keyPressEvent(event);
        // A key that is no command goes on to the default handling instead of being swallowed.
        const std::optional<QString> key = EditorRules::commandKey(*event);
        if (!key) return QWidget::keyPressEvent(event);
        if (onCommand) onCommand(*key);
    }
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        // A refused close leaves the callback in place. An accepted one empties onClose before
        // running it, so a second close event cannot report the closing twice.
        if (event->isAccepted() && onClose) std::exchange(onClose, nullptr)();
    }
};

// The work area of the screen under the pointer, if there is a screen.
std::optional<QRect> workArea() {
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    if (screens.empty()) return std::nullopt;
    const QPoint pointer = QCursor::pos();
    for (const ScreenInfo& screen : screens)
        if (screen.geometry.contains(pointer)) return screen.availableGeometry;
    // Reached when the pointer lies on none of the listed screens; the first one stands in.
    return screens.front().availableGeometry;
}

// Replaces `file` with `bytes` all at once: a failed write leaves the old
// file whole. The old file's permissions carry over.
std::expected<void, QString> replaceFile(const std::filesystem::path& file, const QByteArray& bytes) {
    const QString name = QString::fromStdString(file.string());
    const QFileDevice::Permissions permissions = QFile::permissions(name);
    // QSaveFile writes to a temporary file beside the target and puts it in place on commit, so
    // the early returns below leave the old content alone.
    QSaveFile out(name);
    if (!out.open(QIODevice::WriteOnly)) return std::unexpected(out.errorString());
    // A file that does not exist yields no permission bits, and the new file then keeps its
    // defaults.
    if (permissions) out.setPermissions(permissions);
    if (out.write(bytes) != bytes.size()) {
        // Read before cancelWriting, which sets an error text of its own and would hide the real
        // cause.
        const QString error = out.errorString();
        out.cancelWriting();
        return std::unexpected(error);
    }
    if (!out.commit()) return std::unexpected(out.errorString());
    return {};
}

// Adapts the shell's interface to Editor::open, so the shell can open editors without knowing the
// class.
class EditorOpener final : public EditorBridge {
public:
    void open(const QImage& image, const std::filesystem::path& file) override { Editor::open(image, file); }
};

}  // namespace

// The editor has no parent and no owner; it deletes itself through windowWillClose. claimed_
// records the claim made here, so that closing releases it once, while a staged editor from demo
// has nothing to release.
void Editor::open(const QImage& image, const std::filesystem::path& file) {
    auto* editor = new Editor(image, file);
    openList().append(editor);
    DockPresence::claim();
    editor->claimed_ = true;
    DockPresence::present(editor->window_);
    editor->canvas_->setFocus(Qt::OtherFocusReason);
}

const QList<Editor*>& Editor::openEditors() { return openList(); }

void Editor::installBridge() {
    // The static object lives until the program ends, so the pointer handed to the bridge stays
    // valid.
    static EditorOpener opener;
    EditorBridge::install(&opener);
}

Editor::Editor(const QImage& image, std::filesystem::path file) : base_(image), url_(std::move(file)) {
    auto* window = new EditorWindow;
    window_ = window;
    window->setWindowTitle(QString::fromStdString(url_.filename().string()));
    // The window deletes itself after closing. window_ is a guarded pointer and turns null then,
    // which is why later uses test it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Palette::surface100());
    window->setPalette(palette);
    window->setAutoFillBackground(true);

    canvas_ = new CanvasView(base_);
    // Set before build, whose closing showColor reads the canvas colour for the toolbar's readout.
    canvas_->setColor(InkSwatches::inks().front().color);
    build();

    area_ = workArea();
    const QSizeF size =
        EditorRules::contentSize(base_.size(), area_ ? std::optional(QSizeF(area_->size())) : std::nullopt);
    // The bars fit this size; the window may not grow past the work area,
    // whatever the bars would rather have.
    QSize least = window->minimumSizeHint();
    // Takes the smaller value in each direction: a minimum of 1100 x 500 in a work area of 1024 x
    // 740 becomes 1024 x 500.
    if (area_) least = least.boundedTo(area_->size());
    window->setMinimumSize(least);
    window->resize(int(std::lround(size.width())), int(std::lround(size.height())));
    if (area_) {
        // Centred as it is until the window manager frames it (centreFrame).
        QRect frame(QPoint(), window->size());
        frame.moveCenter(area_->center());
        window->move(frame.topLeft());
        // However late the window manager frames it: a user can move the
        // window only once it is framed, and centreFrame runs once then.
        window->installEventFilter(this);
    }

    // The window and the editor are deleted separately, so both callbacks go through a guarded
    // pointer rather than a plain this.
    window->onCommand = [self = QPointer<Editor>(this)](const QString& key) {
        if (self) self->command(key);
    };
    window->onClose = [self = QPointer<Editor>(this)] {
        if (self) self->windowWillClose();
    };
}

Editor::~Editor() {
    // Does nothing when the window has already deleted itself. Otherwise the deletion waits for
    // the event loop, so a window still handling an event can finish it.
    if (window_) window_->deleteLater();
}

QWidget* Editor::demo(const QImage& image, const std::filesystem::path& url, std::optional<Mark::Kind> tool,
                      const QList<Mark>& marks, const std::optional<QString>& backdrop,
                      std::optional<double> padding) {
    // Staged editors join the open list but make no dock claim and are not shown.
    auto* editor = new Editor(image, url);
    openList().append(editor);
    QWidget* window = editor->window_;
    if (!window) return nullptr;
    editor->canvas_->setMarks(marks);
    // Through the controls, as a user would.
    editor->toolbar_->toolButton(tool)->click();
    if (backdrop) {
        for (SwatchButton* swatch : demoDescendants<SwatchButton>(window)) {
            // The tag must be a valid index into presetOptions_ before it is used below. The
            // custom swatch is skipped because it has no entry there.
            if (swatch == editor->customSwatch_ || swatch->tag() < 0 || swatch->tag() >= editor->presetOptions_.size())
                continue;
            if (editor->presetOptions_[swatch->tag()].name == *backdrop) {
                swatch->click();
                break;
            }
        }
    }
    if (padding) {
        for (QSlider* slider : demoDescendants<QSlider>(window)) {
            if (slider->accessibleName() != u"Padding") continue;
            ThinSliderCell::setValue(slider, *padding);
            // A slider that already has the value sends no change signal, so the padding is also
            // set directly. Reading it back applies the slider's range: a request for 0.5 ends as
            // 0.22.
            editor->setPadding(ThinSliderCell::value(slider));
            break;
        }
    }
    return window;
}

void Editor::build() {
    toolbar_ = new EditorToolbar;
    // Reads the canvas model and the base image, and fills presetOptions_, customSwatch_ and
    // ratioBar_ on the way.
    backdropBar_ = buildBackdropBar();
    // The widgets were made without a parent; adding them to this layout makes them children of
    // the window, which then owns them. The stretch of 1 gives spare height to the canvas.
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar_);
    layout->addWidget(canvas_, 1);
    layout->addWidget(backdropBar_);

    connect(toolbar_->copyButton(), &IconButton::clicked, this, &Editor::copyFlattened);
    connect(toolbar_->saveButton(), &IconButton::clicked, this, &Editor::save);
    connect(toolbar_->undoButton(), &IconButton::clicked, this, &Editor::undo);
    // Button 0 is the selection tool, so there is one button more than there are mark kinds, and
    // button i stands for kind i - 1. eventFilter uses the same mapping.
    for (std::size_t i = 0; i <= kAllMarkKinds.size(); ++i) {
        const std::optional<Mark::Kind> tool = i == 0 ? std::nullopt : std::optional(kAllMarkKinds[i - 1]);
        IconButton* button = toolbar_->toolButtons()[i];
        connect(button, &IconButton::clicked, this, [this, button, tool] {
            if (!keyClick(button)) pickTool(tool);
        });
        // A key clicks its button a moment later, once the press has shown;
        // the key acts at once (a drag begun right after it already draws
        // with the new tool) and that later click is let go.
        button->installEventFilter(this);
    }
    connect(toolbar_->cropButton(), &IconButton::clicked, this, [this] {
        if (!keyClick(toolbar_->cropButton())) pickCrop();
    });
    toolbar_->cropButton()->installEventFilter(this);
    connect(toolbar_, &EditorToolbar::widthPicked, this, [this](double width) { canvas_->setStrokeWidth(width); });
    connect(toolbar_, &EditorToolbar::inkPicked, this, [this](const QColor& ink) {
        // The colour goes to the canvas first, because showColor without a value reads it back
        // from there.
        canvas_->setColor(ink);
        showColor(std::nullopt);
    });

    const QPointer<Editor> self(this);
    canvas_->onHover = [self](std::optional<QColor> color) {
        if (self) self->showColor(color);
    };
    canvas_->onGeometryChange = [self] {
        if (self) self->refreshReadouts();
    };
    // Selecting a mark moves the thickness picker to that mark's width; clearing the selection
    // leaves the picker where it was.
    canvas_->onSelect = [self](std::optional<Mark> mark) {
        if (!self || !mark) return;
        self->toolbar_->thickness()->setSelected(ThicknessPicker::indexFor(mark->width));
    };
    // Keeps the toolbar in step when the canvas ends crop mode by itself: the Select button lights
    // up again and the size readout goes from the draft back to the crop.
    canvas_->onCropEnded = [self] {
        if (!self) return;
        self->toolbar_->cropButton()->setActive(false);
        self->toolbar_->toolButton(std::nullopt)->setActive(true);
        self->refreshReadouts();
    };
    // Fills the readouts once by hand, before a canvas callback has had reason to run.
    refreshReadouts();
    showColor(std::nullopt);
}

BackdropBar* Editor::buildBackdropBar() {
    // None, Auto when the image gives one, then the rest of the built-in presets.
    const QList<Backdrop::Preset>& presets = Backdrop::presets();
    // The list of built-in presets must not be empty, and its first entry must be None. With
    // presets None, A, B and an automatic one, the result is None, Auto, A, B.
    presetOptions_ = {presets.front()};
    if (const std::optional<Backdrop::Preset> automatic = Backdrop::extracted(base_)) presetOptions_.append(*automatic);
    presetOptions_.append(presets.mid(1));

    QList<QWidget*> swatches;
    for (int i = 0; i < presetOptions_.size(); ++i) {
        auto* swatch = new SwatchButton(presetOptions_[i], false);
        // The tag is the swatch's index into presetOptions_, not its place in the bar, so that
        // list must keep its order from here on.
        swatch->setTag(i);
        swatch->setActive(i == 0);
        connect(swatch, &SwatchButton::clicked, this, [this, swatch] { pickBackdrop(swatch); });
        swatches.append(swatch);
    }
    // The custom preset starts without colours, which pickCustomBackdrop takes to mean that no
    // custom colour has been chosen yet.
    customSwatch_ = new SwatchButton(Backdrop::Preset{QStringLiteral("Custom colour"), {}, 0}, true);
    connect(customSwatch_, &SwatchButton::clicked, this, &Editor::pickCustomBackdrop);
    // Third place, or the end if there are fewer than two swatches. The swatches behind it move
    // along by one, but their tags stay as they are.
    swatches.insert(std::min<qsizetype>(swatches.size(), 2), customSwatch_);

    QStringList ratios;
    for (Backdrop::Ratio ratio : kAllRatios) ratios.append(rawValue(ratio));
    ratioBar_ = new SegmentedBar(ratios, [self = QPointer<Editor>(this)](int index) {
        if (self) self->pickRatio(index);
    });
    TooltipTrigger::attach(ratioBar_,
                           QStringLiteral("Canvas aspect ratio. Always grows the background, never crops the shot."));

    const Backdrop& backdrop = canvas_->model().backdrop();
    QList<QSlider*> sliders;
    // Makes a captioned slider that calls the given setter on a change. The signal is connected
    // after the starting value is in place, so building the bar does not write to the backdrop.
    const auto sliderGroup = [this, &sliders](const QString& name, double upper, double value,
                                              void (Editor::*set)(double)) {
        QSlider* slider = ThinSliderCell::slider(0, upper, value);
        // demo finds the padding slider by this name, so the two texts must match.
        slider->setAccessibleName(name);
        slider->setFixedWidth(110);
        sliders.append(slider);
        connect(slider, &QSlider::valueChanged, this,
                [this, slider, set] { (this->*set)(ThinSliderCell::value(slider)); });
        auto* group = new QWidget;
        auto* row = new QHBoxLayout(group);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        row->addWidget(EditorLayout::caption(name), 0, Qt::AlignVCenter);
        row->addWidget(slider, 0, Qt::AlignVCenter);
        return group;
    };

    QWidget* padding = sliderGroup(QStringLiteral("Padding"), 0.22, backdrop.padding, &Editor::setPadding);
    QWidget* corners = sliderGroup(QStringLiteral("Corners"), 0.06, backdrop.cornerRadius, &Editor::setRadius);
    return new BackdropBar({EditorLayout::caption(QStringLiteral("Backdrop")), EditorLayout::scrollingStrip(swatches),
                            padding, corners, sliders, ratioBar_});
}

// Edits a copy of the whole backdrop and hands it back in one piece, so a change to one field
// keeps the others and the canvas is told once.
void Editor::changeBackdrop(const std::function<void(Backdrop&)>& change) {
    Backdrop backdrop = canvas_->model().backdrop();
    change(backdrop);
    canvas_->setBackdrop(backdrop);
}

void Editor::activateSwatch(SwatchButton* active) {
    // Visits every swatch in the bar, the custom one included, so turning one on turns the former
    // one off.
    for (SwatchButton* swatch : demoDescendants<SwatchButton>(backdropBar_)) swatch->setActive(swatch == active);
    // The chosen one shows whole, also when picked by a key or a half-hidden click.
    backdropBar_->swatches()->reveal(active);
    refreshReadouts();
}

void Editor::pickBackdrop(SwatchButton* swatch) {
    const int tag = swatch->tag();
    if (tag < 0 || tag >= presetOptions_.size()) return;
    changeBackdrop([&](Backdrop& b) { b.preset = presetOptions_[tag]; });
    activateSwatch(swatch);
}

void Editor::pickCustomBackdrop() {
    // One chooser per editor: a second click brings the open one forward. chooser_ turns null when
    // the dialog is deleted, and the next click makes a new one.
    if (chooser_) {
        chooser_->raise();
        chooser_->activateWindow();
        return;
    }
    // What Cancel puts back.
    const std::optional<Backdrop::Preset> preset = canvas_->model().backdrop().preset;
    const Backdrop::Preset custom = customSwatch_->preset();
    SwatchButton* active = nullptr;
    // Remembers which swatch was lit, since the first preview colour moves the highlight to the
    // custom one.
    for (SwatchButton* swatch : demoDescendants<SwatchButton>(backdropBar_))
        if (swatch->isActive()) active = swatch;

    // From the custom colour, else the colour the backdrop shows now.
    QColor start = Palette::green();
    if (!custom.colors.isEmpty())
        start = custom.colors.front();
    else if (preset && !preset->colors.isEmpty())
        start = preset->colors.front();
    auto* chooser = new QColorDialog(start, window_);
    chooser->setOptions(QColorDialog::DontUseNativeDialog);  // the live preview needs our own; no alpha
    chooser->setWindowTitle(QStringLiteral("Custom colour"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowModality(Qt::WindowModal);
    chooser_ = chooser;
    connect(chooser, &QColorDialog::currentColorChanged, this, &Editor::customColorChanged);
    // The earlier preset, custom colour and swatch are captured by value, because the live preview
    // overwrites them in the editor while the dialog is open.
    connect(chooser, &QDialog::finished, this, [this, chooser, preset, custom, active](int result) {
        if (result == QDialog::Accepted) {
            // Needed when OK is pressed without a change: no preview signal has come then, and
            // this call is what applies the starting colour.
            customColorChanged(chooser->selectedColor());
            return;
        }
        customSwatch_->setPreset(custom);
        changeBackdrop([&](Backdrop& b) { b.preset = preset; });
        activateSwatch(active);
    });
    // Returns at once; the outcome arrives later through finished.
    chooser->open();
}

QColorDialog* Editor::colorChooser() const { return chooser_; }

void Editor::customColorChanged(const QColor& color) {
    if (!customSwatch_) return;
    // The colour is stored as RGB, whatever colour model the dialog delivered it in.
    const Backdrop::Preset custom{QStringLiteral("Custom colour"), {color.toRgb()}, 0};
    customSwatch_->setPreset(custom);
    changeBackdrop([&](Backdrop& b) { b.preset = custom; });
    activateSwatch(customSwatch_);
}

void Editor::setPadding(double padding) {
    changeBackdrop([&](Backdrop& b) { b.padding = padding; });
}

void Editor::setRadius(double radius) {
    changeBackdrop([&](Backdrop& b) { b.cornerRadius = radius; });
}

void Editor::pickRatio(int index) {
    // The index counts the segments, which buildBackdropBar made from kAllRatios in the same
    // order.
    if (index < 0 || index >= int(kAllRatios.size())) return;
    changeBackdrop([&](Backdrop& b) { b.ratio = kAllRatios[std::size_t(index)]; });
}

void Editor::centreFrame() {
    if (placed_ || !area_ || !window_) return;
    const QRect frame = window_->frameGeometry();
    // Without a frame both rectangles are equal. placed_ stays false, so a later Move or Show
    // event tries again.
    if (frame == window_->geometry()) return;  // not framed yet
    placed_ = true;
    // The frame centred in the work area; its top left inside it.
    QRect wanted(QPoint(), frame.size());
    wanted.moveCenter(area_->center());
    // right() is the last column inside, hence the + 1. The left edge wins when the frame is too
    // wide: in an area from 0 to 999, a frame of 1100 centres at -50, the inner limit gives -100
    // and the outer one brings it to 0.
    wanted.moveLeft(std::max(area_->left(), std::min(wanted.left(), area_->right() + 1 - wanted.width())));
    wanted.moveTop(std::max(area_->top(), std::min(wanted.top(), area_->bottom() + 1 - wanted.height())));
    if (wanted.topLeft() != frame.topLeft()) window_->move(wanted.topLeft());
}

bool Editor::eventFilter(QObject* watched, QEvent* event) {
    // The zero timer lets the current event finish before the frame is measured. Several calls may
    // queue up; those after the centring return at placed_.
    if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Show)) {
        // Once the window manager has framed the window, the frame is what
        // is centred in the work area.
        QTimer::singleShot(0, this, &Editor::centreFrame);
        return QObject::eventFilter(watched, event);
    }
    // A button's key arrives as a Shortcut event, and the filter sees it before the button does.
    if (event->type() != QEvent::Shortcut) return QObject::eventFilter(watched, event);
    if (watched == toolbar_->cropButton()) {
        // Marked before acting, so that the click the button sends later is recognised by
        // keyClick.
        keyClicked_ = toolbar_->cropButton();
        pickCrop();
    }
    const auto& tools = toolbar_->toolButtons();
    for (std::size_t i = 0; i < tools.size(); ++i) {
        if (watched != tools[i]) continue;
        keyClicked_ = tools[i];
        pickTool(i == 0 ? std::nullopt : std::optional(kAllMarkKinds[i - 1]));
    }
    // The event goes on to the button, which still shows its press and then sends the click that
    // keyClick drops.
    return QObject::eventFilter(watched, event);
}

// Clears the mark as it answers: after a tool's key, that button's next click returns true and is
// ignored, and the one after it returns false and picks the tool.
bool Editor::keyClick(const QObject* button) {
    if (keyClicked_ != button) return false;
    keyClicked_ = nullptr;
    return true;
}

void Editor::refreshReadouts() {
    const CanvasModel& model = canvas_->model();
    // While cropping, the size follows the frame being dragged instead of the crop last applied.
    const QRectF crop = model.isCropping() ? model.cropDraft() : model.cropRect();
    // The conversion to int cuts off fractions, so a crop 799.6 wide reads 799; the zoom below is
    // rounded, so 0.666 reads 67%.
    toolbar_->sizeLabel()->setText(QStringLiteral("%1 × %2").arg(int(crop.width())).arg(int(crop.height())));
    toolbar_->zoomLabel()->setText(QString::number(std::lround(canvas_->model().displayScale() * 100)) + u'%');
    toolbar_->fit();
}

void Editor::showColor(std::optional<QColor> color) {
    const QColor shown = color.value_or(canvas_->model().color());
    toolbar_->colorLabel()->setText(CanvasModel::hex(shown));
    toolbar_->setChipColor(shown);
}

void Editor::pickTool(std::optional<Mark::Kind> tool) {
    // Comes before the buttons are set: should ending the crop call onCropEnded, that lights the
    // Select button, and the loop below then lights the right one.
    canvas_->cancelCrop();
    canvas_->setTool(tool);
    canvas_->commitText();
    toolbar_->cropButton()->setActive(false);
    for (IconButton* button : toolbar_->toolButtons()) button->setActive(button == toolbar_->toolButton(tool));
}

void Editor::pickCrop() {
    if (canvas_->model().isCropping()) {
        // Leaves the buttons alone; resetting them is the job of onCropEnded.
        canvas_->applyCrop();
        return;
    }
    canvas_->setTool(std::nullopt);
    canvas_->beginCrop();
    for (IconButton* button : toolbar_->toolButtons()) button->setActive(false);
    toolbar_->cropButton()->setActive(true);
    canvas_->setFocus(Qt::OtherFocusReason);
}

void Editor::undo() { canvas_->undo(); }

void Editor::cancel() {
    if (window_) window_->close();
}

void Editor::command(const QString& key) {
    if (key == u"c") copyFlattened();
    else if (key == u"s") save();
    else if (key == u"=" || key == u"+") canvas_->zoomBy(1.25);
    else if (key == u"-") canvas_->zoomBy(0.8);
    else if (key == u"0") canvas_->resetZoom();
}

QImage Editor::flatten() const {
    const CanvasModel& model = canvas_->model();
    // Opaque screenshots stay opaque: no alpha channel to carry or scan.
    QImage bitmap(base_.size(), base_.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // An empty base or a failed allocation gives a null bitmap; the plain base is returned rather
    // than nothing.
    if (bitmap.isNull()) return base_;
    // A new QImage holds undefined pixels, which would show through the transparent parts of the
    // base.
    bitmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the bitmap is copied below.
        QPainter painter(&bitmap);
        if (!painter.isActive()) return base_;
        painter.drawImage(QPoint(), base_);
        MarkRenderer::render(model.marks(), painter, base_);
    }
    // Rounds outwards to whole pixels, then clips to the picture: a crop from x 10.4 to 20.2 takes
    // columns 10 to 20, so partly covered ones are kept.
    const QRect crop = model.cropRect().toAlignedRect() & bitmap.rect();
    QImage cut = crop.isEmpty() ? QImage() : bitmap.copy(crop);
    // An empty crop or a failed copy falls back to the whole picture.
    if (cut.isNull()) cut = bitmap;
    // The backdrop comes last, so it frames the cropped picture and is not cropped itself.
    return model.backdrop().render(cut);
}

void Editor::save() {
    const std::optional<QByteArray> png = encodePng(flatten());
    // A failed encoding leaves the file untouched and the window open.
    if (!png) return;
    const auto written = replaceFile(url_, *png);
    if (!written) {
        if (!window_) return;
        auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationDisplayName(),
                                    QStringLiteral("“%1” couldn’t be saved.").arg(window_->windowTitle()),
                                    QMessageBox::Ok, window_);
        box->setInformativeText(written.error());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        // Shows the alert without blocking; the return below skips the closing, so the marks
        // survive for another try.
        box->open();
        return;
    }
    Workspace::shared().reveal(url_);
    cancel();
}

void Editor::copyFlattened() {
    const std::optional<QByteArray> png = encodePng(flatten());
    if (!png) return;
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), *png);
    // The clipboard takes ownership of the data object, so it is not deleted here.
    QApplication::clipboard()->setMimeData(data);
    if (CompressOnCopy::isEnabled()) {
        // A failed scratch copy only means nothing is compressed.
        const std::optional<std::filesystem::path> folder = Capture::scratch();
        if (folder)
            if (const auto file = writeCopyFile(*folder, url_.stem().string(), *png)) CompressOnCopy::run(*file);
    }
    cancel();
}

std::expected<std::filesystem::path, int> Editor::writeCopyFile(const std::filesystem::path& folder,
                                                                 const std::string& stem, const QByteArray& png) {
    const std::string base = stem + " edited";
    // Returns 0 or an errno value. DontCloseHandle leaves the descriptor to its owner, and the
    // flush brings buffered write errors to light while they can still be reported.
    const auto fill = [&png](int fd) {
        QFile file;
        if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) return EIO;
        return file.write(png) == png.size() && file.flush() ? 0 : EIO;
    };
    // The next number for each name taken, a hundred names at a time.
    for (int first = 1; first < 100000; first += 100) {
        std::vector<std::string> names;
        for (int n = first; n < first + 100; ++n)
            names.push_back(base + (n == 1 ? "" : '-' + std::to_string(n)) + ".png");
        const auto index = Capture::detail::writeNew(folder, names, fill);
        if (index) return folder / names[*index];
        // EEXIST means this round's names are taken, so the next hundred are tried; another error
        // would not be cured by a new name and ends the search.
        if (index.error() != EEXIST) return std::unexpected(index.error());
    }
    return std::unexpected(EEXIST);
}

void Editor::windowWillClose() {
    openList().removeAll(this);
    // The exchange pairs one release with one claim, even if this ran twice.
    if (std::exchange(claimed_, false)) DockPresence::release();
    // This runs inside the window's close event, so the editor is deleted later, from the event
    // loop, and not under its own caller.
    deleteLater();
}

}  // namespace pelmar
