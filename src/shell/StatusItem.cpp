#include "shell/StatusItem.h"

#include "design/Icons.h"
#include "design/core/Theme.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPointF>
#include <QSystemTrayIcon>

namespace pelmar {

namespace {

constexpr qreal iconPoints = 18;

QIcon symbolIcon(const QString& symbol, const QPalette& palette) {
    QIcon icon;
    if (symbol.isEmpty() || !Icons::has(symbol))
        return icon;
    const qreal dpr = 2;  // sharp on high-density screens, scaled down elsewhere
    const qreal size = 16;
    icon.addPixmap(Icons::pixmap(symbol, size, palette.color(QPalette::Active, QPalette::Text), dpr),
                   QIcon::Normal);
    icon.addPixmap(Icons::pixmap(symbol, size, palette.color(QPalette::Active, QPalette::HighlightedText), dpr),
                   QIcon::Active);
    icon.addPixmap(Icons::pixmap(symbol, size, palette.color(QPalette::Disabled, QPalette::Text), dpr),
                   QIcon::Disabled);
    return icon;
}

}  // namespace

StatusItem::StatusItem(StatusMenu::Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {
    menu_ = new QMenu();
    menu_->setToolTipsVisible(true);
    tray_ = new QSystemTrayIcon(this);
    tray_->setIcon(icon(false));
    tray_->setToolTip(QStringLiteral("pelmar: click for the menu, or drag files to the screen's corner"));
    tray_->setContextMenu(menu_);
    // Rebuilt on every opening, so titles, the permission warning and the
    // shortcuts shown are always current.
    connect(menu_, &QMenu::aboutToShow, this, &StatusItem::rebuildMenu);
    // A left click opens the same menu as the right click.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && menu_ && !menu_->isVisible())
            menu_->popup(QCursor::pos());
    });
}

StatusItem::~StatusItem() { delete menu_; }

namespace {

std::function<bool()>& trayQuery() {
    static std::function<bool()> query;
    return query;
}

}  // namespace

bool StatusItem::trayAvailable() {
    return trayQuery() ? trayQuery()() : QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::setTrayQuery(std::function<bool()> query) { trayQuery() = std::move(query); }

void StatusItem::setVisible(bool visible) { tray_->setVisible(visible); }

bool StatusItem::isVisible() const { return tray_->isVisible(); }

void StatusItem::highlight(bool on) {
    highlighted_ = on;
    tray_->setIcon(icon(on));
}

void StatusItem::rebuildMenu() {
    if (!menu_)
        return;
    render(menu_, StatusMenu::model(StatusMenu::currentState(hooks_)),
           [this](StatusMenu::Action action) { run(action); });
}

void StatusItem::run(StatusMenu::Action action) {
    auto it = hooks_.actions.find(action);
    if (it != hooks_.actions.end() && it->second)
        it->second();
}

QIcon StatusItem::icon(bool filled) {
    QImage mark = Theme::statusImage(iconPoints, filled);
    if (mark.isNull()) {
        // No mark: the glyph the menu bar shows in its place.
        const qreal dpr = 2;
        mark = QImage(QSize(iconPoints * dpr, iconPoints * dpr), QImage::Format_ARGB32_Premultiplied);
        mark.setDevicePixelRatio(dpr);
        mark.fill(Qt::transparent);
        QPainter painter(&mark);
        QFont font = painter.font();
        font.setPixelSize(int(iconPoints * 0.9));
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, 0, iconPoints, iconPoints), Qt::AlignCenter, QStringLiteral("\u25F1"));
    }
    // The mark is a mask that the macOS menu bar colours for its background.
    // Tray panels do not, and they may be dark or light: draw it white with a
    // thin dark rim so it reads on either.
    const QImage rim = Theme::tinted(mark, QColor(0, 0, 0, 150));
    const QImage ink = Theme::tinted(mark, QColor(250, 250, 250));
    QImage icon(mark.size(), QImage::Format_ARGB32_Premultiplied);
    icon.setDevicePixelRatio(mark.devicePixelRatio());
    icon.fill(Qt::transparent);
    {
        QPainter painter(&icon);
        const qreal step = 1.0 / mark.devicePixelRatio();  // one device pixel
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (dx || dy)
                    painter.drawImage(QPointF(dx * step, dy * step), rim);
        painter.drawImage(QPointF(0, 0), ink);
    }
    return QIcon(QPixmap::fromImage(icon));
}

void StatusItem::render(QMenu* menu, const std::vector<StatusMenu::Item>& items,
                        const std::function<void(StatusMenu::Action)>& run) {
    for (QAction* action : menu->actions()) {
        menu->removeAction(action);
        if (action->parent() == menu)
            action->deleteLater();
    }
    const QPalette palette = menu->palette();
    for (const StatusMenu::Item& item : items) {
        if (item.isSeparator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.title);
        action->setIcon(symbolIcon(item.symbol, palette));
        action->setIconVisibleInMenu(!item.symbol.isEmpty());
        action->setToolTip(item.toolTip);
        action->setEnabled(item.enabled);
        if (!item.keyEquivalent.isEmpty()) {
            // Shown beside the item only: the global shortcut reacts to the keys.
            action->setShortcut(item.keyEquivalent);
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        if (item.action) {
            const StatusMenu::Action what = *item.action;
            QObject::connect(action, &QAction::triggered, menu, [run, what] { run(what); });
        }
    }
}

}  // namespace pelmar
