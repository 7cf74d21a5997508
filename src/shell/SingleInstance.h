#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace pelmar {

// One tray application per user. The first start owns the name
// "org.pelmar.Pelmar" on the session bus and serves `Launch` there; a later
// start hands its arguments to it and ends (the program's front does that
// before the application loads; a start that loses a race for the name does
// it here). Without a session bus every start runs on its own.
class SingleInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pelmar.Pelmar")
public:
    static constexpr const char* serviceName = "org.pelmar.Pelmar";
    static constexpr const char* objectPath = "/org/pelmar/Pelmar";
    static constexpr const char* interfaceName = "org.pelmar.Pelmar";
    // Requests of one caller waiting for their uid check or their turn; more are refused.
    static constexpr int maxWaitingPerCaller = 16;

    enum class Role {
        alone,    // no session bus: run without one
        primary,  // this process owns the name and serves requests
        secondary // another process owns it: hand the arguments over
    };

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Tries to own the name. Only the first call does anything.
    Role claim();
    Role role() const { return role_; }

    // Hands `arguments` to the instance that owns the name and waits for it
    // to take them (not to act on them). The error is a sentence.
    std::expected<void, QString> forward(const QStringList& arguments);

    // Runs `work` once the calls already waiting for this process have been
    // delivered. The session bus holds incoming calls until the event loop
    // runs and then delivers them in their order, so a round trip to the bus
    // daemon started from the loop comes back after them. Without a bus it
    // runs from the loop at once.
    void afterWaitingCalls(std::function<void()> work);

public slots:
    // Called over the bus by a later start. An oversized list is refused at
    // once; otherwise only callers of the same user are heard (their uid is
    // looked up once per connection, without blocking), and the request is
    // announced after the reply has gone.
    Q_SCRIPTABLE void Launch(const QStringList& arguments);

signals:
    void requested(const QStringList& arguments);

private:
    struct Waiting {
        QDBusMessage call;
        QStringList arguments;
    };
    void lookUpUid(const QString& caller);
    void answer(const QString& caller, std::optional<uint> uid);
    // Ends a caller's waiting request, passing its arguments on when it was heard.
    void announce(const QString& caller, const std::optional<QStringList>& arguments);

    QDBusConnection bus_;
    Role role_ = Role::alone;
    bool claimed_ = false;
    bool registered_ = false;
    std::map<QString, std::vector<Waiting>> awaitingUid_;  // by the caller's unique name
    std::map<QString, uint> uids_;                         // unique names are never reused
    std::map<QString, int> waiting_;                       // checked or not, not yet announced
};

}  // namespace pelmar
