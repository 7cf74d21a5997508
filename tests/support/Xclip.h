#pragma once

// xclip as another program on the test X server's clipboard.
#include "support/TestSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryFile>

namespace pelmar::test {

// Puts `bytes` on `selection` ("clipboard" or "primary") as `type`, the way
// a user would script it. xclip stays behind to serve the copy until
// someone else takes the selection.
inline bool xclipCopy(const QString& selection, const QString& type, const QByteArray& bytes) {
    QTemporaryFile file;
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) return false;
    QProcess xclip;
    xclip.setStandardOutputFile(QProcess::nullDevice());
    xclip.setStandardErrorFile(QProcess::nullDevice());
    xclip.start(QStringLiteral("xclip"), {"-selection", selection, "-t", type, "-i", file.fileName()});
    return xclip.waitForFinished(20000) && xclip.exitCode() == 0;
}

// What the clipboard's owner gives xclip as `type`. The event loop turns
// meanwhile, as the owner may be this very process. xclip waits for good
// when its question is lost (an xclip owner busy sending a large picture to
// someone else drops it), so it gets `patience`; nothing after that.
inline QByteArray xclipPaste(const QString& type, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", type, "-o"});
    if (waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, patience))
        return xclip.readAllStandardOutput();
    xclip.kill();
    xclip.waitForFinished();
    return {};
}

}  // namespace pelmar::test
