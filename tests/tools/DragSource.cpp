// Another program's drag for the drop tests: a small window at a given place
// that starts a QDrag when pressed and moved, carrying files, text, a link or an image.
//
//   pelmar_drag_source X Y files PATH...   list FILE   text WORDS   link URL   image
//
// "list" carries the files named in FILE, one a line. Prints "ready" once its
// window is up, "pressed" when it is pressed, "dragging" as its drag begins
// and "ended ACTION" when the drag is over (ACTION is the drop action the
// target chose: copy, move, link, none).
// With PELMAR_DRAG_SOURCE_STALL=MS in its environment it stands still for MS
// milliseconds once its drag has begun, as a source on a busy machine may.
// With PELMAR_DRAG_SOURCE_PIECES=BYTES it answers every request for its
// "text/uri-list" itself, whatever its time stamp, in pieces of BYTES (INCR)
// when the list is longer, as some toolkits do with large lists; it refuses
// requests for other types.
// With PELMAR_DRAG_SOURCE_TRACE set it says, on standard error, the time it
// holds as each of its positions reaches its own window and as each request
// for its selection comes, for tracing which time stamp a reader must name.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>

#include <xcb/xcb.h>

namespace {

// Answers the drag selection's requests for a URI list in pieces.
class Pieces final : public QAbstractNativeEventFilter {
public:
    Pieces(QByteArray list, qsizetype piece) : list_(std::move(list)), piece_(piece) {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        c_ = x11 ? x11->connection() : nullptr;
        if (!c_) return;
        selection_ = atom("XdndSelection");
        uriList_ = atom("text/uri-list");
        incr_ = atom("INCR");
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (!c_ || type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        const uint8_t kind = event->response_type & 0x7f;
        if (kind == XCB_SELECTION_REQUEST) {
            auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
            if (request->selection != selection_) return false;
            answer(request);
            return true;
        }
        if (kind == XCB_PROPERTY_NOTIFY) return taken(reinterpret_cast<xcb_property_notify_event_t*>(event));
        return false;
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    void notify(const xcb_selection_request_event_t* request, xcb_atom_t property) {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = request->time;
        n.requestor = request->requestor;
        n.selection = request->selection;
        n.target = request->target;
        n.property = property;
        xcb_send_event(c_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
        xcb_flush(c_);
    }

    void answer(const xcb_selection_request_event_t* request) {
        if (request->target != uriList_ || request->property == XCB_ATOM_NONE) return notify(request, XCB_ATOM_NONE);
        if (list_.size() <= piece_) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, request->property, uriList_, 8,
                                uint32_t(list_.size()), list_.constData());
            return notify(request, request->property);
        }
        // The size first; each piece once the requestor took the one before.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, request->requestor, XCB_CW_EVENT_MASK, &mask);
        const auto size = uint32_t(list_.size());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, request->property, incr_, 32, 1, &size);
        sent_[{request->requestor, request->property}] = 0;
        notify(request, request->property);
    }

    bool taken(const xcb_property_notify_event_t* n) {
        const auto found = sent_.find({n->window, n->atom});
        if (found == sent_.end()) return false;
        if (n->state != XCB_PROPERTY_DELETE) return true;
        const qsizetype size = std::min(piece_, list_.size() - found->second);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, n->window, n->atom, uriList_, 8, uint32_t(size),
                            list_.constData() + found->second);
        xcb_flush(c_);
        found->second += size;
        if (size == 0) sent_.erase(found);  // the empty piece ends it
        return true;
    }

    QByteArray list_;
    qsizetype piece_;
    xcb_connection_t* c_ = nullptr;
    xcb_atom_t selection_ = XCB_ATOM_NONE, uriList_ = XCB_ATOM_NONE, incr_ = XCB_ATOM_NONE;
    std::map<std::pair<xcb_window_t, xcb_atom_t>, qsizetype> sent_;  // bytes sent of each transfer
};

// The latest time stamp among the events this program has taken, as Qt
// keeps it: a Qt drag source sends that time with each position.
xcb_timestamp_t held = 0;

xcb_timestamp_t heldTime() { return held; }

// Follows the time stamps of the events taken, and says the time of each
// request for the drag selection with the time held then.
class Trace final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        const uint8_t kind = event->response_type & 0x7f;
        int at = -1;  // where the event keeps its time
        switch (kind) {
        case XCB_KEY_PRESS: case XCB_KEY_RELEASE: case XCB_BUTTON_PRESS: case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY: case XCB_ENTER_NOTIFY: case XCB_LEAVE_NOTIFY: case XCB_SELECTION_CLEAR:
        case XCB_SELECTION_REQUEST: case XCB_SELECTION_NOTIFY:
            at = 4;
            break;
        case XCB_PROPERTY_NOTIFY: case XCB_GE_GENERIC:
            at = 12;
            break;
        default:
            break;
        }
        if (at < 0) return false;
        xcb_timestamp_t time = 0;
        std::memcpy(&time, reinterpret_cast<const char*>(event) + at, sizeof time);
        if (kind == XCB_SELECTION_REQUEST)
            std::fprintf(stderr, "drag source: request time %u, held %u\n", time, held);
        if (time != 0 && int32_t(time - held) > 0) held = time;
        return false;
    }
};

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

class Source final : public QWidget {
public:
    Source(QString kind, QStringList values) : kind_(std::move(kind)), values_(std::move(values)) {}

    QList<QUrl> urls() const {
        QList<QUrl> urls;
        for (const QString& path : values_) urls << QUrl::fromLocalFile(path);
        return urls;
    }

protected:
    void paintEvent(QPaintEvent*) override {}
    // Taken, then refused at every move: there only to say the time each
    // position was sent with; the drop itself is refused as without drops.
    void dragEnterEvent(QDragEnterEvent* event) override {
        std::fprintf(stderr, "drag source: position over itself, held %u\n", heldTime());
        event->accept(QRect(event->position().toPoint(), QSize(1, 1)));  // a position for each move
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        std::fprintf(stderr, "drag source: position over itself, held %u\n", heldTime());
        event->accept(QRect(event->position().toPoint(), QSize(1, 1)));
    }
    void dropEvent(QDropEvent* event) override { event->ignore(); }
    void mousePressEvent(QMouseEvent* event) override {
        pressedAt_ = event->position().toPoint();
        say("pressed");
    }
    // As in most programs, the drag begins once the pointer has moved a little.
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) || dragging_) return;
        if ((event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
        dragging_ = true;
        auto* mime = new QMimeData;
        if (kind_ == u"files" || kind_ == u"list") {
            mime->setUrls(urls());
        } else if (kind_ == u"text") {
            mime->setText(values_.join(u' '));
        } else if (kind_ == u"link") {
            mime->setUrls({QUrl(values_.value(0))});
            mime->setText(values_.value(0));
        } else {
            QImage image(64, 48, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            mime->setImageData(image);
        }
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        // Runs inside the drag's own loop: the selection is taken by then.
        if (const int stall = qEnvironmentVariableIntValue("PELMAR_DRAG_SOURCE_STALL"); stall > 0)
            QTimer::singleShot(0, this, [stall] { std::this_thread::sleep_for(std::chrono::milliseconds(stall)); });
        say("dragging");
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        const char* name = action == Qt::CopyAction ? "copy"
                           : action == Qt::MoveAction ? "move"
                           : action == Qt::LinkAction ? "link"
                                                      : "none";
        std::printf("ended %s\n", name);
        std::fflush(stdout);
        dragging_ = false;
    }

private:
    QPoint pressedAt_;
    bool dragging_ = false;
    QString kind_;
    QStringList values_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() < 4) return 2;
    if (args.at(3) == u"list") {
        QFile file(args.value(4));
        if (!file.open(QIODevice::ReadOnly)) return 2;
        args = args.mid(0, 4) + QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    Source source(args.at(3), args.mid(4));
    std::unique_ptr<Pieces> pieces;
    if (const int piece = qEnvironmentVariableIntValue("PELMAR_DRAG_SOURCE_PIECES"); piece > 0) {
        QByteArray list;
        for (const QUrl& url : source.urls()) list += url.toEncoded() + "\r\n";
        pieces = std::make_unique<Pieces>(list, piece);
        app.installNativeEventFilter(pieces.get());
    }
    Trace trace;
    if (qEnvironmentVariableIsSet("PELMAR_DRAG_SOURCE_TRACE")) {
        app.installNativeEventFilter(&trace);
        source.setAcceptDrops(true);
    }
    source.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    source.setAutoFillBackground(true);
    source.setPalette(QPalette(Qt::darkBlue));
    source.setGeometry(args.at(1).toInt(), args.at(2).toInt(), 120, 120);
    source.show();
    // Ready once the server shows the window.
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, &source, [&] {
        if (!source.windowHandle() || !source.windowHandle()->isExposed()) return;
        ready.stop();
        say("ready");
    });
    ready.start(10);
    return app.exec();
}
