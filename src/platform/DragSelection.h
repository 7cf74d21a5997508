#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace pelmar {

// What another program's drag offers, read while the drag is under way.
struct DragOffer {
    QStringList types;                     // declared, in the source's order
    std::map<QString, QByteArray> data;    // the types whose bytes could be read
    QStringList tooLarge;                  // the types whose bytes passed DragSelection::maxBytes

    bool operator==(const DragOffer&) const = default;
};

// Reads the X drag-and-drop selection ("XdndSelection") of a drag that just
// began: its declared types and the bytes of a few of them. Main thread.
class DragSelection {
public:
    // The most bytes one type of an offer may have: a drag that carries
    // more is refused rather than read.
    static constexpr qsizetype maxBytes = qsizetype(64) << 20;

    virtual ~DragSelection() = default;

    // Reads what `owner` offers, converting `targets` with the time stamp the
    // owner took the selection with (drag sources answer only that one).
    // Calls `done` once on the main thread unless `context` is gone first.
    virtual void read(quint32 owner, quint32 time, const QStringList& targets, QObject* context,
                      std::function<void(DragOffer)> done) = 0;
    // Follows the pointer's motions while a drag is under way, so a read
    // knows the time of the latest one (some drag sources answer only that
    // time).
    virtual void followPointer(bool follow) { (void)follow; }

    static DragSelection& shared();
    // Tests install a fake; nullptr restores the X11 reader. Not owned.
    static void install(DragSelection* selection);
};

// The X11 reader: a connection and thread of its own, made on first use,
// which sleeps until the server or the main thread wakes it, and ends with
// the object or end(). The types come from the owner's "XdndTypeList" (a drag source with
// more than three types writes it, possibly a little after it took the
// selection) and from the conversions that succeeded; a source none of
// whose conversions succeeded gets 100 ms to write its list. Answers sent in
// pieces (INCR) are read whole, up to maxBytes; past it the type is named
// in `tooLarge` and not read on. A source slow to answer gets half a minute
// for each answer or piece; a source that refused every request is asked
// again as the followed pointer moves (which time stamp it takes changes
// with it). The time stamp of a position the owner sends to one of this
// program's windows (a Qt source answers only that time) is asked first, as
// soon as it is heard. A read ends at once, with what it has, when a newer
// one waits or the pointer it followed is no longer followed. Made on the
// main thread.
class X11DragSelection final : public DragSelection {
public:
    X11DragSelection();
    ~X11DragSelection() override;
    void read(quint32 owner, quint32 time, const QStringList& targets, QObject* context,
              std::function<void(DragOffer)> done) override;
    void followPointer(bool follow) override;
    // Stops the thread for good: the application quits. Later reads answer
    // with nothing. Main thread.
    void end();

private:
    struct Reader;
    class PositionFilter;
    std::unique_ptr<Reader> reader_;
    std::unique_ptr<PositionFilter> positions_;
};

// Answers every read with `offer`, queued like the real one, or, while
// `holding`, only when the test calls answerHeld(): a source that answers
// late.
class FakeDragSelection final : public DragSelection {
public:
    void read(quint32 owner, quint32 time, const QStringList& targets, QObject* context,
              std::function<void(DragOffer)> done) override;
    // Answers the reads held so far, in their order, at once.
    void answerHeld();

    DragOffer offer;
    bool holding = false;
    int reads = 0;
    quint32 lastOwner = 0;
    quint32 lastTime = 0;

private:
    std::vector<std::pair<QPointer<QObject>, std::function<void(DragOffer)>>> held_;
};

}  // namespace pelmar
