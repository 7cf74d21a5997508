#pragma once

#include "compress/PanelEngine.h"
#include "compress/core/PanelBatch.h"
#include "design/FloatingPanel.h"

#include <QList>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

namespace pelmar {

class ResultCard;

// The small glass panel at the bottom right that compresses or converts a
// batch of files, three at a time, and shows the outcome on its result card.
// Another chip undoes the run and runs the batch again; the panel leaves by
// itself once the pointer is away. Main thread.
class CompressionPanel final : public FloatingPanel {
    Q_OBJECT
public:
    using Mode = PanelBatch::Mode;
    using Finish = std::function<void(const std::vector<std::filesystem::path>&)>;
    // Where compressed files go: in place of their originals, which move to
    // the dated backups, or into scratch folders of their own under their
    // originals' names, the originals untouched (for copies the user made).
    enum class Results { replaceOriginals, keepCopies };

    // Opens a panel on the dropped files and folders and starts its first
    // run, or tells with a toast that nothing in the drop can be handled.
    // `onFinish` gets one file per job at the end of every run still current.
    static void run(const std::vector<std::filesystem::path>& urls, Mode mode, Finish onFinish = {},
                    Results results = Results::replaceOriginals);
    // The panels not yet gone, oldest first.
    static QList<CompressionPanel*> openPanels();

    static constexpr QSize panelSize{250, 160};
    static constexpr int maxInWork = 3;
    static constexpr int appearMs = 380;
    static constexpr int disappearMs = 220;
    static constexpr int idleCloseMs = 2500;
    static constexpr int pointerCheckMs = 500;
    // The resting frame: 16 pt inside the bottom-right corner of the work area.
    static QRect restingFrame(const QRect& workArea);
    // Where the appearing panel starts: 14 pt lower, 5 % smaller on each side.
    static QRectF appearStartFrame(const QRectF& target);
    // Where the leaving panel ends: 6 % smaller on each side, then 8 pt lower.
    static QRectF disappearEndFrame(const QRectF& from);

    ResultCard* card() const { return card_; }
    const std::vector<PanelBatch::Job>& jobs() const { return jobs_; }
    bool isRunning() const { return running_; }
    std::int64_t choice() const { return choice_; }
    // Files of the last run that have a result, in job order.
    std::vector<std::filesystem::path> outputs() const { return PanelBatch::outputs(jobs_); }

    // What the card's chips and buttons do.
    void choose(std::int64_t index);
    void closePanel();
    void reveal();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CompressionPanel(std::vector<std::filesystem::path> files, Mode mode, Results results);
    void place();
    void appear();
    void start();
    void launch(std::int64_t run);
    void progress(std::int64_t run, std::size_t job, double fraction);
    void arrived(std::int64_t run, std::size_t job, PanelEngine::Outcome outcome);
    void finish(std::size_t job, PanelEngine::Outcome outcome);
    void endRun(std::int64_t run);
    void render();
    void undoLastRun();
    void closeWhenIdle(int ms, std::int64_t run);
    void disappear();

    const Mode mode_;
    const Results results_;
    std::vector<PanelBatch::Job> jobs_;
    ResultCard* card_;
    MediaKind firstKind_;
    std::int64_t choice_;
    Finish onFinish_;
    std::int64_t runID_ = 0;
    bool running_ = false;
    std::stop_source stop_;
    std::size_t launched_ = 0;
    int inWork_ = 0;
    bool placed_ = false;
};

}  // namespace pelmar
