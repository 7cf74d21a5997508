// A window with a tall page of numbered rows, for the scrolling-capture tests.
// Every row carries its number as text and as a bar code that tests read
// back from a stitched picture. Once the page is on screen the program prints
//   page <x> <y> <width> <height> <content height> <row height>
// (the viewport in Qt global coordinates) and keeps running until killed.
//
// usage: pelmar_scroll_page [rows]
#include <QApplication>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <cstdio>

namespace {

constexpr int kRowHeight = 23;
constexpr int kWidth = 480;

class Page final : public QWidget {
public:
    explicit Page(int rows) : rows_(rows) { setFixedSize(kWidth, rows * kRowHeight); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        const int firstRow = std::max(0, event->rect().top() / kRowHeight);
        const int lastRow = std::min(rows_ - 1, event->rect().bottom() / kRowHeight);
        for (int row = firstRow; row <= lastRow; ++row) {
            const int top = row * kRowHeight;
            p.fillRect(0, top, kWidth, kRowHeight, row % 2 ? QColor(246, 246, 250) : QColor(255, 255, 255));
            // Marker, then the number in ten bits, most significant first.
            p.fillRect(8, top + 3, 12, kRowHeight - 6, QColor(220, 0, 0));
            for (int bit = 0; bit < 10; ++bit) {
                const bool set = (row >> (9 - bit)) & 1;
                p.fillRect(28 + bit * 14, top + 3, 10, kRowHeight - 6, set ? Qt::black : QColor(200, 200, 200));
            }
            p.setPen(Qt::black);
            p.drawText(QRect(180, top, 120, kRowHeight), Qt::AlignVCenter, QString("Row %1").arg(row));
            p.fillRect(300, top + 6, (row * 37) % 160 + 8, kRowHeight - 12, QColor::fromHsv((row * 47) % 360, 160, 200));
            p.setPen(QColor(210, 210, 215));
            p.drawLine(0, top + kRowHeight - 1, kWidth, top + kRowHeight - 1);
        }
    }

private:
    int rows_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;

    QScrollArea area;
    area.setWindowFlags(Qt::FramelessWindowHint);
    area.setFrameShape(QFrame::NoFrame);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area.setWidget(new Page(rows));
    // One wheel notch moves 3 × 17 = 51 pixels: not a share of any pass.
    area.verticalScrollBar()->setSingleStep(17);
    area.setGeometry(120, 90, kWidth + area.verticalScrollBar()->sizeHint().width(), 640);
    area.show();

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!area.windowHandle() || !area.windowHandle()->isExposed()) return;
        poll.stop();
        const QPoint at = area.viewport()->mapToGlobal(QPoint(0, 0));
        std::printf("page %d %d %d %d %d %d\n", at.x(), at.y(), area.viewport()->width(),
                    area.viewport()->height(), rows * kRowHeight, kRowHeight);
        std::fflush(stdout);
    });
    poll.start(20);
    return app.exec();
}
