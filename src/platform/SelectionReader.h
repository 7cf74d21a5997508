#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace pelmar {

// Reads the X11 CLIPBOARD selection on a display connection and a thread of
// its own, so that an owner that is slow, or never answers at all, never
// holds up the GUI thread. One request is read at a time; a newer request
// ends the one still waiting, which then gives nothing. Results arrive
// through futures that finish on the reader's thread.
class SelectionReader {
public:
    // How long an owner has to answer a request, and to deliver each further
    // piece of a large transfer.
    static constexpr std::chrono::milliseconds answerLimit{2000};
    // Contents larger than this are not read.
    static constexpr qint64 maxBytes = qint64(256) << 20;

    SelectionReader();
    ~SelectionReader();
    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

    // The formats the owner offers (its TARGETS); nothing when nobody owns
    // the clipboard, the owner does not answer in time, or the X display
    // cannot be reached.
    QFuture<std::optional<QStringList>> targets();
    // The contents in `type`; nothing when the owner refuses or does not
    // answer in time, or they are larger than maxBytes.
    QFuture<std::optional<QByteArray>> contents(const QString& type);

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace pelmar
