/*
 * Lays out a strip of equally wide views and keeps it pinned to the bottom of a host view.
 * Installing makes the bar a child of the host and an event filter on it, so each resize of the
 * host sets the bar's geometry again. The self-test runs this path on a small cell and reports the
 * sizes through formatNumber().
 */
#include "design/FileActionBar.h"

#include "design/IconButton.h"
#include "design/core/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <charconv>
#include <cstdio>

namespace pelmar {

ActionBar::ActionBar(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 4, 3, 4);
    layout->setSpacing(0);
}

void ActionBar::addArrangedView(QWidget* view) {
    // Equal shares of the width whatever each view would like.
    QSizePolicy policy = view->sizePolicy();
    // Ignoring the size hints and giving each view stretch 1 makes the shares equal: 98 wide less
    // 6 of margins leaves 92, or 23 for each of four views.
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    view->setSizePolicy(policy);
    static_cast<QHBoxLayout*>(layout())->addWidget(view, 1, Qt::AlignVCenter);
    arranged_ << view;
}

void ActionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::Fill::scrim());
}

void installActionBar(ActionBar* bar, QWidget* view) {
    // A bar moved to another view must stop listening to the former one.
    if (bar->pinnedTo_)
        bar->pinnedTo_->removeEventFilter(bar);
    bar->setParent(view);
    bar->pinnedTo_ = view;
    view->installEventFilter(bar);
    bar->setGeometry(0, view->height() - FileActionBar::height, view->width(), FileActionBar::height);
    // Changing the parent hides a widget, so the bar has to be shown again.
    bar->show();
}

bool ActionBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pinnedTo_ && event->type() == QEvent::Resize)
        setGeometry(0, pinnedTo_->height() - FileActionBar::height, pinnedTo_->width(),
                    FileActionBar::height);
    // The host still has to handle its own resize, so the event is never consumed.
    return false;
}

namespace FileActionBar {

// Has no parent yet: the caller owns the bar until install() hands it to a view.
ActionBar* make() { return new ActionBar(); }

void install(ActionBar* bar, QWidget* view) { installActionBar(bar, view); }

QString formatNumber(double value) {
    char buffer[64];
    // Gives the shortest form that reads back exactly, whatever the locale; 64 characters are
    // ample for that.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // 98 becomes "98.0", while 0.5 and 1e+30 stay as they are. The letters n and i keep the suffix
    // off "nan" and "inf".
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') && !text.contains(u'i'))
        text += QStringLiteral(".0");
    return text;
}

QString layoutSelfTest() {
    // On the stack: the bar and its buttons are its descendants and go with it on return.
    QWidget cell;
    cell.resize(98, 98);
    ActionBar* bar = make();
    install(bar, &cell);
    const std::pair<const char*, const char*> actions[] = {
        {"doc.on.doc", "Copy"}, {"pencil.tip", "Edit"}, {"folder", "Show in Folder"},
        {"trash", "Move to Trash"}};
    for (const auto& [symbol, label] : actions) {
        auto* button = new IconButton(QString::fromLatin1(symbol), QString::fromLatin1(label),
                                      QString(), 14, QSize(49, 49));
        button->setTintOverride(QColor(Qt::white));
        button->setFillsAlignmentRect(true);
        button->setFixedHeight(34);
        bar->addArrangedView(button);
    }
    // The cell is never shown, so the layout is run by hand before the geometry is read.
    bar->layout()->activate();
    const QList<QWidget*> views = bar->arrangedViews();
    const QRect first = views.isEmpty() ? QRect() : views.front()->geometry();
    const QString line = QStringLiteral("action bar ok: cell ") + formatNumber(cell.width()) +
                         QStringLiteral("pt, ") + QString::number(views.size()) +
                         QStringLiteral(" buttons of ") + formatNumber(first.width()) +
                         QStringLiteral("x") + formatNumber(first.height()) + QStringLiteral("pt");
    std::printf("%s\n", line.toUtf8().constData());
    // Gets the line out at once even when the output is a pipe.
    std::fflush(stdout);
    return line;
}

}  // namespace FileActionBar

}  // namespace pelmar
