/*
 * Fetches the clipboard's format list or its contents from the owning X client on a worker thread
 * and hands the result back through a future. The reader creates its worker at the first request;
 * the worker keeps one waiting request and a counter that tells a running transfer when a newer
 * one has come. Serving a request means connecting if need be, turning names into atoms, asking
 * the owner to convert the selection into a property of a private window, and reading that
 * property whole or piece by piece. The mutex guards only the handover between threads, while
 * connection, window and atom caches belong to the worker's thread.
 */
#include "platform/SelectionReader.h"

#include <QPromise>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

namespace pelmar {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Frees what xcb hands out with malloc.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbPointer = std::unique_ptr<T, FreeDeleter>;

// One read asked for: the TARGETS when `targets` is set, else the contents in `type`.
struct SelectionRequest {
    // Name of the wanted format, used only when `contents` is set; a TARGETS request leaves it
    // empty.
    QString type;
    std::shared_ptr<QPromise<std::optional<QStringList>>> targets;
    std::shared_ptr<QPromise<std::optional<QByteArray>>> contents;

    void answer(std::optional<QStringList> list) {
        targets->addResult(std::move(list));
        targets->finish();
    }
    void answer(std::optional<QByteArray> bytes) {
        contents->addResult(std::move(bytes));
        contents->finish();
    }
    // The explicitly typed empty optionals pick the right `answer` overload. Exactly one of the
    // two promises is set, so without `targets` the request must be for contents.
    void giveNothing() {
        if (targets) answer(std::optional<QStringList>());
        else answer(std::optional<QByteArray>());
    }
};

// What came back: the property's bytes as the owner typed them.
struct Transferred {
    QByteArray bytes;
    xcb_atom_t type = XCB_NONE;
    // Bits per item as the X server reports them: 8, 16 or 32, and 0 when the property does not
    // exist. `serve` goes by this rather than by `type`.
    std::uint8_t format = 0;
};

}  // namespace

class SelectionReader::Worker {
public:
    Worker() : thread_([this] { run(); }) {}
    ~Worker() {
        {
            // Set under the lock so the worker cannot miss the wake-up between testing its
            // condition and going to sleep.
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        // Only after the join, since the worker may use the connection until its thread has ended.
        disconnect();
    }

    // Replaces the request not yet begun, if there is one, and raises `latest_`, which makes a
    // transfer under way give up at its next check.
    void submit(SelectionRequest request) {
        std::optional<SelectionRequest> dropped;
        {
            const std::lock_guard lock(mutex_);
            dropped = std::exchange(pending_, std::move(request));
            ++latest_;
        }
        wake_.notify_all();
        // Answered outside the lock: finishing a promise can run a continuation on this thread,
        // and one that submits again would otherwise block on `mutex_`.
        if (dropped) dropped->giveNothing();
    }

private:
    void run() {
        for (;;) {
            SelectionRequest request;
            std::uint64_t generation = 0;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || pending_; });
                if (stopping_) return;
                request = std::move(*pending_);
                pending_.reset();
                // Copied under the same lock that takes the request, so the number belongs to
                // exactly this one. If it is 1 and another submit makes `latest_` 2,
                // `superseded(1)` turns true.
                generation = latest_;
            }
            serve(request, generation);
        }
    }

    // A later request came, or the reader is going away.
    bool superseded(std::uint64_t generation) {
        const std::lock_guard lock(mutex_);
        return stopping_ || latest_ != generation;
    }

    void serve(SelectionRequest& request, std::uint64_t generation) {
        if (!connected()) return request.giveNothing();
        const bool asksTargets = request.targets != nullptr;
        const xcb_atom_t target = asksTargets ? targetsAtom_ : atom(request.type);
        std::optional<Transferred> got = target == XCB_NONE ? std::nullopt : transfer(target, generation);
        if (!asksTargets) {
            // Contents count only as plain bytes; 16 and 32 bit items are answered with nothing.
            if (got && got->format == 8) return request.answer(std::optional<QByteArray>(std::move(got->bytes)));
            return request.answer(std::optional<QByteArray>());
        }
        // Typed ATOM as the conventions say, or TARGETS as some owners have it.
        if (!got || got->format != 32) return request.answer(std::optional<QStringList>());
        // Format 32 items are four bytes each on the wire, so 12 bytes make 3 atoms. They are
        // copied out as bytes because the array's data need not be aligned for atoms.
        std::vector<xcb_atom_t> atoms(std::size_t(got->bytes.size()) / sizeof(xcb_atom_t));
        std::copy_n(got->bytes.constData(), atoms.size() * sizeof(xcb_atom_t), reinterpret_cast<char*>(atoms.data()));
        request.answer(std::optional<QStringList>(names(atoms)));
    }

    // Reuses a healthy connection, or else drops it and builds everything again: connection,
    // window and atoms. A display that was out of reach is therefore tried anew at the next
    // request.
    bool connected() {
        if (connection_ && !xcb_connection_has_error(connection_)) return true;
        disconnect();
        int screenNumber = 0;
        connection_ = xcb_connect(nullptr, &screenNumber);
        // xcb_connect returns an object even when it fails, so the error has to be asked for, and
        // the failed object still has to be released.
        if (xcb_connection_has_error(connection_)) {
            disconnect();
            return false;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
        if (screens.rem == 0) {
            disconnect();
            return false;
        }
        // A window of our own to receive the answers; never shown.
        window_ = xcb_generate_id(connection_);
        // `incremental` depends on this mask: without it no property events arrive and each large
        // transfer would run into its time limit. The selection's answer comes without any mask.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        clipboardAtom_ = atom(QStringLiteral("CLIPBOARD"));
        targetsAtom_ = atom(QStringLiteral("TARGETS"));
        incrAtom_ = atom(QStringLiteral("INCR"));
        for (int i = 0; i < kProperties; ++i) properties_[i] = atom(QStringLiteral("PELMAR_SELECTION_%1").arg(i));
        return !xcb_connection_has_error(connection_) && clipboardAtom_ != XCB_NONE;
    }

    void disconnect() {
        if (connection_) xcb_disconnect(connection_);
        connection_ = nullptr;
        // Atoms are numbers given out by one running server, so neither cache may outlive the
        // connection it was filled through.
        atoms_.clear();
        names_.clear();
    }

    // Waits for the server's reply the first time a name is seen. The atom is created if the
    // server lacks it; a failed lookup gives XCB_NONE and is not cached, so it is tried again.
    xcb_atom_t atom(const QString& name) {
        if (const auto it = atoms_.find(name); it != atoms_.end()) return it->second;
        const QByteArray latin1 = name.toLatin1();
        XcbPointer<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, std::uint16_t(latin1.size()), latin1.constData()), nullptr));
        const xcb_atom_t found = reply ? reply->atom : XCB_NONE;
        if (found != XCB_NONE) atoms_.emplace(name, found);
        return found;
    }

    // The atoms' names, asked for all at once the first time they are seen.
    QStringList names(const std::vector<xcb_atom_t>& atoms) {
        // Sending all requests before reading the first reply costs about one round trip instead
        // of one per name.
        std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> asked;
        for (const xcb_atom_t each : atoms)
            if (each != XCB_NONE && !names_.contains(each))
                asked.emplace_back(each, xcb_get_atom_name(connection_, each));
        for (const auto& [each, cookie] : asked) {
            XcbPointer<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(connection_, cookie, nullptr));
            if (reply)
                names_.emplace(each, QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                                                         xcb_get_atom_name_name_length(reply.get())));
        }
        QStringList result;
        // Keeps the owner's order; atoms whose name could not be had are left out.
        for (const xcb_atom_t each : atoms)
            if (const auto it = names_.find(each); it != names_.end()) result << it->second;
        return result;
    }

    // The next event, waiting until `deadline` at most; nothing when time ran
    // out, a later request came or the connection broke.
    XcbPointer<xcb_generic_event_t> next(SteadyClock::time_point deadline, std::uint64_t generation) {
        for (;;) {
            // xcb's own queue comes before any sleep: events may already have been read from the
            // socket while waiting for a reply, and then the socket would stay quiet.
            if (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
                return XcbPointer<xcb_generic_event_t>(event);
            if (xcb_connection_has_error(connection_) || superseded(generation)) return nullptr;
            // Whole milliseconds, so less than one left counts as time run out. With 2000 left the
            // nap is 50, with 30 left it is 30.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0) return nullptr;
            // Short naps, so a later request is taken up at once.
            pollfd socket{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&socket, 1, int(std::min<std::int64_t>(left.count(), 50)));
        }
    }

    // Converts the selection to `target` into a property of our window and
    // reads it, in pieces when the owner sends it incrementally.
    std::optional<Transferred> transfer(xcb_atom_t target, std::uint64_t generation) {
        // Each request its own property, so a late answer to an earlier one
        // never lands in this one's.
        const xcb_atom_t property = properties_[next_++ % kProperties];
        // Throws away events left from earlier requests before the new one is sent.
        while (XcbPointer<xcb_generic_event_t>(xcb_poll_for_event(connection_))) {
        }
        xcb_delete_property(connection_, window_, property);
        xcb_convert_selection(connection_, window_, clipboardAtom_, target, property, XCB_CURRENT_TIME);
        // xcb buffers requests, so without the flush the owner might not be asked before the wait
        // begins.
        xcb_flush(connection_);

        const SteadyClock::time_point deadline = SteadyClock::now() + answerLimit;
        for (;;) {
            const XcbPointer<xcb_generic_event_t> event = next(deadline, generation);
            if (!event) return std::nullopt;
            // The mask strips the top bit, which marks events sent by another client, as an
            // owner's answer is. Property events met here, including the one for an INCR marker
            // being written, are skipped.
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
            if (notify->requestor != window_ || notify->selection != clipboardAtom_ || notify->target != target)
                continue;
            if (notify->property != property) return std::nullopt;  // refused (None)
            break;
        }

        // For an INCR marker, the deletion in `take` is also what tells the owner to begin
        // sending.
        std::optional<Transferred> got = take(property, maxBytes);
        if (!got || got->type != incrAtom_) return got;
        return incremental(property, generation);
    }

    // The property's value, deleted as it is read; nothing when it holds
    // more than `limit` bytes.
    std::optional<Transferred> take(xcb_atom_t property, qint64 limit) {
        // The server counts in four-byte words; the one extra lets a value just over the limit
        // show itself. A limit of 10 asks for 3 words, so 12 bytes can come back and be turned
        // down.
        const std::uint32_t words = std::uint32_t(limit / 4 + 1);
        XcbPointer<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, words),
            nullptr));
        if (!reply) return std::nullopt;
        const int length = xcb_get_property_value_length(reply.get());
        if (reply->bytes_after > 0 || length > limit) return std::nullopt;
        return Transferred{QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length),
                           reply->type, reply->format};
    }

    // ICCCM's INCR: the owner writes a piece whenever the last one was
    // deleted, and an empty one at the end.
    std::optional<Transferred> incremental(xcb_atom_t property, std::uint64_t generation) {
        Transferred whole;
        for (;;) {
            const SteadyClock::time_point deadline = SteadyClock::now() + answerLimit;
            for (;;) {
                const XcbPointer<xcb_generic_event_t> event = next(deadline, generation);
                if (!event) return std::nullopt;
                if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                // Our own deletions raise property events too, with another state, and must not be
                // taken for a new piece.
                if (notify->window == window_ && notify->atom == property && notify->state == XCB_PROPERTY_NEW_VALUE)
                    break;
            }
            // The limit holds for the sum: after 200 MiB, a piece may bring 56 MiB at most.
            // Reading it deletes it, which asks for the next.
            std::optional<Transferred> piece = take(property, maxBytes - whole.bytes.size());
            if (!piece) return std::nullopt;
            if (piece->bytes.isEmpty()) return whole;
            whole.bytes += piece->bytes;
            whole.type = piece->type;
            whole.format = piece->format;
        }
    }

    // Requests take the properties in turn, 0, 1, 2, 3 and then 0 again.
    static constexpr int kProperties = 4;

    // Guards `pending_`, `latest_` and `stopping_`.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<SelectionRequest> pending_;
    std::uint64_t latest_ = 0;
    bool stopping_ = false;

    // Used on the worker's thread only.
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t clipboardAtom_ = XCB_NONE, targetsAtom_ = XCB_NONE, incrAtom_ = XCB_NONE;
    xcb_atom_t properties_[kProperties] = {};
    unsigned next_ = 0;
    std::unordered_map<QString, xcb_atom_t> atoms_;
    std::unordered_map<xcb_atom_t, QString> names_;

    std::thread thread_;  // last: it starts once everything above is made
};

SelectionReader::SelectionReader() = default;
SelectionReader::~SelectionReader() = default;

// The worker is created without a lock, so `targets` and `contents` must not be called from
// several threads at once.
QFuture<std::optional<QStringList>> SelectionReader::targets() {
    if (!worker_) worker_ = std::make_unique<Worker>();
    SelectionRequest request;
    request.targets = std::make_shared<QPromise<std::optional<QStringList>>>();
    request.targets->start();
    QFuture<std::optional<QStringList>> future = request.targets->future();
    worker_->submit(std::move(request));
    return future;
}

QFuture<std::optional<QByteArray>> SelectionReader::contents(const QString& type) {
    if (!worker_) worker_ = std::make_unique<Worker>();
    SelectionRequest request;
    request.type = type;
    request.contents = std::make_shared<QPromise<std::optional<QByteArray>>>();
    request.contents->start();
    QFuture<std::optional<QByteArray>> future = request.contents->future();
    worker_->submit(std::move(request));
    return future;
}

}  // namespace pelmar
