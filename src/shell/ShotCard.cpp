/*
 * Shows a capture as a floating card with a preview, and carries out the actions on its file.
 * show() creates a card, lists it among the open ones and places it; the constructor builds the
 * children before any preview is set. Copy, Edit and Text run through runAction(), which does the
 * file work in the background and returns to the card, while saveAs() closes the card first and
 * lets the application receive the result. closing() starts the automatic compression unless
 * handedToEditor_ is set, so an action that passes the file on sets that flag before it closes the
 * card.
 */
#include "shell/ShotCard.h"

#include "design/CardPlacement.h"
#include "design/DragHandle.h"
#include "design/Painting.h"
#include "design/SaveDialog.h"
#include "design/core/Palette.h"
#include "design/Toast.h"
#include "design/TrafficCloseButton.h"
#include "design/core/Typeface.h"
#include "platform/Memory.h"
#include "platform/core/Defaults.h"
#include "platform/core/Folders.h"
#include "shell/core/AutoCompress.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/core/FileWork.h"
#include "shell/CapturePasteboard.h"
#include "shell/EditorBridge.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrent>
#include <cmath>
#include <system_error>

namespace pelmar {

namespace {

constexpr double toastSeconds = 2.8;

QString displayName(const std::filesystem::path& file) {
    return QString::fromStdString(file.filename().string());
}

QString qpath(const std::filesystem::path& file) { return QString::fromStdString(file.string()); }

// The dark slab under the card's content.
class Plate final : public QWidget {
public:
    explicit Plate(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("plate"));
        // The plate is decoration: mouse events pass through it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen one unit wide is centred on its path, so half a unit of inset keeps the whole
        // outline inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(Palette::hairlineStrong(), 1));
        painter.setBrush(QColor(20, 20, 20));
        painter.drawRoundedRect(r, 17.5, 17.5);
    }
};

// The picture, fitted whole into a rounded box. It draws the card's preview,
// scaled again only when the screen's density asks for other pixels.
class PictureBox final : public QWidget {
public:
    // `pixels` is the size of the full picture, not of the preview, so the fitted rectangle keeps
    // the true proportions whatever size the preview has.
    PictureBox(QSize pixels, QWidget* parent) : QWidget(parent), pixels_(pixels) {
        setObjectName(QStringLiteral("pictureBox"));
    }

    void setPicture(const QImage& preview) {
        preview_ = preview;
        // The cached scaling belongs to the previous preview. It must go, because paintEvent()
        // compares sizes and would take an old picture of equal size for the new one.
        scaled_ = QImage();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(clip, Palette::surface200());
        if (!preview_.isNull()) {
            const QRectF target = ShotCard::fittedRect(pixels_, QRectF(rect()));
            // The device really painted on: a snapshot may be finer than the screen.
            const qreal dpr = painter.paintEngine()->paintDevice()->devicePixelRatioF();
            // Device pixels needed for the target: 320 x 200 points at a density of 2 make 640 x
            // 400. A very thin picture could round to zero, hence the minimum of one pixel a side.
            const QSize pixels = (target.size() * dpr).toSize().expandedTo(QSize(1, 1));
            const QImage* drawn = &preview_;
            // A preview made for this density already has the right size and is drawn without
            // another scaling.
            if (preview_.size() != pixels) {
                if (scaled_.size() != pixels)  // scale once per size, not on every paint
                    scaled_ = preview_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                drawn = &scaled_;
            }
            painter.save();
            painter.setClipPath(clip);
            painter.drawImage(target, *drawn);
            painter.restore();
        }
        // Drawn after the picture, so the outline lies over the picture's edges.
        painter.setPen(QPen(Palette::hairlineStrong(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
    }

private:
    QSize pixels_;
    QImage preview_;
    QImage scaled_;
};

// The pixel-size badge: a label on a dark rounded chip that hugs its text.
class SizeBadge final : public QWidget {
public:
    SizeBadge(const QString& text, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("badge"));
        auto* label = new QLabel(text, this);
        label->setFont(Typeface::sans(11, QFont::DemiBold));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, Palette::ink());
        label->setPalette(colours);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 3, 8, 3);
        layout->addWidget(label);
        // No layout manages the badge inside its parent, so it takes its size from its text here,
        // once the label is in place.
        resize(sizeHint());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ground = Palette::ground();
        ground.setAlphaF(0.8);
        Painting::fillRounded(painter, QRectF(rect()), 6, ground);
    }
};

const CardAction<ShotCard> tileSpecs[] = {
    {"doc.on.doc", "Copy", "C", &ShotCard::copyImage},
    {"pencil.line", "Edit", "E", &ShotCard::edit},
    {"arrow.down.to.line", "Save", "S", &ShotCard::saveAs},
    {"text.viewfinder", "Text", "A", &ShotCard::recognizeText},
};

// Holds plain pointers and owns nothing: closing() and the destructor take a card out, so no entry
// outlives its card.
QList<ShotCard*>& openCards() {
    static QList<ShotCard*> cards;
    return cards;
}

// The replaceable dialogs and sound. Each function is looked up when needed, and an empty one
// falls back to the default below.
ShotCard::Prompts& customPrompts() {
    static ShotCard::Prompts prompts;
    return prompts;
}

// A save dialog that writes PNG only: a name typed with another extension
// gets ".png" before the dialog checks whether it would replace a file.
class PngSaveDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // The name has to change before the base accept(), which is what checks for an existing file.
    // Typing "shot" where "shot.png" exists then asks about the file that would really be
    // replaced.
    void accept() override {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const std::filesystem::path chosen(files.front().toStdString());
            const std::filesystem::path png = ShotCard::pngDestination(chosen);
            if (png != chosen)
                selectFile(qpath(png));
        }
        QFileDialog::accept();
    }
};

void defaultSavePanel(const QString& name, const std::filesystem::path& folder,
                      std::function<void(std::optional<std::filesystem::path>)> answer) {
    showSaveDialog(new PngSaveDialog(nullptr, QStringLiteral("Save"), qpath(folder)),
                   QStringLiteral("PNG image (*.png)"), QStringLiteral("png"), name, std::move(answer));
}

void defaultAlert(QWidget* card, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationDisplayName(), text,
                                QMessageBox::Ok, card);
    // Both branches rely on this to free the box once it is dismissed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // With a card the box blocks just that window and open() returns at once. Without one, exec()
    // holds the caller until the user answers.
    if (card) {
        box->setWindowModality(Qt::WindowModal);
        box->open();
    } else {
        box->setWindowModality(Qt::ApplicationModal);
        box->activateWindow();
        box->exec();
    }
}

void alert(QWidget* card, const QString& text) {
    if (customPrompts().alert)
        customPrompts().alert(card, text);
    else
        defaultAlert(card, text);
}

void beep() {
    if (customPrompts().beep)
        customPrompts().beep();
    else
        QApplication::beep();
}

void askWhereToSave(const QString& name, const std::filesystem::path& folder,
                    std::function<void(std::optional<std::filesystem::path>)> answer) {
    if (customPrompts().savePanel)
        customPrompts().savePanel(name, folder, std::move(answer));
    else
        defaultSavePanel(name, folder, std::move(answer));
}

// Save starts where the last Save went, a folder that still exists; the
// Pictures folder the first time.
const QString kSaveFolderKey = QStringLiteral("lastSaveFolder");

std::filesystem::path saveFolder() {
    const std::optional<QString> last = Defaults::shared().string(kSaveFolderKey);
    std::error_code ec;
    if (last && !last->isEmpty()) {
        const std::filesystem::path folder(last->toStdString());
        // A relative path would depend on the working directory, so it is passed over. The error
        // code keeps a folder that can't be read from throwing; it counts as missing.
        if (folder.is_absolute() && std::filesystem::is_directory(folder, ec)) return folder;
    }
    return Folders::home() / "Pictures";
}

bool isPngName(const std::filesystem::path& file) {
    return QString::fromStdString(file.extension().string()).compare(u".png", Qt::CaseInsensitive) == 0;
}

// Pictures up to this many pixels get their preview at once; larger ones on
// a worker, the box staying empty for that moment.
constexpr qint64 kQuickPreviewPixels = 12LL * 1000 * 1000;

// The picture fitted into the 320 x 200 pt box at `scale` pixels per point;
// a picture smaller than that is kept as it is.
QImage makePreview(const QImage& image, qreal scale) {
    // A null picture gives a null preview, which the box shows as its empty background.
    if (image.isNull())
        return {};
    // A 3200 x 2000 picture fits the box as 320 x 200 points, so at scale 2 the preview is 640 x
    // 400 pixels.
    const QSizeF fitted = ShotCard::fittedRect(image.size(), QRectF(0, 0, 320, 200)).size() * scale;
    const QSize pixels = fitted.toSize().expandedTo(QSize(1, 1));
    // fittedRect() also enlarges, so a small picture would be blown up here; returning it
    // unchanged saves memory and leaves any enlarging to the painting.
    if (pixels.width() >= image.width() && pixels.height() >= image.height())
        return image;
    // The proportions are already in `pixels`; keeping them a second time could shift a side by a
    // pixel through rounding.
    return image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

void ShotCard::setPrompts(Prompts prompts) { customPrompts() = std::move(prompts); }

const QList<ShotCard*>& ShotCard::open() { return openCards(); }

QString ShotCard::badgeText(QSize pixels) {
    return QStringLiteral("%1 \u00D7 %2").arg(pixels.width()).arg(pixels.height());
}

// The smaller of the two ratios makes the whole picture fit, centred in the box. In a 320 x 200
// box, 1000 x 1000 pixels give min(0.32, 0.2) = 0.2, so a 200 x 200 rectangle that starts 60 from
// the left. A smaller picture is enlarged. Sides below 1 count as 1, which avoids a division by
// zero.
QRectF ShotCard::fittedRect(QSize pixels, const QRectF& box) {
    const qreal w = std::max(1, pixels.width()), h = std::max(1, pixels.height());
    const qreal scale = std::min(box.width() / w, box.height() / h);
    const QSizeF size(w * scale, h * scale);
    return QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

// The card keeps the picture's size, its file and a preview, but not the full picture; the actions
// read the file again when they need it.
ShotCard::ShotCard(const QImage& image, const std::filesystem::path& url, qreal previewScale, bool previewAtOnce)
    : FloatingCard(QSize(side, side)), pixelSize_(image.size()), url_(url) {
    // Unlike other panels the card takes the keyboard: its actions have keys.
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(side, side);
    setWindowTitle(QStringLiteral("Capture"));
    build();
    // Widened to 64 bits before multiplying, so huge pictures don't overflow. 4000 x 3000 is
    // exactly the limit and still done at once; 5000 x 3000 goes to a worker.
    if (previewAtOnce || qint64(image.width()) * image.height() <= kQuickPreviewPixels) {
        setPreview(makePreview(image, previewScale));
        return;
    }
    // The worker's copy of the image shares its pixels and keeps them alive until the preview is
    // made. Passing `this` as context brings the result back to the card's thread and drops it if
    // the card has been destroyed.
    QtConcurrent::run([image, previewScale] { return makePreview(image, previewScale); })
        .then(this, [this](QImage preview) {
            setPreview(std::move(preview));
            Memory::trimSoon();
        });
}

// Valid only after build(), which creates box_ as a PictureBox; the cast depends on that type.
void ShotCard::setPreview(QImage preview) {
    preview_ = std::move(preview);
    static_cast<PictureBox*>(box_)->setPicture(preview_);
}

void ShotCard::build() {
    GlassView* content = glass();

    // Created first, so the siblings added after it are stacked above it.
    plate_ = new Plate(content);
    plate_->setGeometry(0, 0, side, side);

    handle_ = addDragHandle(side);
    handle_->setObjectName(QStringLiteral("dragHandle"));

    box_ = new PictureBox(pixelSize_, content);
    // QRect::bottom() is the last row inside the rectangle, so the next free row is one further. A
    // handle 30 high from 0 has bottom 29, the box starts at 30 and ends at 229, and the tiles
    // start at 240 after a gap of 10.
    box_->setGeometry(10, handle_->geometry().bottom() + 1, side - 20, 200);
    badge_ = makeBadge(badgeText(pixelSize_), box_);
    badge_->move(10, 10);

    tiles_ = addActionRow(this, side, box_->geometry().bottom() + 1 + 10, tileSpecs);

    close_ = addCloseButton();
    close_->setObjectName(QStringLiteral("closeLight"));
}

QWidget* ShotCard::makeBadge(const QString& text, QWidget* parent) { return new SizeBadge(text, parent); }

void ShotCard::place() {
    // Without an answer the card stays where the window system puts it.
    if (const auto origin = CardPlacement::centredUnderPointer(QSize(side, side)))
        move(*origin);
}

void ShotCard::show(const QImage& image, const std::filesystem::path& url) {
    // The preview at the finest density of the screens.
    auto* card = new ShotCard(image, url, qApp->devicePixelRatio(), false);
    // Listed before it is presented, so open() already includes the card when it appears.
    openCards().append(card);
    card->place();
    card->present(true);  // orders it front
    card->activateWindow();
    Memory::trimSoon();  // the caller lets go of the whole picture
}

std::unique_ptr<GlassView> ShotCard::snapshotView(const QImage& image,
                                                  const std::filesystem::path& url) {
    // Snapshots are rendered at twice the point size, and at once.
    ShotCard card(image, url, 2, true);
    // The content is taken out of the card and owned by the caller, so it outlives the local card.
    // That card is never shown or listed among the open ones.
    std::unique_ptr<GlassView> view(card.takeGlass());
    view->setGeometry(0, 0, side, side);
    return view;
}

ShotCard::~ShotCard() {
    // Normally closing() has done this already; removing twice does no harm, and this covers a
    // card destroyed without closing.
    openCards().removeAll(this);
    Memory::trimSoon();
}

void ShotCard::keyPressEvent(QKeyEvent* event) {
    // L has no tile of its own, so it is handled here; other keys go to the base card.
    if (event->key() == Qt::Key_L && isPlainKey(event)) {
        saveToLibrary();
        return;
    }
    FloatingCard::keyPressEvent(event);
}

void ShotCard::closing() {
    // An action that gave the file to the editor or to CompressOnCopy has set the flag, so the
    // file isn't processed here too.
    if (!handedToEditor_) AutoCompress::process(url_);
    openCards().removeAll(this);
}

// Runs `work` away from the main thread and hands its result to `done` on the card. `work` must
// not touch the card, so the callers capture a copy of url_; `done` may use the card freely.
template <class Work, class Done>
void ShotCard::runAction(Pending what, Work work, Done done) {
    using Result = std::invoke_result_t<Work&>;
    // Set before the work is queued, and cleared both on completion and on refusal, so the card
    // can't stay stuck in a pending state.
    pending_ = what;
    // The pool for the user's files: a slow one never holds up painting.
    const bool started =
        FileWork::runThen(this, std::move(work), [this, done = std::move(done)](Result result) {
            pending_ = Pending::none;
            // The card may have been closed while the work ran. Its result is then dropped, so
            // nothing reaches the clipboard or the editor after the user dismissed the card.
            if (!isClosed()) done(std::move(result));
            Memory::trimSoon();
        });
    if (!started)
        pending_ = Pending::none;  // too much file work queued: the key does nothing
}

void ShotCard::copyImage() {
    if (isClosed() || isBusy()) return;
    struct Copied {
        QByteArray png;
        std::filesystem::path target;
    };
    // Reading and archiving both happen in the worker, so the completion has just the clipboard
    // and the card to deal with.
    runAction(
        Pending::copy,
        [url = url_]() -> std::optional<Copied> {
            auto png = Capture::pngBytes(url);
            if (!png)
                return std::nullopt;
            // The clipboard names the library copy when archiving worked, and the original file
            // otherwise, so a failed archive doesn't prevent the copy.
            return Copied{*std::move(png), Capture::archive(url).value_or(url)};
        },
        [this](std::optional<Copied> copied) {
            if (!copied)
                return;  // nothing to copy: nothing visible happens, the card stays
            // The picture for image editors and the file for file managers.
            QApplication::clipboard()->setMimeData(
                Capture::filesMimeData({copied->target}, QStringLiteral("image/png"), copied->png),
                QClipboard::Clipboard);
            if (CompressOnCopy::isEnabled()) {
                // No editor is involved: the flag keeps closing() from compressing, since
                // CompressOnCopy takes over the file just below.
                handedToEditor_ = true;
                closeCard();
                // `copied` belongs to this callback, so it stays valid after the card has closed.
                CompressOnCopy::run(copied->target);
                return;
            }
            closeCard();
            Toast::show(QStringLiteral("Copied to clipboard"), QString(), QStringLiteral("doc.on.doc"),
                        toastSeconds);
        });
}

void ShotCard::edit() {
    if (isClosed() || isBusy()) return;
    runAction(
        Pending::edit, [url = url_] { return Capture::readPicture(url); },
        [this](std::expected<QImage, QString> image) {
            if (!image) {
                // The card stays open after a failure, so the user can try again or choose another
                // action.
                alert(this, image.error());
                return;
            }
            EditorBridge::shared().open(*image, url_);
            // Set after the editor has been given the picture and before the card closes, because
            // closing() reads it.
            handedToEditor_ = true;
            closeCard();
        });
}

std::filesystem::path ShotCard::pngDestination(const std::filesystem::path& chosen) {
    if (isPngName(chosen))
        return chosen;
    std::filesystem::path png = chosen;
    // Appended, not substituted, so nothing of the typed name is lost: "shot.jpg" becomes
    // "shot.jpg.png" and "v1.2" becomes "v1.2.png", while "A.PNG" stays as it is.
    png += ".png";
    return png;
}

// Writes `source` as a PNG to `destination` and returns that path, or a sentence fit to show the
// user. It uses no card, so it can run on a worker after the card has closed.
std::expected<std::filesystem::path, QString> ShotCard::saveCopy(const std::filesystem::path& source,
                                                                  const std::filesystem::path& destination) {
    const QString name = displayName(destination);
    auto failure = [&](const QString& reason) {
        // Both texts go into one arg() call, which fills the places in a single pass; a file name
        // containing "%2" is therefore left alone.
        return std::unexpected(QStringLiteral("“%1” couldn’t be saved. %2").arg(name, reason));
    };
    std::error_code ec;
    // Two different paths can lead to the same file, for instance through a link. Saving a capture
    // onto itself then succeeds without rewriting it.
    if (std::filesystem::exists(destination, ec) && std::filesystem::equivalent(source, destination, ec))
        return destination;  // already there
    if (std::filesystem::is_directory(destination, ec))
        return failure(QStringLiteral("A folder with that name already exists."));
    // The file itself when it is a PNG, else its picture as PNG.
    const auto png = Capture::pngBytes(source);
    if (!png)
        return failure(png.error());

    // QSaveFile writes a hidden sibling and renames it over the destination
    // only once everything is written, so a failure leaves both files intact.
    QSaveFile out(qpath(destination));
    if (!out.open(QIODevice::WriteOnly))
        return failure(out.errorString() + QLatin1Char('.'));
    if (out.write(*png) != png->size()) {
        // A short write drops the temporary file, so the destination keeps its earlier content.
        out.cancelWriting();
        return failure(out.errorString() + QLatin1Char('.'));
    }
    if (!out.commit())
        return failure(out.errorString() + QLatin1Char('.'));
    return destination;
}

void ShotCard::saveAs() {
    if (isClosed() || isBusy()) return;
    // The card closes before the dialog appears, so everything after this works from the local
    // copy of the path and not from the card.
    closeCard();
    const std::filesystem::path source = url_;
    askWhereToSave(displayName(source), saveFolder(),
                   [source](std::optional<std::filesystem::path> chosen) {
                       if (!chosen)
                           return;
                       // Applied again because a replaced save prompt may answer with any name; a
                       // name that already ends in ".png" passes unchanged.
                       const std::filesystem::path destination = pngDestination(*chosen);
                       // The card is gone: the application carries the result back.
                       const bool started = FileWork::runThen(
                           qApp, [source, destination] { return saveCopy(source, destination); },
                           [](const std::expected<std::filesystem::path, QString>& saved) {
                               Memory::trimSoon();
                               if (!saved) {
                                   // There is no card left to attach the message to, so it stands
                                   // alone.
                                   alert(nullptr, saved.error());
                                   return;
                               }
                               (void)Defaults::shared().set(kSaveFolderKey,
                                                            QString::fromStdString(saved->parent_path().string()));
                               Toast::show(QStringLiteral("Saved"), displayName(*saved),
                                           QStringLiteral("square.and.arrow.down"), toastSeconds);
                           });
                       // A refusal has to be reported here, unlike in runAction(): the card has
                       // closed, and the user would otherwise believe the file was saved.
                       if (!started)
                           alert(nullptr, QStringLiteral("“%1” couldn’t be saved. Too much file work is "
                                                         "waiting; try again in a moment.")
                                              .arg(displayName(destination)));
                   });
}

void ShotCard::recognizeText() {
    if (isClosed() || isBusy()) return;
    runAction(
        Pending::text,
        [url = url_]() -> std::expected<QString, QString> {
            const auto image = Capture::readPicture(url);
            if (!image)
                return std::unexpected(image.error());
            return Capture::recognizeText(*image);
        },
        [this](std::expected<QString, QString> text) {
            if (!text) {
                alert(this, text.error());
                return;
            }
            // No text in the picture is not an error: the clipboard keeps its content and the card
            // stays open.
            if (text->isEmpty())
                return;
            QApplication::clipboard()->setText(*text, QClipboard::Clipboard);
            closeCard();
            Toast::show(QStringLiteral("Text copied"), QString(), QStringLiteral("text.viewfinder"),
                        toastSeconds);
        });
}

void ShotCard::saveToLibrary() {
    if (isClosed()) return;
    // Archiving runs directly in this call, not through runAction(). If it fails, the card stays
    // open and the beep is the only sign.
    if (!Capture::archive(url_)) {
        beep();
        return;
    }
    closeCard();
    Toast::show(QStringLiteral("Kept in library"), QString(), QStringLiteral("tray.and.arrow.down"),
                toastSeconds);
}

}  // namespace pelmar
