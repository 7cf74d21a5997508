/*
 * Polls the clipboard's change count and replaces a newly copied image with a smaller encoding. A
 * change passes from the timer to a request for the offered types, then for the data, then to the
 * engine pool, and the result is written back. The run number and change count are checked again
 * after each asynchronous step, so a late answer is dropped. The program's own writes are recorded
 * as seen, which keeps the poll from compressing its own output.
 */
#include "compress/ClipboardOptimizer.h"

#include "compress/CompressionBridge.h"
#include "compress/core/ClipboardRules.h"
#include "compress/core/EnginePool.h"
#include "design/Toast.h"
#include "platform/Pasteboard.h"
#include "platform/core/Defaults.h"

namespace pelmar {

namespace {

constexpr double kToastSeconds = 2.8;

}  // namespace

ClipboardOptimizer& ClipboardOptimizer::shared() {
    // Never destroyed: its timer must not outlive the application object.
    static auto* optimizer = new ClipboardOptimizer;
    return *optimizer;
}

// Starts from the current count, so what is already on the clipboard does not pass for a new copy.
ClipboardOptimizer::ClipboardOptimizer() : seenCount_(Pasteboard::shared().changeCount()) {}

// Applies the saved setting and has to be called again when it changes. Dropping the timer first
// stops polling when the setting is off and avoids a second timer when it is still on. A missing
// setting counts as off.
void ClipboardOptimizer::sync() {
    timer_.reset();
    if (!Defaults::shared().boolean(QStringLiteral("optimiseClipboard")).value_or(false)) return;
    // Copies made while polling was off are skipped; only later changes count.
    seenCount_ = Pasteboard::shared().changeCount();
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(pollMs);
    connect(timer_.get(), &QTimer::timeout, this, &ClipboardOptimizer::tick);
    timer_->start();
}

void ClipboardOptimizer::tick() {
    const qint64 count = Pasteboard::shared().changeCount();
    if (count == seenCount_) return;
    // Recorded before the work starts, so a copy that cannot be optimised is not tried again on
    // the next tick.
    seenCount_ = count;
    if (count != ownCount_) optimise(savedCompressionLevel(), false);
}

void ClipboardOptimizer::ignoreChange(qint64 count) { seenCount_ = ownCount_ = count; }

void ClipboardOptimizer::optimise(CompressionLevel level, bool announceNothing) {
    // Another program answers for the clipboard: it is asked off the GUI
    // thread, and only the newest run acts on its answer.
    const int run = ++run_;
    const qint64 stamp = Pasteboard::shared().changeCount();
    // Both tests are needed: the run number catches a second request for the same contents, the
    // stamp catches a new copy with no newer run.
    const auto current = [this, run, stamp] { return run == run_ && Pasteboard::shared().changeCount() == stamp; };
    const auto nothingToWorkOn = [announceNothing] {
        if (announceNothing)
            Toast::show(QStringLiteral("Nothing to optimise"), QStringLiteral("Copy an image first"),
                        QStringLiteral("exclamationmark.circle"), kToastSeconds);
    };
    // With this object as context the continuation runs on its thread, so the members it reads
    // need no lock.
    Pasteboard::shared().requestTypes().then(this, [=, this](std::optional<QStringList> types) {
        // Something else was copied meanwhile: it is left as it is, untold.
        if (!current()) return;
        using ClipboardRules::Action;
        const ClipboardRules::Decision decision =
            ClipboardRules::decide(types.value_or(QStringList()), announceNothing);
        // Leaves without a toast even when one was asked for; the other refusals go through
        // nothingToWorkOn.
        if (decision.action == Action::leaveAlone) return;
        if (decision.action != Action::optimise) return nothingToWorkOn();
        Pasteboard::shared().requestData(decision.type).then(this, [=, this](std::optional<QByteArray> data) {
            if (!current()) return;
            if (!data) return nothingToWorkOn();
            encode(*std::move(data), decision.type, level, announceNothing, run);
        });
    });
}

void ClipboardOptimizer::encode(QByteArray data, const QString& type, CompressionLevel level, bool announceNothing,
                                int run) {
    const qint64 stamp = Pasteboard::shared().changeCount();
    // Taken before the bytes are moved into the worker's lambda, which leaves nothing here to
    // measure.
    const qint64 before = data.size();
    using Outcome = std::optional<Capture::EncodedImage>;
    Capture::runInEngine(Capture::TaskPriority::userInitiated,
                         [data = std::move(data), type, level]() -> Outcome {
                             try {
                                 return ClipboardRules::optimised(data, type, level);
                             } catch (...) {
                                 return std::nullopt;  // out of memory on a huge picture: no gain
                             }
                         })
        .then(this, [this, stamp, before, announceNothing, run](Outcome encoded) {
            Pasteboard& pasteboard = Pasteboard::shared();
            // Something else was copied meanwhile: it is left as it is, untold.
            if (run != run_ || pasteboard.changeCount() != stamp) return;
            // Empty stands for no gain as well as for an exception caught in the worker.
            if (!encoded) {
                if (announceNothing)
                    Toast::show(QStringLiteral("Already small"), QString(), QStringLiteral("checkmark.circle.fill"),
                                kToastSeconds);
                return;
            }
            const QString type = ClipboardRules::typeFor(*encoded);
            std::optional<Pasteboard::Alternative> png;
            // Programs that paste only PNG still get the picture.
            if (type != QLatin1String(ClipboardRules::png))
                png = Pasteboard::Alternative{QString::fromLatin1(ClipboardRules::png),
                                              [jpeg = encoded->data] { return ClipboardRules::pngBeside(jpeg); }};
            // Recorded in the same turn of the event loop as the write, before the timer can tick.
            // If the write returns 12, the next tick at 12 does nothing and 13 is a new copy.
            ignoreChange(pasteboard.write(type, encoded->data, std::move(png)));
            Toast::show(QStringLiteral("Clipboard optimised"), CompressionBridge::sizesText(before, encoded->data.size()),
                        QStringLiteral("doc.on.clipboard"), kToastSeconds);
        });
}

}  // namespace pelmar
