#include "platform/Workspace.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>

namespace pelmar {
namespace {

// A stand-in file manager on the session bus that notes what it is shown.
class FileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QString startupId;

public slots:
    void ShowItems(const QStringList& uris, const QString& startup) {
        shown += uris;
        startupId = startup;
    }
};

TEST(Workspace, RevealAsksTheFileManagerToShowTheFile) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
    FileManager manager;
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    if (!bus.registerService("org.freedesktop.FileManager1")) {
        bus.unregisterObject("/org/freedesktop/FileManager1");
        GTEST_SKIP() << "another file manager owns the name";
    }
    LinuxWorkspace().reveal("/tmp/some folder/shot #1.png");
    EXPECT_TRUE(test::waitUntil([&] { return !manager.shown.isEmpty(); }));
    EXPECT_EQ(manager.shown, QStringList{"file:///tmp/some%20folder/shot%20%231.png"});
    EXPECT_EQ(manager.startupId, QString());
    // Several files go in one call, selected together.
    manager.shown.clear();
    LinuxWorkspace().reveal(std::vector<std::filesystem::path>{"/tmp/a.png", "/tmp/b.jpg"});
    EXPECT_TRUE(test::waitUntil([&] { return manager.shown.size() == 2; }));
    EXPECT_EQ(manager.shown, (QStringList{"file:///tmp/a.png", "file:///tmp/b.jpg"}));
    bus.unregisterService("org.freedesktop.FileManager1");
    bus.unregisterObject("/org/freedesktop/FileManager1");

    // With nobody to show it, reveal returns at once.
    LinuxWorkspace().reveal("/tmp/another.png");
}

TEST(Workspace, TestsInstallAFake) {
    FakeWorkspace fake;
    Workspace::install(&fake);
    Workspace::shared().reveal("/tmp/x.png");
    Workspace::install(nullptr);
    EXPECT_EQ(fake.revealed, std::vector<std::filesystem::path>{"/tmp/x.png"});
    EXPECT_NE(&Workspace::shared(), &fake);
}

}  // namespace
}  // namespace pelmar

#include "WorkspaceTest.moc"
