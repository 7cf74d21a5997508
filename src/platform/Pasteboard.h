#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace pelmar {

// The general pasteboard: the X11 CLIPBOARD selection (never PRIMARY), with
// a change count that moves by one for every change of its contents, whoever
// made it. Main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual qint64 changeCount() const = 0;
    // The formats the owner offers, as X11 names them: MIME types and the
    // selection's meta targets ("TARGETS", "TIMESTAMP" …). Empty when nobody
    // owns the clipboard.
    virtual QStringList types() const = 0;
    // The contents in `type`; nothing when not offered or not delivered.
    // Reading from another program blocks until it answers (or Qt gives up).
    virtual std::optional<QByteArray> data(const QString& type) const = 0;
    // Replaces the contents with `bytes` as `type`, the one format offered.
    // The count has moved once when it returns; the new count is returned.
    virtual qint64 write(const QString& type, const QByteArray& bytes) = 0;

    static Pasteboard& shared();
    // Tests install a fake; nullptr restores the X11 clipboard.
    static void install(Pasteboard* pasteboard);
};

// The clipboard through QClipboard. Other owners' changes arrive through
// XFixes as QClipboard::changed; writes through QClipboard elsewhere in the
// program count once as well.
class LinuxPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    LinuxPasteboard();
    qint64 changeCount() const override { return count_; }
    QStringList types() const override;
    std::optional<QByteArray> data(const QString& type) const override;
    qint64 write(const QString& type, const QByteArray& bytes) override;

private:
    qint64 count_ = 0;
    bool writing_ = false;
};

// A pasteboard in memory for tests. `copy` plays another program's copy.
class FakePasteboard final : public Pasteboard {
public:
    qint64 changeCount() const override { return count_; }
    QStringList types() const override { return types_; }
    std::optional<QByteArray> data(const QString& type) const override;
    qint64 write(const QString& type, const QByteArray& bytes) override;

    // Offers `types` in that order; those in `contents` deliver its bytes.
    void copy(const QStringList& types, std::map<QString, QByteArray> contents = {});

private:
    qint64 count_ = 0;
    QStringList types_;
    std::map<QString, QByteArray> contents_;
};

}  // namespace pelmar
