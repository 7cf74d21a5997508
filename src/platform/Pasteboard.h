#pragma once

#include "platform/SelectionReader.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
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
    // selection's meta targets ("TARGETS", "TIMESTAMP" …). Asked without
    // waiting: the future finishes once the owner has answered, on another
    // thread (continue it on a context object). Nothing when nobody owns the
    // clipboard or the owner did not answer within SelectionReader's limit.
    virtual QFuture<std::optional<QStringList>> requestTypes() = 0;
    // The contents in `type`, asked for the same way (what the owner offers
    // is known from requestTypes); nothing when the owner refuses or does
    // not deliver in time.
    virtual QFuture<std::optional<QByteArray>> requestData(const QString& type) = 0;

    // Another format of the same contents, made only when a program asks for
    // it, at most once.
    struct Alternative {
        QString type;
        std::function<QByteArray()> make;
    };
    // Replaces the contents with `bytes` as `type`, and `also` beside it when
    // given. The count has moved once when it returns; the new count is
    // returned.
    virtual qint64 write(const QString& type, const QByteArray& bytes, std::optional<Alternative> also) = 0;
    qint64 write(const QString& type, const QByteArray& bytes) { return write(type, bytes, std::nullopt); }

    static Pasteboard& shared();
    // Tests install a fake; nullptr restores the X11 clipboard.
    static void install(Pasteboard* pasteboard);
};

// The clipboard through QClipboard for writing and counting, and through a
// SelectionReader for reading, so that no other program's owner can hold up
// the GUI thread. Other owners' changes arrive through XFixes as
// QClipboard::changed; writes through QClipboard elsewhere in the program
// count once as well.
class LinuxPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    LinuxPasteboard();
    qint64 changeCount() const override { return count_; }
    QFuture<std::optional<QStringList>> requestTypes() override;
    QFuture<std::optional<QByteArray>> requestData(const QString& type) override;
    using Pasteboard::write;
    qint64 write(const QString& type, const QByteArray& bytes, std::optional<Alternative> also) override;

private:
    qint64 count_ = 0;
    bool writing_ = false;
    SelectionReader reader_;
};

// A pasteboard in memory for tests. `copy` plays another program's copy.
class FakePasteboard final : public Pasteboard {
public:
    qint64 changeCount() const override { return count_; }
    QFuture<std::optional<QStringList>> requestTypes() override;
    QFuture<std::optional<QByteArray>> requestData(const QString& type) override;
    using Pasteboard::write;
    qint64 write(const QString& type, const QByteArray& bytes, std::optional<Alternative> also) override;

    // What is offered now, read at once.
    QStringList types() const { return types_; }
    std::optional<QByteArray> data(const QString& type) const;

    // Offers `types` in that order; those in `contents` deliver its bytes.
    void copy(const QStringList& types, std::map<QString, QByteArray> contents = {});
    // How often an alternative was made since the last write.
    int alternativesMade() const { return made_; }

private:
    qint64 count_ = 0;
    QStringList types_;
    mutable std::map<QString, QByteArray> contents_;
    std::optional<Alternative> alternative_;
    mutable int made_ = 0;
};

}  // namespace pelmar
