// Work put off at start-up comes after the calls already waiting on the bus.
#include "shell/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace pelmar {
namespace {

class Echo : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pelmar.Test.Echo")
public:
    // order_ refers to the test's vector, so the vector must be declared first and outlive this
    // object.
    explicit Echo(std::vector<std::string>& order) : order_(order) {}
public slots:
    Q_SCRIPTABLE void Knock() { order_.push_back("call"); }

private:
    std::vector<std::string>& order_;
};

TEST(SingleInstance, PutOffWorkRunsAfterTheCallsAlreadyWaiting) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
    std::vector<std::string> order;
    Echo echo(order);
    // ExportScriptableSlots exposes slots marked Q_SCRIPTABLE, so Knock needs that mark to be
    // reachable.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/waiting"), &echo, QDBusConnection::ExportScriptableSlots));

    // A caller knocks before this side runs its loop again.
    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("knocking"));
    ASSERT_TRUE(caller.isConnected());
    // The call is asynchronous because a blocking one would wait for an answer that this same
    // thread has to give from its event loop.
    caller.asyncCall(QDBusMessage::createMethodCall(bus.baseService(), QStringLiteral("/waiting"),
                                                    QStringLiteral("org.pelmar.Test.Echo"), QStringLiteral("Knock")));
    // Sleeping does not run this thread's event loop, so Knock cannot have run when the work is
    // put off below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the call reaches this side's socket

    SingleInstance instance(bus);
    instance.afterWaitingCalls([&] { order.push_back("work"); });
    // Waiting for both entries, not just the first, lets the next line see their order whichever
    // comes first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, 5000));
    EXPECT_EQ(order, (std::vector<std::string>{"call", "work"}));

    bus.unregisterObject(QStringLiteral("/waiting"));
    QDBusConnection::disconnectFromBus(QStringLiteral("knocking"));
}

TEST(SingleInstance, PutOffWorkRunsWithoutABus) {
    // Naming a connection that was never opened gives a disconnected QDBusConnection, so there is
    // no bus to ask about waiting calls.
    SingleInstance instance(QDBusConnection(QStringLiteral("never connected")));
    bool ran = false;
    instance.afterWaitingCalls([&] { ran = true; });
    EXPECT_FALSE(ran);  // from the loop, never inside the call
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 5000));
}

}  // namespace
}  // namespace pelmar

#include "SingleInstanceTest.moc"
