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
        // Appends, so the paths of several calls would pile up; the test clears the list before
        // its second reveal.
        shown += uris;
        startupId = startup;
    }
};

TEST(Workspace, RevealAsksTheFileManagerToShowTheFile) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
    FileManager manager;
    // The object goes on the bus before the name, so a caller who finds the name can already reach
    // the object.
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    if (!bus.registerService("org.freedesktop.FileManager1")) {
        // The bus connection outlives this test while manager does not, so the path is taken back
        // before skipping.
        bus.unregisterObject("/org/freedesktop/FileManager1");
        GTEST_SKIP() << "another file manager owns the name";
    }
    LinuxWorkspace().reveal("/tmp/some folder/shot #1.png");
    EXPECT_TRUE(test::waitUntil([&] { return !manager.shown.isEmpty(); }));
    // The space becomes %20 and the # becomes %23; a bare # would start a URI fragment and cut the
    // path short.
    EXPECT_EQ(manager.shown, QStringList{"file:///tmp/some%20folder/shot%20%231.png"});
    EXPECT_EQ(manager.startupId, QString());
    // Several files go in one call, selected together.
    manager.shown.clear();
    LinuxWorkspace().reveal(std::vector<std::filesystem::path>{"/tmp/a.png", "/tmp/b.jpg"});
    EXPECT_TRUE(test::waitUntil([&] { return manager.shown.size() == 2; }));
    EXPECT_EQ(manager.shown, (QStringList{"file:///tmp/a.png", "file:///tmp/b.jpg"}));
    // The next bus test skips itself while this name is registered, so it has to be released here.
    bus.unregisterService("org.freedesktop.FileManager1");
    bus.unregisterObject("/org/freedesktop/FileManager1");
}

// PATH set for the test's life, restored after it.
class ScopedPath {
public:
    explicit ScopedPath(const std::filesystem::path& dir) : saved_(qgetenv("PATH")) {
        // The directory replaces PATH instead of being put in front of it, so programs installed
        // on the machine are not found through it.
        qputenv("PATH", QByteArray::fromStdString(dir.string()));
    }
    ~ScopedPath() { qputenv("PATH", saved_); }

private:
    QByteArray saved_;
};

// Without a file manager on the bus the folder is opened by the desktop's
// opener when something there shows folders; otherwise the program is told,
// so it can say so.
TEST(Workspace, WithoutAFileManagerTheFolderOpensOrTheUserIsTold) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
    if (bus.interface()->isServiceRegistered("org.freedesktop.FileManager1"))
        GTEST_SKIP() << "a file manager owns the name";
    test::TempHome home;
    const std::filesystem::path folder = home / "some folder";
    std::vector<std::filesystem::path> unshown;
    Workspace::setUnshown([&](const std::filesystem::path& f) { unshown.push_back(f); });

    struct Case {
        const char* label;
        std::vector<const char*> programs;  // stand-ins on PATH
        std::string answer;                 // what they say shows folders
        std::string opened;                 // what the opener was given; empty: the user is told
    };
    const std::string gioDefault = "Default application for \"inode/directory\": files.desktop";
    const Case cases[] = {
        {"xdg", {"xdg-mime", "xdg-open"}, "files.desktop", folder.string() + "\n"},
        {"gio", {"gio"}, gioDefault, "open\n" + folder.string() + "\n"},
        {"xdgWithNothingForFolders", {"xdg-mime", "xdg-open"}, "", ""},
        {"gioWithNothingForFolders", {"gio"}, "No default applications for \"inode/directory\"", ""},
        {"xdgEmptyThenGio", {"xdg-mime", "xdg-open", "gio"}, "", ""},
        {"nothing", {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        unshown.clear();
        // Each case has its own directory and record, so programs or results of an earlier case
        // cannot leak into a later one.
        const std::filesystem::path bin = home / "bin" / c.label;
        const std::filesystem::path record = home / (std::string(c.label) + ".args");
        std::filesystem::create_directories(bin);
        // Answers questions ("query …", "mime …"), else notes what it was asked to open.
        const std::string script = "#!/bin/sh\ncase \"$1\" in query|mime) printf '%s\\n' '" + c.answer +
                                   "'; exit 0;; esac\nprintf '%s\\n' \"$@\" > \"" + record.string() + ".part\"\n/bin/mv \"" +
                                   record.string() + ".part\" \"" + record.string() + "\"\n";
        for (const char* program : c.programs) {
            test::writeFile(bin / program, script);
            std::filesystem::permissions(bin / program, std::filesystem::perms::owner_all);
        }
        const ScopedPath path(bin);
        // Both files lie in one folder, which must be opened, or reported as not shown, once and
        // not once per file.
        LinuxWorkspace().reveal(std::vector<std::filesystem::path>{folder / "shot.png", folder / "other.png"});
        if (!c.opened.empty()) {
            // The script writes a .part file and then renames it, so a record that exists is
            // already complete.
            ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(record); }, std::chrono::seconds(60)));
            EXPECT_EQ(test::readFile(record), c.opened);
            EXPECT_TRUE(unshown.empty());
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return !unshown.empty(); }, std::chrono::seconds(60)));
            EXPECT_EQ(unshown, std::vector<std::filesystem::path>{folder});
            EXPECT_FALSE(std::filesystem::exists(record)) << "nothing was opened";
        }
    }
    // The callback refers to the local vector unshown and must be gone before that is.
    Workspace::setUnshown(nullptr);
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
