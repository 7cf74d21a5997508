#pragma once

#include "shell/core/CompressionServices.h"

#include <QObject>
#include <QTimer>
#include <memory>

namespace pelmar {

// Swaps a picture on the clipboard for a smaller PNG or JPEG of it: every
// plain picture copy while "optimiseClipboard" is on, and whatever picture
// is there when a clipboard shortcut asks. Main thread.
class ClipboardOptimizer final : public QObject {
    Q_OBJECT
public:
    // The one instance, made on first use.
    static ClipboardOptimizer& shared();
    // Takes the pasteboard's count now as seen: what is there is left alone.
    ClipboardOptimizer();

    static constexpr int pollMs = 600;

    // Polls while "optimiseClipboard" is on; turning it on skips what is on
    // the clipboard at that moment.
    void sync();
    bool isPolling() const { return timer_ != nullptr; }
    // One poll: a change that is not the program's own is optimised quietly.
    void tick();
    // `announceNothing` is the shortcuts' road: any picture on the clipboard
    // is taken and every outcome is told; otherwise only plain picture copies
    // are taken and only a replacement is told. Returns at once: the owner
    // is asked for its formats and contents off the GUI thread (an owner
    // that never answers gives nothing after two seconds), the encoding runs
    // on the engine's threads, and only the newest run acts. A JPEG put in
    // the copy's place also offers PNG, encoded when a program asks for it.
    void optimise(CompressionLevel level, bool announceNothing);
    // A change the program made itself (compress-on-copy's files): never
    // optimised.
    void ignoreChange(qint64 count);

private:
    // Encodes what was read, then swaps it in unless the clipboard changed or a later run began.
    void encode(QByteArray data, const QString& type, CompressionLevel level, bool announceNothing, int run);

    std::unique_ptr<QTimer> timer_;
    int run_ = 0;
    qint64 seenCount_;
    qint64 ownCount_ = -1;
};

}  // namespace pelmar
