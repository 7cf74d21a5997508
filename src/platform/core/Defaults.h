#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace pelmar {

enum class DefaultsError {
    unsupportedValue,  // a type (or a non-finite number) the store cannot hold
    writeFailed,       // the file could not be replaced; the old one stays
};
QString defaultsErrorText(DefaultsError error);

// The user defaults: a typed key-value store kept in one JSON document,
// $XDG_CONFIG_HOME/pelmar/defaults.json for the running program. Values are
// Booleans, integers, doubles, strings, data (stored as base64), arrays and
// dictionaries of these; a key that is not there is absent. Types survive the
// file: a Boolean reads back as a Boolean, an integer as an integer. Every
// change replaces the file atomically and announces the key. A file reached
// through a symbolic link is read through it and replaced beside its target,
// when that target is a regular file; a link to anything else is itself set
// aside like a damaged file, and its target never touched.
class Defaults : public QObject {
    Q_OBJECT
public:
    explicit Defaults(std::filesystem::path file, QObject* parent = nullptr);

    // The program's store, in the user's configuration folder.
    static Defaults& shared();
    // Tests install their own store; nullptr restores the user's.
    static void install(Defaults* store);

    const std::filesystem::path& file() const { return file_; }

    // The stored value as QVariant (bool, qint64, double, QString, QByteArray,
    // QVariantList, QVariantMap); invalid when absent.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;

    // Typed reads: absent unless the stored value has that type. `real`
    // reads integers too; `integer` never reads a double or a Boolean, and
    // `boolean` never reads a number. A value of another type is named on
    // standard error, in one line, the first time it is read.
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> real(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;

    // Stores `value` (an invalid QVariant removes the key) and replaces the
    // file. On failure nothing changes, in memory or on disk.
    std::expected<void, DefaultsError> set(const QString& key, const QVariant& value);
    std::expected<void, DefaultsError> remove(const QString& key);

    // Reads the file again; announces every key whose value differs.
    void reload();

    // A file that cannot be read (not a JSON object, a bad number or text,
    // nested too deeply, over 16 MiB, not a regular file) is never written
    // over: the first change, or this call, moves it aside beside itself as
    // "<name>.damaged" ("-2", "-3" … when taken) and says so on standard
    // error. A symbolic link is moved aside itself, never what it points to,
    // and the new file is a regular file of its own. Returns the kept file
    // once, for the program to tell the user.
    std::optional<std::filesystem::path> setAsideDamaged();

signals:
    void changed(const QString& key);

private:
    struct Contents {
        std::map<QString, QVariant> values;
        std::optional<QString> damage;  // why the file on disk could not be read
    };
    Contents readFile() const;
    // The stored value when it has one of `types`, else invalid.
    QVariant typed(const QString& key, std::initializer_list<int> types, const char* wanted) const;
    // Sets a damaged file aside; false when it is still in the way.
    bool setAsideLocked();
    bool writeFile(const std::map<QString, QVariant>& values);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::map<QString, QVariant> values_;
    std::optional<QString> damage_;
    std::optional<std::filesystem::path> unreported_;
    bool stuckSaid_ = false;
    mutable std::set<QString> wrongTypeSaid_;  // keys whose type was named on standard error
};

}  // namespace pelmar
