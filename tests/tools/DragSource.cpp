// Another program's drag for the drop tests: a small window at a given place
// that starts a QDrag when pressed and moved, carrying files, text, a link or an image.
//
//   pelmar_drag_source X Y files PATH...   text WORDS   link URL   image
//
// Prints "ready" once its window is up and "ended ACTION" when the drag is
// over (ACTION is the drop action the target chose: copy, move, link, none).
// With PELMAR_DRAG_SOURCE_STALL=MS in its environment it stands still for MS
// milliseconds once its drag has begun, as a source on a busy machine may.
#include <QApplication>
#include <QDrag>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

class Source final : public QWidget {
public:
    Source(QString kind, QStringList values) : kind_(std::move(kind)), values_(std::move(values)) {}

protected:
    void paintEvent(QPaintEvent*) override {}
    void mousePressEvent(QMouseEvent* event) override { pressedAt_ = event->position().toPoint(); }
    // As in most programs, the drag begins once the pointer has moved a little.
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) || dragging_) return;
        if ((event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
        dragging_ = true;
        auto* mime = new QMimeData;
        if (kind_ == u"files") {
            QList<QUrl> urls;
            for (const QString& path : values_) urls << QUrl::fromLocalFile(path);
            mime->setUrls(urls);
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
    const QStringList args = app.arguments();
    if (args.size() < 4) return 2;
    Source source(args.at(3), args.mid(4));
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
        std::printf("ready\n");
        std::fflush(stdout);
    });
    ready.start(10);
    return app.exec();
}
