#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <expected>

namespace pelmar {

// One tray application per user. The first start owns the name
// "org.pelmar.Pelmar" on the session bus and serves `Launch` there; a later
// start hands its arguments to it and ends. Without a session bus every
// start runs on its own.
class SingleInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pelmar.Pelmar")
public:
    static constexpr const char* serviceName = "org.pelmar.Pelmar";
    static constexpr const char* objectPath = "/org/pelmar/Pelmar";
    static constexpr const char* interfaceName = "org.pelmar.Pelmar";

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

public slots:
    // Called over the bus by a later start. Only callers of the same user
    // are heard; the request is announced after the reply has gone.
    Q_SCRIPTABLE void Launch(const QStringList& arguments);

signals:
    void requested(const QStringList& arguments);

private:
    QDBusConnection bus_;
    Role role_ = Role::alone;
    bool claimed_ = false;
    bool registered_ = false;
};

}  // namespace pelmar
