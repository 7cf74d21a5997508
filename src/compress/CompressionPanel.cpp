/*
 * Runs a batch of files through the engine and shows progress and outcome on the card of a
 * floating window. run() builds the panel and calls start(), which fills the work slots; a current
 * outcome goes through arrived() to finish(), frees its slot for the next job, and the last one
 * leads to endRun(). Engine callbacks reach the panel on the application's thread, through a
 * guarded pointer in case it is gone. Each start and each close raises runID_, and outcomes
 * carrying an older number are dropped.
 */
#include "compress/CompressionPanel.h"

#include "compress/PanelEngine.h"
#include "compress/ResultCard.h"
#include "compress/core/CompressionFailure.h"
#include "compress/core/Scratch.h"
#include "design/Toast.h"
#include "design/core/Motion.h"
#include "platform/PointerQuery.h"
#include "platform/Screens.h"
#include "platform/Workspace.h"
#include "platform/core/Folders.h"

#include <QCoreApplication>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>

namespace fs = std::filesystem;

namespace pelmar {

namespace {

// The list owns nothing: a panel enters in run() and leaves in disappear(), just before its
// deletion is scheduled.
QList<CompressionPanel*>& openList() {
    static QList<CompressionPanel*> panels;
    return panels;
}

// With an error code the removal does not throw when the file is locked away or already gone.
void removeQuietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

// No start value is set, so the animation begins from whatever the property holds when it starts;
// callers put the window in its first state beforehand. `parent` owns the animation.
QPropertyAnimation* animate(QObject* target, const char* property, const QVariant& end, int ms,
                            const QEasingCurve& curve, QObject* parent) {
    auto* animation = new QPropertyAnimation(target, property, parent);
    animation->setDuration(ms);
    animation->setEndValue(end);
    animation->setEasingCurve(curve);
    return animation;
}

}  // namespace

void CompressionPanel::run(const std::vector<fs::path>& urls, Mode mode, Finish onFinish, Results results) {
    std::vector<fs::path> files = PanelBatch::selection(urls, mode);
    if (files.empty()) {
        if (mode == Mode::compress)
            Toast::show(QStringLiteral("Nothing to compress"),
                        QStringLiteral("Drop images, GIFs, video, audio, PDFs, SVGs, zips, documents, Markdown or JSON"),
                        QStringLiteral("exclamationmark.circle"), 2.8);
        else
            Toast::show(QStringLiteral("Nothing to convert"), QStringLiteral("Drop images, video, audio or a folder of them"),
                        QStringLiteral("exclamationmark.circle"), 2.8);
        return;
    }
    // The panel has no owner here; it deletes itself through disappear().
    auto* panel = new CompressionPanel(std::move(files), mode, results);
    panel->onFinish_ = std::move(onFinish);
    openList().append(panel);
    panel->place();
    panel->appear();
    panel->start();
}

QList<CompressionPanel*> CompressionPanel::openPanels() { return openList(); }

QRect CompressionPanel::restingFrame(const QRect& workArea) {
    // On a work area of 1920 x 1080 at 0,0 this gives x = 1920 - 250 - 16 = 1654 and y = 1080 -
    // 160 - 16 = 904.
    return {workArea.x() + workArea.width() - panelSize.width() - 16,
            workArea.y() + workArea.height() - panelSize.height() - 16, panelSize.width(), panelSize.height()};
}

QRectF CompressionPanel::appearStartFrame(const QRectF& t) {
    // From a target at 1654,904 of 250 x 160: x = 1666.5, y = 904 + 14 + 8 = 926, size 225 x 144.
    return QRectF(t.x() + 0.05 * t.width(), t.y() + 14 + 0.05 * t.height(), 0.9 * t.width(), 0.9 * t.height());
}

QRectF CompressionPanel::disappearEndFrame(const QRectF& f) {
    return QRectF(f.x() + 0.06 * f.width(), f.y() + 8 + 0.06 * f.height(), 0.88 * f.width(), 0.88 * f.height());
}

// Needs at least one file, as the first job decides the kind; run() has turned empty selections
// away. firstKind_ reads jobs_ and choice_ reads firstKind_, so the declaration order of these
// members must stay.
CompressionPanel::CompressionPanel(std::vector<fs::path> files, Mode mode, Results results)
    : FloatingPanel(panelSize, 12, GlassMaterial::underWindowBackground),
      mode_(mode),
      results_(results),
      jobs_(PanelBatch::jobsFor(files)),
      card_(new ResultCard(glass())),
      firstKind_(PanelBatch::kindOrImage(jobs_.front().url)),
      choice_(PanelBatch::savedChoice(mode, firstKind_)) {
    setWindowTitle(QStringLiteral("Compression"));
    setObjectName(QStringLiteral("compressionPanel"));
    card_->setGeometry(glass()->rect());
    card_->setOptions(PanelBatch::options(mode_, firstKind_), choice_);
    // The card fills the glass as the panel grows and shrinks in its animations.
    glass()->installEventFilter(this);
    QPointer<CompressionPanel> self(this);
    card_->onChoose = [self](std::int64_t i) {
        if (self) self->choose(i);
    };
    card_->onClose = [self] {
        if (self) self->closePanel();
    };
    card_->onReveal = [self] {
        if (self) self->reveal();
    };
    card_->dragItems = [self] { return self ? self->outputs() : std::vector<fs::path>{}; };
    // The callback only queues the picture, so the card is touched on the application's thread
    // alone. Unlike in endRun(), a missing picture is passed on too, as the card has no earlier
    // one to keep.
    PanelEngine::shared().thumbnail(jobs_.front().url, [self](std::optional<QImage> image) {
        QMetaObject::invokeMethod(
            qApp,
            [self, image = std::move(image)] {
                if (self) self->card_->showPreview(image);
            },
            Qt::QueuedConnection);
    });
    card_->startAnimating();
    render();
}

bool CompressionPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == glass() && event->type() == QEvent::Resize) card_->setGeometry(glass()->rect());
    return FloatingPanel::eventFilter(watched, event);
}

void CompressionPanel::place() {
    const auto screens = Screens::shared().all();
    if (screens.empty()) return;  // no screen: the run goes on unseen
    setGeometry(restingFrame(screens.front().availableGeometry));
    placed_ = true;
}

void CompressionPanel::appear() {
    if (!placed_) return;
    // The target is read before the window moves to its start frame. Opacity and frame are set
    // before the window is shown, so it does not flash at full size, and they serve as the
    // animations' start values.
    const QRect target = geometry();
    setWindowOpacity(0);
    setGeometry(appearStartFrame(target).toRect());
    PanelWindow::orderFront(this);
    auto* group = new QParallelAnimationGroup(this);
    const QEasingCurve overshoot = Motion::bezier(0.2, 0.9, 0.25, 1.08);
    group->addAnimation(animate(this, "windowOpacity", 1.0, appearMs, overshoot, group));
    group->addAnimation(animate(this, "geometry", target, appearMs, overshoot, group));
    runAnimation(group);
}

// Also used for a repeat run, so it resets all per-run state; the jobs themselves must already
// have been cleared by undoLastRun().
void CompressionPanel::start() {
    const std::int64_t r = ++runID_;
    running_ = true;
    PanelBatch::saveChoice(mode_, choice_, firstKind_);
    render();
    card_->startAnimating();
    // A stop source stays stopped once asked, so each run needs a new one; calls of the earlier
    // run keep their old token.
    stop_ = std::stop_source();
    launched_ = 0;
    // Calls of a voided run may still be working, but arrived() drops them without counting down,
    // so the count starts again at zero.
    inWork_ = 0;
    for (int i = 0; i < maxInWork; ++i) launch(r);
}

// Takes the next job in order, or does nothing when all are taken. With five files, start()
// launches 0, 1 and 2, and the first to arrive makes room for 3.
void CompressionPanel::launch(std::int64_t r) {
    if (launched_ >= jobs_.size()) return;
    const std::size_t i = launched_++;
    ++inWork_;
    const fs::path url = jobs_[i].url;
    QPointer<CompressionPanel> self(this);
    // Reports may come from any thread; they only queue work for this one.
    Capture::Progress report = [self, r, i](double fraction) {
        QMetaObject::invokeMethod(
            qApp,
            [self, r, i, fraction] {
                if (self) self->progress(r, i, fraction);
            },
            Qt::QueuedConnection);
    };
    PanelEngine& engine = PanelEngine::shared();
    QFuture<PanelEngine::Outcome> work;
    if (mode_ == Mode::compress) {
        work = engine.compress(url, PanelBatch::levelOf(choice_), std::move(report), stop_.get_token());
    } else {
        // The chips belong to the first file's kind. In a batch that starts with an image, a video
        // is converted to the target saved for its own kind.
        const MediaKind kind = PanelBatch::kindOrImage(url);
        const ConvertTarget target = kind == firstKind_ ? PanelBatch::targetOf(choice_, firstKind_)
                                                        : savedConvertTarget(kind);
        work = engine.convert(url, target, std::move(report), stop_.get_token());
    }
    // The application, not the panel, receives the outcome: a run voided by a
    // close or by the panel going away still deletes what it made. A call that
    // failed or was cancelled without a value counts as no outcome.
    work.then(qApp, [self, r, i](QFuture<PanelEngine::Outcome> done) {
        PanelEngine::Outcome outcome = done.resultCount() > 0 ? done.result() : std::nullopt;
        if (self) {
            self->arrived(r, i, std::move(outcome));
        } else if (outcome && *outcome) {
            removeQuietly((*outcome)->url);
        }
    });
}

void CompressionPanel::progress(std::int64_t r, std::size_t i, double fraction) {
    // Queued reports can outlive their run, hence the checks before the job is touched.
    if (r != runID_ || !running_ || i >= jobs_.size()) return;
    PanelBatch::Job& job = jobs_[i];
    // Progress never runs backwards: after 0.4, a report of 0.3 is ignored.
    if (job.result || fraction <= job.fraction) return;
    // Full progress is left to finish(), so a report of 1.0 is stored as 0.99 while the outcome is
    // still on its way.
    job.fraction = std::min(0.99, fraction);
    render();
}

void CompressionPanel::arrived(std::int64_t r, std::size_t i, PanelEngine::Outcome outcome) {
    // A late outcome belongs to no job any more: its file is deleted and the counters, which now
    // describe another run, are left alone.
    if (r != runID_) {
        if (outcome && *outcome) removeQuietly((*outcome)->url);
        return;
    }
    // The slot is freed before launch() may take it again. With four files, the first arrival goes
    // from 3 to 2 and back to 3; only the last leaves 0 with nothing to launch, and ends the run.
    --inWork_;
    finish(i, std::move(outcome));
    launch(r);
    if (inWork_ == 0 && launched_ >= jobs_.size()) endRun(r);
}

// An outcome is one of three things: an error text, success with nothing made, or a made file. The
// second leaves the job with neither result nor failure.
void CompressionPanel::finish(std::size_t i, PanelEngine::Outcome outcome) {
    PanelBatch::Job& job = jobs_[i];
    if (!outcome) {
        job.failure = outcome.error();
    } else if (const std::optional<Capture::CompressionResult>& made = *outcome) {
        if (mode_ == Mode::convert) {
            if (auto destination = PanelBatch::moveBeside(made->url, job.url))
                job.result = Capture::CompressionResult{*destination, made->before, made->after};
        } else if (results_ == Results::keepCopies) {
            // Under the original's name, as the user copied it.
            const std::string ext = made->url.extension().string();
            // The leading dot is cut, so ".png" becomes "png"; an empty extension is passed as it
            // is, because substr(1) would throw on it.
            if (auto kept = Capture::adoptScratch(made->url, job.url.stem().string(), ext.empty() ? ext : ext.substr(1)))
                job.result = Capture::CompressionResult{*kept, made->before, made->after};
            Capture::discard(made->url);
        } else if (!PanelBatch::shrinks(*made, job.url)) {
            Capture::discard(made->url);  // nothing gained: the file stays as it was
        } else if (auto replaced = PanelEngine::shared().replaceInPlace(job.url, *made)) {
            // The result is copied out before the move empties `replaced`; the job keeps the whole
            // record so that undoLastRun() can restore the original.
            job.result = replaced->result;
            job.replaced = std::move(replaced);
        } else {
            job.failure = Capture::replaceFailure(job.url);
        }
    }
    // Set whatever the outcome, which also makes progress() ignore reports still queued for this
    // job.
    job.fraction = 1;
    render();
}

void CompressionPanel::endRun(std::int64_t r) {
    if (r != runID_) return;
    running_ = false;
    render();
    if (onFinish_) onFinish_(PanelBatch::finishedFiles(jobs_));
    const std::vector<fs::path> made = outputs();
    if (!made.empty()) {
        QPointer<CompressionPanel> self(this);
        PanelEngine::shared().thumbnail(made.front(), [self](std::optional<QImage> image) {
            if (!image) return;  // the card keeps its picture
            QMetaObject::invokeMethod(
                qApp,
                [self, image = std::move(image)] {
                    if (self) self->card_->showPreview(image);
                },
                Qt::QueuedConnection);
        });
    }
    // The run number goes along so that a timer from an earlier run does nothing.
    closeWhenIdle(idleCloseMs, r);
}

// Derives the card's values from jobs_ and running_, so change those first and then call this.
void CompressionPanel::render() {
    PanelBatch::CardValues values = PanelBatch::aggregate(jobs_, running_);
    if (!values.failure.isEmpty())
        values.failure = (mode_ == Mode::compress ? QStringLiteral("Could not compress: ")
                                                  : QStringLiteral("Could not convert: ")) + values.failure;
    card_->setValues(values);
}

void CompressionPanel::choose(std::int64_t index) {
    // A closing panel runs nothing more.
    if (index == choice_ || card_->isClosing()) return;
    choice_ = index;
    card_->setChoice(index);
    // Stopping is only a request: a call may still deliver, and the new run number taken in
    // start() then voids its file.
    stop_.request_stop();
    undoLastRun();
    start();
}

// Takes back what finished jobs did on disk: a replaced original is restored, a converted file
// goes to the trash. Progress returns to 0, or progress() would refuse the next run's lower
// reports.
void CompressionPanel::undoLastRun() {
    for (PanelBatch::Job& job : jobs_) {
        if (job.replaced)
            PanelEngine::shared().restore(*job.replaced);
        else if (mode_ == Mode::convert && job.result)
            (void)Folders::moveToTrash(job.result->url);
        // A kept copy stays: the clipboard may still name it. The scratch
        // folder's purge takes it in time.
        job.fraction = 0;
        // A result left here would block the job's progress and still be listed by outputs().
        job.result.reset();
        job.replaced.reset();
        job.failure.clear();
    }
}

void CompressionPanel::reveal() {
    const std::vector<fs::path> made = outputs();
    if (!made.empty()) Workspace::shared().reveal(made);
}

// Raising the run number voids work under way, whose files are deleted on arrival; finished
// results stay. A second call does not begin the closing again.
void CompressionPanel::closePanel() {
    ++runID_;
    running_ = false;
    stop_.request_stop();
    if (card_->isClosing()) return;
    QPointer<CompressionPanel> self(this);
    card_->beginClosing([self] {
        if (self) self->disappear();
    });
}

// Checks once after `ms`, then every 500 ms while the pointer is over the panel or a button is
// down. A pointer that leaves just after the first check at 2500 ms sees the panel close at about
// 3000 ms.
void CompressionPanel::closeWhenIdle(int ms, std::int64_t r) {
    QTimer::singleShot(ms, this, [this, r] {
        if (r != runID_ || running_) return;
        // Unseen (no screen), nothing can keep it: it goes at once.
        if (!isVisible()) {
            closePanel();
            return;
        }
        const PointerState pointer = queryPointer();
        if (frameGeometry().contains(pointer.position) || pointer.buttonsDown)
            closeWhenIdle(pointerCheckMs, r);
        else
            closePanel();
    });
}

// Deletion waits for the event loop, because `gone` can run inside the finished signal of an
// animation that the panel itself owns.
void CompressionPanel::disappear() {
    const auto gone = [this] {
        hide();
        openList().removeAll(this);
        deleteLater();
    };
    if (!isVisible()) {
        gone();
        return;
    }
    auto* group = new QParallelAnimationGroup(this);
    const QEasingCurve easeIn = Motion::bezier(0.42, 0, 1, 1);
    group->addAnimation(animate(this, "windowOpacity", 0.0, disappearMs, easeIn, group));
    group->addAnimation(
        animate(this, "geometry", disappearEndFrame(QRectF(geometry())).toRect(), disappearMs, easeIn, group));
    connect(group, &QAbstractAnimation::finished, this, gone);
    runAnimation(group);
}

}  // namespace pelmar
