/*
 * Builds a small floating panel with a heading and two glass rows, and hands the chosen row's
 * background to a callback. A row's click runs pick, which hides the panel first and calls back
 * second. Showing the panel starts a watch on pointer presses and hiding it drops the watch.
 * Escape, a reported press and a pick alike end in closePanel.
 */
#include "annotate/DownloadChooser.h"

#include "design/GlassStyle.h"
#include "design/Icons.h"
#include "design/core/Palette.h"
#include "design/core/Theme.h"
#include "platform/PointerPresses.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace pelmar {

namespace {

struct RowSpec {
    DownloadBackground background;
    const char* symbol;
    const char* title;
};

// Table order is the order of the rows from top to bottom. A row with its gap takes 34 + 6 = 40 of
// the panel's 118, so a third entry needs a taller kSize.
constexpr RowSpec kRows[] = {
    {DownloadBackground::black, "arrow.down.circle.fill", "Download on black"},
    {DownloadBackground::white, "arrow.down.circle", "Download on white"},
};

constexpr qreal kRowSymbol = 13;

}  // namespace

DownloadRow::DownloadRow(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    setText(title);
    setAccessibleName(title);
    setAttribute(Qt::WA_Hover);
    // A click on a row leaves the keyboard with the panel, whose keyPressEvent handles Escape.
    setFocusPolicy(Qt::NoFocus);
    // The width of 164 is what the panel's side margins leave: 188 - 12 - 12.
    setFixedSize(sizeHint());
}

void DownloadRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    update();
}

void DownloadRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

void DownloadRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    GlassStyle::paint(painter, QRectF(rect()), 10, hovering_ ? GlassState::hover : GlassState::rest, true);

    // The symbol hugs the title; both sit on the row's vertical centre.
    const qreal side = kRowSymbol * 1.3;
    // The side is 13 * 1.3 = 16.9, so in a row 34 high the icon's top is at 8.55.
    const QRectF icon(10, (height() - side) / 2, side, side);
    Icons::render(painter, icon, symbol_, Palette::ink());
    const QFont font = Theme::Font::body.font();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(Palette::ink());
    // drawText takes the baseline, not the top, so the ascent is added to the top of the centred
    // line.
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    painter.drawText(QPointF(icon.right() + metrics.horizontalAdvance(u' ') + 2, baseline), text());
}

DownloadChooser::DownloadChooser(std::function<void(DownloadBackground)> onPick)
    : FloatingPanel(kSize, 14, GlassMaterial::underWindowBackground), onPick_(std::move(onPick)) {
    setLevel(WindowLevel::overlayChooser);
    setWindowTitle(QStringLiteral("Download"));
    // Shown, it takes the keyboard, for Escape.
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setFixedSize(kSize);

    auto* column = new QVBoxLayout(glass());
    column->setContentsMargins(12, 12, 12, 0);
    column->setSpacing(6);
    auto* heading = new QLabel(QStringLiteral("DOWNLOAD"), glass());
    heading->setFont(Theme::Font::section.font());
    QPalette palette = heading->palette();
    palette.setColor(QPalette::WindowText, Theme::Ink::tertiary());
    heading->setPalette(palette);
    column->addWidget(heading, 0, Qt::AlignLeft);
    // The layout's own spacing of 6 still applies here; the extra 2 makes the gap below the
    // heading 8.
    column->addSpacing(8 - column->spacing());
    for (const RowSpec& spec : kRows) {
        auto* row = new DownloadRow(QString::fromLatin1(spec.symbol), QString::fromLatin1(spec.title), glass());
        connect(row, &QAbstractButton::clicked, this, [this, background = spec.background] { pick(background); });
        column->addWidget(row, 0, Qt::AlignLeft);
        rows_ << row;
    }
    column->addStretch(1);
}

DownloadChooser::~DownloadChooser() = default;

void DownloadChooser::pick(DownloadBackground background) {
    closePanel();
    // The pick may end the session, and with it this chooser.
    const auto onPick = onPick_;
    // Runs the local copy and touches no member afterwards, since the chooser may be gone by then.
    if (onPick) onPick(background);
}

void DownloadChooser::closePanel() {
    if (isVisible()) hide();
}

void DownloadChooser::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        closePanel();
        return;
    }
    FloatingPanel::keyPressEvent(event);
}

void DownloadChooser::showEvent(QShowEvent* event) {
    FloatingPanel::showEvent(event);
    // The guarded pointer turns null with the chooser, so a late report does nothing.
    QPointer<DownloadChooser> self(this);
    outsidePresses_ = PointerPresses::shared().watch([self] {
        if (self) self->closePanel();
    });
}

void DownloadChooser::hideEvent(QHideEvent* event) {
    outsidePresses_.reset();
    FloatingPanel::hideEvent(event);
}

}  // namespace pelmar
