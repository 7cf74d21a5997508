/*
 * Builds a small glass panel that tells the user how to reach the program without a tray icon, and
 * keeps at most one at a time through a shared QPointer. show() composes the advice, prints it,
 * places the panel and then starts its timer. The timer or a mouse press dismisses the panel.
 * Hiding it schedules its deletion, which clears the pointer and lets show() work again.
 */
#include "shell/NoTrayNotice.h"

#include "design/SymbolView.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "platform/GlobalShortcuts.h"
#include "platform/Screens.h"
#include "shell/Shortcuts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

namespace pelmar {

namespace {

constexpr int kMaxWidth = 520;

QPointer<NoTrayNotice>& shown() {
    static QPointer<NoTrayNotice> notice;
    return notice;
}

QFont headingFont() { return Typeface::sans(13, QFont::DemiBold); }
QFont adviceFont() { return Typeface::sans(12, QFont::Normal); }

QLabel* line(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, color);
    label->setPalette(colours);
    return label;
}

}  // namespace

QString NoTrayNotice::heading() { return QStringLiteral("No system tray found"); }

QString NoTrayNotice::advice(const QString& shortcut) {
    const QString settings = QStringLiteral("Run pelmar again to open the settings window.");
    if (shortcut.isEmpty())
        return settings;
    return QStringLiteral("Capture with %1. ").arg(shortcut) + settings;
}

QString NoTrayNotice::captureShortcut() {
    const GlobalShortcuts& shortcuts = GlobalShortcuts::shared();
    for (const Shortcuts::Name* name : {&Shortcuts::captureRegion, &Shortcuts::captureScreen}) {
        if (shortcuts.isEnabled(*name))
            return shortcuts.displayText(*name);
    }
    return {};
}

NoTrayNotice::NoTrayNotice(const QString& advice)
    : FloatingPanel(QSize(kMaxWidth, 64), 16, GlassMaterial::hudWindow) {
    setWindowTitle(QStringLiteral("pelmar"));
    setLevel(WindowLevel::status);
    glass()->setBorderColor(Palette::hairlineStrong());

    auto* icon = new SymbolView(glass());
    icon->setSymbol(QStringLiteral("exclamationmark.circle"));
    icon->setColor(Palette::green());
    icon->setWeight(Icons::Weight::bold);
    icon->setFixedSize(18, 18);
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    text->addWidget(line(heading(), headingFont(), Palette::ink(), glass()));
    text->addWidget(line(advice, adviceFont(), Palette::ink2(), glass()));
    auto* row = new QHBoxLayout(glass());
    row->setContentsMargins(12, 10, 16, 11);
    row->setSpacing(10);
    // Aligned to the top so that the icon stays beside the heading when the advice wraps.
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(text, 1);
    // As wide as the longer line, up to a limit past which the advice wraps.
    const qreal textWidth = std::max(QFontMetricsF(headingFont()).horizontalAdvance(heading()),
                                     QFontMetricsF(adviceFont()).horizontalAdvance(advice));
    // Left margin 12, icon 18, gap 10, right margin 16 and 2 spare pixels add up to 58. Text 299.4
    // wide rounds up to 300 and gives 358; the limit takes over above 462.
    const int w = std::min(kMaxWidth, int(std::ceil(textWidth)) + 12 + 18 + 10 + 16 + 2);
    // Wrapping labels make the height depend on the width, so the width has to be settled first.
    setFixedSize(w, row->heightForWidth(w));

    timer_.setSingleShot(true);
    timer_.setInterval(seconds * 1000);
    connect(&timer_, &QTimer::timeout, this, &FloatingPanel::dismiss);
}

NoTrayNotice* NoTrayNotice::current() { return shown(); }

void NoTrayNotice::standClearOf(const QRect& area) {
    NoTrayNotice* notice = shown();
    if (!notice) return;
    const QRect rest = notice->restingFrame();
    // Only the vertical position changes. With area.top() at 900 and a notice 50 high whose top is
    // 920, the shift is -82: the new top is 838 and the last row 887.
    if (rest.intersects(area)) notice->shift(QPoint(0, area.top() - 12 - rest.height() - rest.top()));
}

void NoTrayNotice::show() {
    if (shown())
        return;
    const QString advice = NoTrayNotice::advice(captureShortcut());
    // Printed before looking for screens, so the words get out even when no panel can be shown.
    std::fprintf(stderr, "pelmar: %s. %s\n", qPrintable(heading()), qPrintable(advice));
    std::fflush(stderr);
    const auto screens = Screens::shared().all();
    if (screens.empty())
        return;  // nowhere to show it; standard error has it
    auto* notice = new NoTrayNotice(advice);
    shown() = notice;
    // Where toasts stand: 16 pt inside the bottom-right corner of the work area.
    const QRect area = screens.front().availableGeometry;
    // Needs the final size from the constructor. In a 1920 by 1040 work area at the origin, a 358
    // by 50 notice lands at 1546, 974.
    notice->move(area.x() + area.width() - notice->width() - 16,
                 area.y() + area.height() - notice->height() - 16);
    notice->present(true);
    notice->timer_.start();
}

void NoTrayNotice::mousePressEvent(QMouseEvent*) {
    // Stopped first so that the timeout does not dismiss a panel that is already closing.
    timer_.stop();
    dismiss();
}

// Deletion is deferred because the notice is still handling its own event. Any hide leads here,
// not just dismiss().
void NoTrayNotice::hideEvent(QHideEvent* event) {
    FloatingPanel::hideEvent(event);
    deleteLater();  // shown once: gone once dismissed
}

}  // namespace pelmar
