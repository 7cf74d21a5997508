// The front `pelmar` from outside: a later start hands its request to
// whatever owns the instance's name and ends with the answer, loading
// neither Qt nor X11; "--mcp" never hands over and keeps its streams; with
// nobody there the application runs in the same process.
#include "support/PelmarProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QRegularExpression>
#include <filesystem>
#include <mutex>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the running instance on the test's bus: takes every
// `Launch`, or refuses it with an error, and keeps the arguments it was sent.
class FrontStandIn final : public QDBusVirtualObject {
public:
    explicit FrontStandIn(const QString& address)
        : bus_(QDBusConnection::connectToBus(address, QStringLiteral("front-stand-in"))) {
        // The object goes up before the name is claimed, so whoever finds the name owned also
        // finds the object; if the object fails, the name is left alone.
        registered_ = bus_.registerVirtualObject(QStringLiteral("/org/pelmar/Pelmar"), this) &&
                      bus_.registerService(QStringLiteral("org.pelmar.Pelmar"));
    }
    ~FrontStandIn() override {
        bus_.unregisterObject(QStringLiteral("/org/pelmar/Pelmar"));
        QDBusConnection::disconnectFromBus(QStringLiteral("front-stand-in"));
    }
    bool registered() const { return registered_; }
    // Holds for every later `Launch` until set again; an empty sentence goes back to accepting.
    // Refused calls are still recorded.
    void refuseWith(const QString& sentence) {
        const std::lock_guard lock(mutex_);
        refusal_ = sentence;
    }
    // Returns a copy made under the lock, so a caller can look through it while further calls come
    // in.
    std::vector<QStringList> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

    QString introspect(const QString&) const override { return {}; }
    // Returning false leaves the message unhandled, and QtDBus answers it with an error. A call
    // that names no interface is not taken either.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QStringLiteral("org.pelmar.Pelmar") || message.member() != QStringLiteral("Launch"))
            return false;
        // Held from the recording to the reply: the arguments are stored before the sender can get
        // its answer, so a test that has seen the front end finds the call in `calls()`.
        const std::lock_guard lock(mutex_);
        // A call without arguments counts too, as an empty list.
        calls_.push_back(message.arguments().value(0).toStringList());
        connection.send(refusal_.isEmpty() ? message.createReply()
                                           : message.createErrorReply(QDBusError::AccessDenied, refusal_));
        return true;
    }

private:
    QDBusConnection bus_;
    bool registered_ = false;
    mutable std::mutex mutex_;
    QString refusal_;
    std::vector<QStringList> calls_;
};

struct FrontRun {
    // Stays -1 when the run did not end in time or crashed, a value no normal exit gives.
    int exitCode = -1;
    QString out, err;
};

// One run of the front to its end, without a display: a hand-over needs none.
FrontRun runFront(const QString& busAddress, const QStringList& args, const QByteArray& input = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    env.remove(QStringLiteral("DISPLAY"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QString::fromLocal8Bit(std::getenv("PELMAR_BINARY")), args);
    process.write(input);
    // Takes effect once the input is written. The child then reads end of file; one that reads its
    // input to the end would otherwise wait until the time limit.
    process.closeWriteChannel();
    FrontRun run;
    // The stand-in answers from this thread's event loop.
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 120s)) return run;
    // After a crash the exit code means nothing, so it is not passed on.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

class Front : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test's body, so the bodies and `runFront` use the
        // variable without checking it for null.
        ASSERT_NE(std::getenv("PELMAR_BINARY"), nullptr);
        ASSERT_FALSE(bus.address().isEmpty()) << "no dbus-daemon";
        writeFile(home / ".config/pelmar/defaults.json", R"({"onboardingDone": true})");
    }

    TempHome home;
    PrivateBus bus;
};

TEST_F(Front, HandsTheRequestOverAndEndsWithTheAnswer) {
    FrontStandIn instance(bus.address());
    ASSERT_TRUE(instance.registered());
    // "notes.txt" is dropped on the way: the instance gets "--capture" and "region" only, and the
    // run still ends with 0 and no complaint.
    const FrontRun taken = runFront(bus.address(), {"--capture", "notes.txt", "region"});
    EXPECT_EQ(taken.exitCode, 0) << taken.err.toStdString();
    EXPECT_EQ(taken.err, QString());
    ASSERT_EQ(instance.calls().size(), 1u);
    EXPECT_EQ(instance.calls().front(), (QStringList{"--capture", "region"}));

    instance.refuseWith(QStringLiteral("Requests are taken from this user only."));
    const FrontRun refused = runFront(bus.address(), {"--settings"});
    EXPECT_EQ(refused.exitCode, 1);
    // The error's own sentence ends up behind a fixed prefix. All of standard error is compared,
    // so one extra line fails this.
    EXPECT_EQ(refused.err,
              QStringLiteral("pelmar: the running instance did not answer: Requests are taken from this user only.\n"));
    EXPECT_EQ(instance.calls().size(), 2u);
}

// Answered by the front alone, whether an instance runs or not: nothing is
// handed over and nothing starts.
TEST_F(Front, AnswersHelpVersionAndUnknownOptionsItself) {
    struct Case {
        const char* label;
        QStringList args;
        int exitCode;
        QString out;  // a prefix of standard output
        QString err;  // all of standard error
    };
    const QString usage = QStringLiteral("usage: pelmar [OPTION]... [RECORDING.pelmarproj]...");
    // An unknown option wins over known ones before it: "--capture region --bogus" ends with 2 and
    // is not handed over. A refused hand-over ends with 1.
    const Case cases[] = {
        {"bogus", {"--bogus"}, 2, {}, "pelmar: unknown option --bogus\n" + usage + " (pelmar --help lists them)\n"},
        {"bogusAmongKnown", {"--capture", "region", "--bogus"}, 2, {},
         "pelmar: unknown option --bogus\n" + usage + " (pelmar --help lists them)\n"},
        {"help", {"--help"}, 0, usage + "\n", {}},
        {"version", {"--version"}, 0, QStringLiteral("pelmar 0."), {}},
    };
    const auto runAll = [&](const char* where) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + where);
            const FrontRun run = runFront(bus.address(), c.args);
            EXPECT_EQ(run.exitCode, c.exitCode);
            // Every string starts with an empty prefix, so the second half is what makes an empty
            // `out` demand no output: for "bogus", a printed "x" passes the first test and fails
            // the second.
            EXPECT_TRUE(run.out.startsWith(c.out) && (c.out.isEmpty() == run.out.isEmpty())) << run.out.toStdString();
            EXPECT_EQ(run.err, c.err);
        }
    };
    // Alone (without a display the application would say so and end with 1).
    runAll(" alone");
    // Made only now, so that the first round ran with the name unowned.
    FrontStandIn instance(bus.address());
    ASSERT_TRUE(instance.registered());
    runAll(" beside an instance");
    EXPECT_TRUE(instance.calls().empty()) << "nothing is handed over";
    const FrontRun help = runFront(bus.address(), {"--help"});
    // The line break and two spaces tie each flag to the start of a line in the list; a mention
    // within another option's text does not count.
    for (const char* flag : {"--capture", "--settings", "--onboarding", "--annotate", "--edit", "--mcp", "--selftest",
                             "--snapshot", "--version"})
        EXPECT_TRUE(help.out.contains(QStringLiteral("\n  ") + QLatin1String(flag))) << flag;
    const FrontRun version = runFront(bus.address(), {"--version"});
    // The cases above check only how the line begins. This wants three numbers: "pelmar 0.4.12"
    // fits, "pelmar 0.4" does not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^pelmar \\d+\\.\\d+\\.\\d+\\n$")).match(version.out).hasMatch())
        << version.out.toStdString();
}

TEST_F(Front, McpNeverHandsOverAndKeepsItsStreams) {
    FrontStandIn instance(bus.address());
    ASSERT_TRUE(instance.registered());
    // "--capture" alone would be handed over, so this shows that "--mcp" decides even when it
    // comes second.
    const FrontRun server =
        runFront(bus.address(), {"--capture", "--mcp"}, R"({"jsonrpc":"2.0","id":"init","method":"initialize"})" "\n");
    EXPECT_EQ(server.exitCode, 0) << server.err.toStdString();
    // One reply line and nothing else on standard output.
    EXPECT_TRUE(server.out.startsWith(u'{') && server.out.endsWith(u'\n') && server.out.count(u'\n') == 1)
        << server.out.toStdString();
    // The id sent comes back, which ties the line to this request.
    EXPECT_TRUE(server.out.contains(QStringLiteral(R"("id":"init")")) && server.out.contains(QStringLiteral("serverInfo")))
        << server.out.toStdString();
    EXPECT_TRUE(instance.calls().empty());
}

TEST_F(Front, WithNobodyThereTheApplicationRunsInTheSameProcess) {
    Pelmar app(bus.address(), {});
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("front-client"));
    // Also stops waiting when the application ends, so an early exit fails at the next check
    // instead of after a minute.
    ASSERT_TRUE(waitUntil([&] {
        return client.interface()->isServiceRegistered(QStringLiteral("org.pelmar.Pelmar")).value() || !app.running();
    }, 60s)) << "nobody took the name";
    ASSERT_TRUE(app.running());
    const qint64 pid = app.process().processId();
    // The name's owner is the very process that was started, not a child of it.
    EXPECT_EQ(client.interface()->servicePid(QStringLiteral("org.pelmar.Pelmar")).value(), uint(pid));
    const fs::path proc = "/proc/" + std::to_string(pid);
    // Same process id but another executable: the front replaced itself by exec.
    EXPECT_EQ(fs::read_symlink(proc / "exe").filename(), "pelmar-app");
    // An exec sets this name to that of the executed file, so "pelmar" has to be set again
    // afterwards.
    EXPECT_EQ(readFile(proc / "comm"), "pelmar\n") << "tools that look for pelmar by name find it";
    QDBusConnection::disconnectFromBus(QStringLiteral("front-client"));
}

TEST_F(Front, LoadsNeitherQtNorX11NorTheSharedLibdbus) {
    QProcess readelf;
    // Lists only what the binary itself asks for, not what its libraries load in turn.
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), QString::fromLocal8Bit(std::getenv("PELMAR_BINARY"))});
    ASSERT_TRUE(readelf.waitForFinished(30000));
    const QString dynamic = QString::fromUtf8(readelf.readAllStandardOutput());
    // Without this, empty or failed output would pass every check below.
    ASSERT_TRUE(dynamic.contains(QStringLiteral("libc.so"))) << dynamic.toStdString();
    // Parts of names, matched anywhere in the output: "libX" covers libX11 and libXi alike, and a
    // library search path with "Qt" in it would fail too.
    for (const char* library : {"Qt", "libX", "xcb", "libdbus", "libsystemd"})
        EXPECT_FALSE(dynamic.contains(QLatin1String(library))) << library << " is linked:\n" << dynamic.toStdString();
}

}  // namespace
}  // namespace pelmar::test
