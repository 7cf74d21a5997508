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

ClipboardOptimizer::ClipboardOptimizer() : seenCount_(Pasteboard::shared().changeCount()) {}

void ClipboardOptimizer::sync() {
    timer_.reset();
    if (!Defaults::shared().boolean(QStringLiteral("optimiseClipboard")).value_or(false)) return;
    seenCount_ = Pasteboard::shared().changeCount();
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(pollMs);
    connect(timer_.get(), &QTimer::timeout, this, &ClipboardOptimizer::tick);
    timer_->start();
}

void ClipboardOptimizer::tick() {
    const qint64 count = Pasteboard::shared().changeCount();
    if (count == seenCount_) return;
    seenCount_ = count;
    if (count != ownCount_) optimise(savedCompressionLevel(), false);
}

void ClipboardOptimizer::ignoreChange(qint64 count) { seenCount_ = ownCount_ = count; }

void ClipboardOptimizer::optimise(CompressionLevel level, bool announceNothing) {
    using ClipboardRules::Action;
    Pasteboard& pasteboard = Pasteboard::shared();
    const ClipboardRules::Decision decision = ClipboardRules::decide(pasteboard.types(), announceNothing);
    if (decision.action == Action::leaveAlone) return;
    const std::optional<QByteArray> data =
        decision.action == Action::optimise ? pasteboard.data(decision.type) : std::nullopt;
    if (!data) {
        if (announceNothing)
            Toast::show(QStringLiteral("Nothing to optimise"), QStringLiteral("Copy an image first"),
                        QStringLiteral("exclamationmark.circle"), kToastSeconds);
        return;
    }
    const qint64 stamp = pasteboard.changeCount();
    const qint64 before = data->size();
    using Outcome = std::optional<Capture::EncodedImage>;
    Capture::runInEngine(Capture::TaskPriority::userInitiated,
                         [data = *data, type = decision.type, level]() -> Outcome {
                             try {
                                 return ClipboardRules::optimised(data, type, level);
                             } catch (...) {
                                 return std::nullopt;  // out of memory on a huge picture: no gain
                             }
                         })
        .then(this, [this, stamp, before, announceNothing](Outcome encoded) {
            Pasteboard& pasteboard = Pasteboard::shared();
            // Something else was copied meanwhile: it is left as it is, untold.
            if (pasteboard.changeCount() != stamp) return;
            if (!encoded) {
                if (announceNothing)
                    Toast::show(QStringLiteral("Already small"), QString(), QStringLiteral("checkmark.circle.fill"),
                                kToastSeconds);
                return;
            }
            ignoreChange(pasteboard.write(ClipboardRules::typeFor(*encoded), encoded->data));
            Toast::show(QStringLiteral("Clipboard optimised"), CompressionBridge::sizesText(before, encoded->data.size()),
                        QStringLiteral("doc.on.clipboard"), kToastSeconds);
        });
}

}  // namespace pelmar
