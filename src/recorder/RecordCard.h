#pragma once

#include "design/FloatingCard.h"
#include "design/LoopingVideo.h"
#include "recorder/core/RecordCardModel.h"
#include "recording-model/core/RecordingSession.h"
#include "render/core/MovieExport.h"

#include <QFuture>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QLabel;

namespace pelmar {

class ActionTile;
class DragHandle;
class Segmented;
class TrafficCloseButton;

// The card of a finished take, centred on the screen the user works on: the
// poster frame with the take's length, a silent looping preview while the
// pointer rests on it, the length and size, the movie format, and Copy (C),
// Edit (E), Save as (S) and Show in Folder (F). Copy and Save as write a
// movie of the take's edit in the chosen format; while one runs the info row
// shows its progress. Several cards may be open; each stays until the user
// acts or closes it. Main thread.
class RecordCard : public FloatingCard {
    Q_OBJECT
public:
    static constexpr int width = 340;
    static constexpr int height = 378;
    static constexpr int hoverDelayMs = 150;
    static constexpr int tickMs = 1000 / 15;
    // The poster is decoded to fit this box, in pixels.
    static constexpr QSize posterBox{1360, 800};

    ~RecordCard() override;

    // Writes the movie of a take: the card's renderer, or what a test
    // installs. Progress arrives on the main thread.
    using Render = std::function<QFuture<MovieExport::Result>(
        const EditorProject& project, const RecordingSession& session, const std::filesystem::path& destination,
        std::function<void(double)> progress, std::stop_token stop)>;
    // Replaces the renderer of every card; an empty function restores it.
    static void setRender(Render render);

    // The dialogs a card opens, replaceable so tests can answer them.
    struct Prompts {
        // Asks where to save: the suggested name, the starting folder, the
        // format, and the answer (nothing when cancelled). Not modal.
        std::function<void(const QString& name, const std::filesystem::path& folder, ExportSettings::Format format,
                           std::function<void(std::optional<std::filesystem::path>)> answer)>
            savePanel;
        // An error shown on the card.
        std::function<void(QWidget* card, const QString& text)> alert;
        std::function<void()> beep;
    };
    // Replaces the prompts; empty members fall back to the real dialogs.
    static void setPrompts(Prompts prompts);

    // Builds, places and shows a card for the take, in front and taking the keys.
    static RecordCard* show(const RecordingSession& session);
    // The cards on screen, in the order they were shown.
    static const QList<RecordCard*>& open();

    // Where Copy writes its movies; made when missing.
    static std::expected<std::filesystem::path, QString> copiesFolder();
    // At start-up: copies older than three days go.
    static void removeOldCopies();

    const RecordingSession& session() const { return session_; }
    RecordCardModel& model() { return model_; }
    bool isExporting() const { return exporting_; }
    const QImage& poster() const { return poster_; }
    bool posterLoaded() const { return posterLoaded_; }
    // The preview: present once the poster was read.
    LoopingVideo* video() const { return video_; }
    bool isPreviewing() const;
    bool isHoverPending() const { return hoverTimer_.isActive(); }

    // The card's own pieces, for tests.
    QWidget* previewFrame() const { return frame_; }
    QWidget* scrub() const { return scrub_; }
    QString badgeText() const;
    QWidget* playIcon() const { return playIcon_; }
    QWidget* infoRow() const { return info_; }
    Segmented* formatControl() const { return formatControl_; }
    const QList<ActionTile*>& tiles() const { return tiles_; }
    TrafficCloseButton* closeButton() const { return close_; }

    // The pointer entered (true) or left (false) the preview.
    void hover(bool hovering);
    // Moves the scrub and the badge to the preview's time, in seconds.
    void tick(double seconds);

public slots:
    void copyVideo();
    void edit();
    void saveAs();
    void reveal();

signals:
    void posterReady();
    // An export ended: written, failed or cancelled.
    void exportEnded();

protected:
    // Cancels an export and stops the timers and the preview.
    void closing() override;

private:
    explicit RecordCard(const RecordingSession& session);
    void build();
    void place();
    void loadPoster();
    void startPreview();
    bool packageHasScreen() const;
    void exportTo(const std::filesystem::path& url, const QString& label,
                  std::function<void(const std::filesystem::path&)> done);

    RecordingSession session_;
    RecordCardModel model_;
    std::unique_ptr<VideoRenderer> renderer_;
    QImage poster_;
    bool posterLoaded_ = false;
    bool exporting_ = false;
    std::stop_source exportStop_;
    QTimer hoverTimer_;
    QTimer tickTimer_;

    QWidget* plate_ = nullptr;
    DragHandle* handle_ = nullptr;
    QWidget* frame_ = nullptr;
    QPointer<LoopingVideo> video_;
    QWidget* scrub_ = nullptr;
    QWidget* badge_ = nullptr;
    QWidget* playIcon_ = nullptr;
    QWidget* info_ = nullptr;
    Segmented* formatControl_ = nullptr;
    QList<ActionTile*> tiles_;
    TrafficCloseButton* close_ = nullptr;
};

}  // namespace pelmar
