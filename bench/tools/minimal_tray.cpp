// The yardstick for bench_startup: a minimal Qt tray program. A tray icon
// with a menu, and the same single-instance name on the session bus as
// pelmar, answering `Launch` from its event loop.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

class Instance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pelmar.Pelmar")
public slots:
    Q_SCRIPTABLE void Launch(const QStringList&) {}
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    Instance instance;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.registerObject(QStringLiteral("/org/pelmar/Pelmar"), &instance, QDBusConnection::ExportScriptableSlots);
    bus.interface()->registerService(QStringLiteral("org.pelmar.Pelmar"));

    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setBrush(Qt::black);
    painter.drawEllipse(3, 3, 16, 16);
    painter.end();

    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.setContextMenu(&menu);
    tray.show();
    return app.exec();
}

#include "minimal_tray.moc"
