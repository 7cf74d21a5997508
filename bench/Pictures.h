// The screens the capture benchmarks show and grab, 1920x1080.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace pelmar::bench {

// Draws two synthetic 1920 x 1080 screens, one noisy and one of flat colours and text, and shows a
// picture in a frameless window for grabbing. Both pictures come from generators with fixed seeds,
// so the random choices repeat from run to run as long as the order of draws stays the same. A
// picture is passed to the window's present(), which runs the event loop itself until the paint
// event has set a flag, and then a little longer. The window needs a running widget application;
// the pictures only need Qt's painting and fonts.
inline constexpr int kScreenWidth = 1920, kScreenHeight = 1080;

// The grainy one: a photo (smooth shapes with grain) under window panels,
// toolbars with buttons and lines of text. Grain is the worst case for PNG.
inline QImage grainyScreen() {
    QImage image(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
    // The draws go in order to the grain, each window's button hues and row values, and last the
    // photo's noise. Changing the number of draws in one step alters all later ones.
    QRandomGenerator rng(2024);
    for (int y = 0; y < kScreenHeight; ++y) {
        // The cast holds because Format_RGB32 stores one 32-bit QRgb per pixel.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kScreenWidth; ++x) {
            const double s = std::sin(x * 0.011) * std::cos(y * 0.017) + std::sin((x + y) * 0.004);
            // From -6 to 6, and the same amount for all three channels, so the grain changes
            // brightness more than hue.
            const int grain = static_cast<int>(rng.bounded(13)) - 6;
            // The clamps matter at the ends: with s at -2 red is -10 before grain, and blue is 240
            // plus up to 53 from y / 20.
            row[x] = qRgb(std::clamp(int(110 + 60 * s) + grain, 0, 255), std::clamp(int(90 + 40 * std::cos(x * 0.003)) + grain, 0, 255),
                          std::clamp(int(140 - 50 * s + y / 20) + grain, 0, 255));
        }
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font("DejaVu Sans");
    font.setPixelSize(13);
    p.setFont(font);
    // Painted in this order, so a later window covers the earlier ones where they overlap.
    const QRect windows[] = {{80, 60, 900, 640}, {700, 300, 1000, 700}, {1300, 40, 560, 420}};
    for (const QRect& w : windows) {
        p.fillRect(w, QColor(246, 246, 248));
        p.fillRect(QRect(w.x(), w.y(), w.width(), 34), QColor(226, 226, 230));
        for (int b = 0; b < 8; ++b)
            p.fillRect(QRect(w.x() + 12 + b * 44, w.y() + 44, 36, 24),
                       QColor::fromHsv(int(rng.bounded(360)), 90, 220));
        p.setPen(QColor(40, 40, 44));
        // For the first window, y 60 and bottom 699, the baselines run from 152 to 679: 32 rows.
        for (int y = w.y() + 92; y < w.bottom() - 10; y += 17)
            p.drawText(w.x() + 16, y,
                       QStringLiteral("%1  The quick brown fox jumps over the lazy dog — row %2, value %3")
                           .arg(y % 7).arg(y).arg(rng.bounded(100000)));
        p.setPen(QColor(180, 180, 190));
        // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and
        // height, so it is shrunk to keep the border inside the window.
        p.drawRect(w.adjusted(0, 0, -1, -1));
    }
    // A photo inside one window: a gradient under noise.
    QLinearGradient g(1320, 120, 1840, 440);
    g.setColorAt(0, QColor(250, 200, 120));
    g.setColorAt(1, QColor(30, 60, 120));
    p.fillRect(QRect(1320, 120, 520, 320), g);
    // The loop below writes to the same pixels directly, so the painter has to be finished first.
    p.end();
    for (int y = 120; y < 440; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 1320; x < 1840; ++x) {
            // From -12 to 12, twice the range of the background grain. Near the bright corner red
            // is 250, so 250 + 12 is clamped to 255.
            const int n = static_cast<int>(rng.bounded(25)) - 12;
            row[x] = qRgb(std::clamp(qRed(row[x]) + n, 0, 255), std::clamp(qGreen(row[x]) + n, 0, 255),
                          std::clamp(qBlue(row[x]) + n, 0, 255));
        }
    }
    return image;
}

namespace detail {

// A window: a title bar with its name and three round buttons, a body of `body` colour.
inline QRect drawWindow(QPainter& p, const QRect& frame, const QString& title, QColor body) {
    // Changes the painter's pen, brush and font and does not restore them: it ends with no pen,
    // the last dot's brush and a bold font. Callers set their own before drawing on.
    p.setPen(QColor(0, 0, 0, 60));
    p.setBrush(Qt::NoBrush);
    // Grown by one pixel to the left and top, the outline runs just outside the frame, where the
    // fills below do not cover it.
    p.drawRect(frame.adjusted(-1, -1, 0, 0));
    p.fillRect(QRect(frame.x(), frame.y(), frame.width(), 30), QColor(235, 235, 237));
    p.setPen(QColor(50, 50, 54));
    QFont font("DejaVu Sans");
    font.setPixelSize(13);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(frame.x(), frame.y(), frame.width(), 30), Qt::AlignCenter, title);
    const QColor dots[] = {QColor(237, 106, 94), QColor(245, 191, 79), QColor(98, 197, 84)};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        p.setBrush(dots[i]);
        // Centres are 18, 38 and 58 pixels from the left edge, and 15 down, the middle of the
        // 30-pixel bar.
        p.drawEllipse(QPoint(frame.x() + 18 + i * 20, frame.y() + 15), 6, 6);
    }
    // Callers lay out their content from this rectangle: a frame at y 60 and 900 high gives a body
    // at y 90, 870 high.
    const QRect inside(frame.x(), frame.y() + 30, frame.width(), frame.height() - 30);
    p.fillRect(inside, body);
    return inside;
}

}  // namespace detail

// The realistic one: what a screen mostly shows. A flat wallpaper, a top
// panel, a browser page with a side bar, headings, paragraphs and buttons, a
// code editor with coloured source, and a terminal; anti-aliased text on
// flat colours, no grain.
inline QImage desktopScreen() {
    // Later parts cover earlier ones, so the drawing order is the stacking order: browser, then
    // editor, then terminal.
    QImage image(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient wall(0, 0, 0, kScreenHeight);
    wall.setColorAt(0, QColor(58, 84, 124));
    wall.setColorAt(1, QColor(34, 48, 78));
    p.fillRect(image.rect(), wall);

    // Top panel with a clock and a few indicators.
    p.fillRect(QRect(0, 0, kScreenWidth, 28), QColor(24, 24, 28));
    QFont ui("DejaVu Sans");
    ui.setPixelSize(13);
    p.setFont(ui);
    p.setPen(QColor(230, 230, 235));
    p.drawText(QRect(12, 0, 400, 28), Qt::AlignVCenter, QStringLiteral("Activities    Files    Terminal    Browser"));
    p.drawText(QRect(0, 0, kScreenWidth, 28), Qt::AlignCenter, QStringLiteral("Thu 14:27"));
    p.drawText(QRect(kScreenWidth - 220, 0, 208, 28), Qt::AlignVCenter | Qt::AlignRight,
               QStringLiteral("EN   ◀)   ⚡ 84 %"));

    // The texts, token colours and indents below all draw from this one generator, so a new draw
    // in one window changes the windows painted after it.
    QRandomGenerator rng(7);
    const QString words[] = {QStringLiteral("screen"), QStringLiteral("capture"), QStringLiteral("window"),
                             QStringLiteral("the"), QStringLiteral("settings"), QStringLiteral("of"),
                             QStringLiteral("and"), QStringLiteral("a"), QStringLiteral("picture"),
                             QStringLiteral("library"), QStringLiteral("shortcut"), QStringLiteral("folder"),
                             QStringLiteral("to"), QStringLiteral("with"), QStringLiteral("file"),
                             QStringLiteral("desktop"), QStringLiteral("tray"), QStringLiteral("when")};
    // Joins n random words, capitalises the first and swaps the trailing space for a full stop. n
    // must be at least 1, since s[0] needs a character. Callers that want no full stop use
    // chopped(1).
    const auto sentence = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i) s += words[rng.bounded(int(std::size(words)))] + u' ';
        s[0] = s[0].toUpper();
        return s.trimmed() + u'.';
    };

    // Browser: tab strip, address bar, side bar, article.
    const QRect page = detail::drawWindow(p, QRect(60, 60, 1180, 900), QStringLiteral("Release notes — Browser"),
                                          QColor(255, 255, 255));
    p.fillRect(QRect(page.x(), page.y(), page.width(), 40), QColor(222, 225, 230));
    p.setBrush(QColor(255, 255, 255));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRect(page.x() + 90, page.y() + 7, page.width() - 180, 26), 13, 13);
    p.setPen(QColor(90, 90, 96));
    p.setFont(ui);
    p.drawText(QRect(page.x() + 110, page.y() + 7, 600, 26), Qt::AlignVCenter,
               QStringLiteral("https://example.org/notes/2025/release"));
    p.fillRect(QRect(page.x(), page.y() + 40, 240, page.height() - 40), QColor(246, 247, 249));
    for (int i = 0; i < 22; ++i) {
        // The fourth entry is blue, like the selected item of a side bar.
        p.setPen(i == 3 ? QColor(26, 115, 232) : QColor(60, 64, 67));
        p.drawText(page.x() + 24, page.y() + 80 + i * 30, sentence(2).chopped(1));
    }
    // A running baseline: a section takes 40 for its heading, 7 x 22 for text, 10 for a gap and 70
    // for buttons, 274 in all, so headings sit at 180, 454 and 728.
    int y = page.y() + 90;
    const int left = page.x() + 280;
    QFont heading("DejaVu Sans");
    heading.setPixelSize(28);
    heading.setBold(true);
    QFont body("DejaVu Serif");
    body.setPixelSize(15);
    for (int section = 0; section < 3; ++section) {
        p.setFont(heading);
        p.setPen(QColor(32, 33, 36));
        p.drawText(left, y, sentence(3).chopped(1));
        y += 40;
        p.setFont(body);
        p.setPen(QColor(60, 64, 67));
        // 11 to 14 words a line; the length is drawn before the words.
        for (int line = 0; line < 7; ++line, y += 22) p.drawText(left, y, sentence(11 + rng.bounded(4)));
        y += 10;
        for (int b = 0; b < 3; ++b) {
            p.setPen(Qt::NoPen);
            // The first button is filled blue with white text, the other two grey with blue text.
            p.setBrush(b == 0 ? QColor(26, 115, 232) : QColor(241, 243, 244));
            const QRect button(left + b * 130, y, 118, 34);
            p.drawRoundedRect(button, 6, 6);
            p.setPen(b == 0 ? QColor(255, 255, 255) : QColor(26, 115, 232));
            p.setFont(ui);
            p.drawText(button, Qt::AlignCenter, words[rng.bounded(int(std::size(words)))]);
        }
        y += 70;
    }

    // Code editor, dark.
    const QRect editor = detail::drawWindow(p, QRect(1000, 120, 860, 620), QStringLiteral("CaptureLibrary.cpp — Editor"),
                                            QColor(40, 42, 54));
    p.fillRect(QRect(editor.x(), editor.y(), 48, editor.height()), QColor(33, 34, 44));
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(14);
    p.setFont(mono);
    const QColor syntax[] = {QColor(255, 121, 198), QColor(139, 233, 253), QColor(241, 250, 140),
                             QColor(248, 248, 242), QColor(98, 114, 164), QColor(80, 250, 123)};
    for (int line = 0; line < 31; ++line) {
        const int baseline = editor.y() + 22 + line * 19;
        p.setPen(QColor(98, 114, 164));
        // Numbers 120 to 150, right-aligned in 40 of the gutter's 48 pixels.
        p.drawText(QRect(editor.x(), baseline - 14, 40, 19), Qt::AlignRight, QString::number(line + 120));
        // Zero to three indent steps of 28 pixels.
        int x = editor.x() + 64 + 28 * int(rng.bounded(4));
        const int tokens = 2 + int(rng.bounded(7));
        for (int t = 0; t < tokens; ++t) {
            // With at most 8 tokens, t is 0 to 7: tokens 2 and 5 get an opening bracket, 3 and 7 a
            // closing one with a semicolon.
            const QString token = words[rng.bounded(int(std::size(words)))] +
                                  (t % 3 == 2 ? QStringLiteral("(") : t % 4 == 3 ? QStringLiteral(");") : QString());
            p.setPen(syntax[rng.bounded(int(std::size(syntax)))]);
            p.drawText(x, baseline, token);
            // Counts 9 pixels a character plus one for the space instead of measuring the font:
            // "file(" moves x on by 54.
            x += 9 * (int(token.size()) + 1);
        }
    }

    // Terminal.
    const QRect term = detail::drawWindow(p, QRect(1100, 640, 780, 400), QStringLiteral("user@host: ~/src"),
                                          QColor(18, 18, 20));
    p.setFont(mono);
    for (int line = 0; line < 19; ++line) {
        const int baseline = term.y() + 20 + line * 18;
        p.setPen(QColor(80, 250, 123));
        p.drawText(term.x() + 10, baseline, QStringLiteral("user@host:~/src$"));
        p.setPen(QColor(220, 220, 220));
        // The prompt has 16 characters; 17 steps of 9 pixels leave a space after it.
        p.drawText(term.x() + 10 + 9 * 17, baseline, sentence(3 + rng.bounded(5)).toLower());
    }
    return image;
}

// A window over the whole screen showing one of the pictures, so that every
// grabber sees the same thing.
class Backdrop : public QWidget {
public:
    Backdrop() {
        // Bypassing the window manager keeps it from adding a frame or moving the window off 0, 0.
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(0, 0, kScreenWidth, kScreenHeight);
    }

    // Shows `image` and waits until it is painted and the server has settled.
    bool present(QImage image) {
        image_ = std::move(image);
        // Cleared before events run, so only a paint of the new image can end the wait.
        painted_ = false;
        show();
        // On a second call the window is already visible and show() alone would not repaint it.
        update();
        QElapsedTimer waited;
        waited.start();
        while (!painted_ && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The flag only says that our side has painted; these 500 ms give the X server time to put
        // it on screen.
        waited.restart();
        while (waited.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // False when no paint came within the 10 seconds or the settling time after them.
        return painted_;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Drawn unscaled from the corner, so an image of the screen's size fills the window.
        QPainter(this).drawImage(0, 0, image_);
        painted_ = true;
    }

private:
    // Kept after present() because any later repaint draws it again.
    QImage image_;
    bool painted_ = false;
};

}  // namespace pelmar::bench
