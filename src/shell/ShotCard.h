#pragma once

#include "design/FloatingCard.h"

#include <QImage>
#include <QList>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace pelmar {

class ActionTile;
class DragHandle;
class TrafficCloseButton;

// The card that shows a fresh capture in the middle of the screen with its
// pixel size and the actions Copy (C), Edit (E), Save (S) and Text (A), plus
// the hidden key L that keeps the file in the library. It stays until the
// user acts; closing it, except through the editor or compress-on-copy,
// hands the file to the automatic compression.
//
// An open card keeps only a preview scaled to its picture box and the file:
// Copy, Edit and Text read the whole picture from the file, off the main
// thread, when they run.
class ShotCard : public FloatingCard {
    Q_OBJECT
public:
    static constexpr int side = 340;

    ~ShotCard() override;

    // The dialogs a card opens, replaceable so tests can answer them.
    struct Prompts {
        // Asks where to save: the suggested name, the starting folder, and the
        // answer (nothing when cancelled). Not modal, belongs to no window.
        std::function<void(const QString& name, const std::filesystem::path& folder,
                           std::function<void(std::optional<std::filesystem::path>)> answer)>
            savePanel;
        // Shows an error: as a sheet on `card` when given, else application-modal.
        std::function<void(QWidget* card, const QString& text)> alert;
        std::function<void()> beep;
    };
    // Replaces the prompts; empty members fall back to the real dialogs.
    static void setPrompts(Prompts prompts);

    // Builds, places and shows a new card, in front and taking the keys.
    // `image` is the picture of `url`; the card keeps a preview of it only.
    static void show(const QImage& image, const std::filesystem::path& url);
    // The card's content laid out at 340 x 340, in no window, never shown.
    static std::unique_ptr<GlassView> snapshotView(const QImage& image,
                                                   const std::filesystem::path& url);
    // The cards on screen, in the order they were shown.
    static const QList<ShotCard*>& open();

    // The picture as the card shows it: fitted into the picture box at the
    // screens' pixel density (null while a large picture is still scaled).
    const QImage& preview() const { return preview_; }
    // The size of the whole picture, in pixels.
    QSize pixelSize() const { return pixelSize_; }
    const std::filesystem::path& url() const { return url_; }
    bool handedToEditor() const { return handedToEditor_; }
    // Copy, Edit or Text is reading the picture (or the text in it).
    bool isBusy() const { return pending_ != Pending::none; }
    bool isRecognizing() const { return pending_ == Pending::text; }

    // The badge text: "<width> × <height>" in pixels.
    static QString badgeText(QSize pixels);
    // Where the picture is drawn inside a box: fitted whole and centred.
    static QRectF fittedRect(QSize pixels, const QRectF& box);

    // Copies the card's file to `destination` without ever harming the
    // source: the destination itself is a no-op, anything else is written to
    // a hidden sibling and renamed over it. A non-PNG source is written as
    // PNG. Gives the destination or the error's sentence. Blocks.
    static std::expected<std::filesystem::path, QString> saveCopy(
        const std::filesystem::path& source, const std::filesystem::path& destination);
    // Save writes PNG only: a name with another extension (or none) gets
    // ".png" appended.
    static std::filesystem::path pngDestination(const std::filesystem::path& chosen);

    // Named parts, for layout checks.
    QWidget* plate() const { return plate_; }
    DragHandle* dragHandle() const { return handle_; }
    QWidget* pictureBox() const { return box_; }
    QWidget* badge() const { return badge_; }
    const QList<ActionTile*>& tiles() const { return tiles_; }
    TrafficCloseButton* closeButton() const { return close_; }

public slots:
    void copyImage();
    void edit();
    void saveAs();
    void recognizeText();
    void saveToLibrary();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Hands the file to the automatic compression unless the editor has it.
    void closing() override;

private:
    enum class Pending { none, copy, edit, text };

    // The preview has `previewScale` pixels per point; a large picture gets it
    // on a worker unless `previewAtOnce`.
    ShotCard(const QImage& image, const std::filesystem::path& url, qreal previewScale, bool previewAtOnce);
    void build();
    void place();
    void setPreview(QImage preview);
    // Runs `work` on a worker for the action `what`, then `done` with its
    // result here, unless the card closed meanwhile.
    template <class Work, class Done>
    void runAction(Pending what, Work work, Done done);
    static QWidget* makeBadge(const QString& text, QWidget* parent);

    QImage preview_;
    QSize pixelSize_;
    std::filesystem::path url_;
    bool handedToEditor_ = false;
    Pending pending_ = Pending::none;

    QWidget* plate_ = nullptr;
    DragHandle* handle_ = nullptr;
    QWidget* box_ = nullptr;
    QWidget* badge_ = nullptr;
    QList<ActionTile*> tiles_;
    TrafficCloseButton* close_ = nullptr;
};

}  // namespace pelmar
