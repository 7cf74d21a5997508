#include "platform/core/Defaults.h"

#include "platform/core/Folders.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar {

using nlohmann::json;

namespace {

// A key holding this single member is data, not a dictionary.
constexpr const char* dataTag = "$data";
// Larger files are not defaults; refuse them rather than read them into memory.
constexpr off_t maximumFileSize = 16 * 1024 * 1024;

std::optional<json> toJson(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return json(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::UShort:
    case QMetaType::UInt:
        return json(static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        if (u > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return json(static_cast<std::int64_t>(u));
    }
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        return json(d);
    }
    case QMetaType::QString:
        return json(value.toString().toStdString());
    case QMetaType::QByteArray:
        return json{{dataTag, value.toByteArray().toBase64().toStdString()}};
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        json array = json::array();
        for (const QVariant& item : value.toList()) {
            auto j = toJson(item);
            if (!j)
                return std::nullopt;
            array.push_back(std::move(*j));
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        json object = json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            auto j = toJson(it.value());
            if (!j)
                return std::nullopt;
            object[it.key().toStdString()] = std::move(*j);
        }
        return object;
    }
    default:
        return std::nullopt;
    }
}

QVariant fromJson(const json& j) {
    switch (j.type()) {
    case json::value_t::boolean:
        return QVariant(j.get<bool>());
    case json::value_t::number_integer:
        return QVariant(static_cast<qint64>(j.get<std::int64_t>()));
    case json::value_t::number_unsigned: {
        const auto u = j.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return QVariant(static_cast<qint64>(u));
        return QVariant(static_cast<double>(u));
    }
    case json::value_t::number_float:
        return QVariant(j.get<double>());
    case json::value_t::string:
        return QVariant(QString::fromStdString(j.get<std::string>()));
    case json::value_t::array: {
        QVariantList list;
        for (const json& item : j)
            list.append(fromJson(item));
        return list;
    }
    case json::value_t::object: {
        if (j.size() == 1 && j.contains(dataTag) && j[dataTag].is_string()) {
            const auto decoded = QByteArray::fromBase64Encoding(
                QByteArray::fromStdString(j[dataTag].get<std::string>()),
                QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                return QVariant(*decoded);
        }
        QVariantMap map;
        for (auto it = j.begin(); it != j.end(); ++it)
            map.insert(QString::fromStdString(it.key()), fromJson(it.value()));
        return map;
    }
    default:
        return {};  // null and anything else: absent
    }
}

// Type-exact comparison: 1, 1.0 and true are three different values.
std::string canonical(const QVariant& value) {
    const auto j = toJson(value);
    return j ? j->dump() : std::string();
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::atomic<Defaults*> installed{nullptr};

}  // namespace

QString defaultsErrorText(DefaultsError error) {
    switch (error) {
    case DefaultsError::unsupportedValue: return QStringLiteral("The setting's value cannot be stored.");
    case DefaultsError::writeFailed: return QStringLiteral("The settings file could not be written.");
    }
    return {};
}

Defaults::Defaults(std::filesystem::path file, QObject* parent)
    : QObject(parent), file_(std::move(file)) {
    values_ = readFile();
}

Defaults& Defaults::shared() {
    if (Defaults* store = installed.load())
        return *store;
    static Defaults* user = new Defaults(Folders::config() / "pelmar" / "defaults.json");
    return *user;
}

void Defaults::install(Defaults* store) { installed.store(store); }

std::map<QString, QVariant> Defaults::readFile() const {
    std::map<QString, QVariant> values;
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return values;
    struct stat st {};
    std::string bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maximumFileSize) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
    }
    ::close(fd);
    const json document = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object())
        return values;  // unreadable: start empty; the next change rewrites it
    for (auto it = document.begin(); it != document.end(); ++it) {
        QVariant v = fromJson(it.value());
        if (v.isValid())
            values.emplace(QString::fromStdString(it.key()), std::move(v));
    }
    return values;
}

bool Defaults::writeFile(const std::map<QString, QVariant>& values) const {
    json document = json::object();
    for (const auto& [key, value] : values)
        if (auto j = toJson(value))
            document[key.toStdString()] = std::move(*j);
    const std::string bytes = document.dump(2) + "\n";

    const std::filesystem::path folder = file_.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::string temp = (folder / ("." + file_.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), file_.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the new name itself durable.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

QVariant Defaults::value(const QString& key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    return it == values_.end() ? QVariant() : it->second;
}

bool Defaults::contains(const QString& key) const { return value(key).isValid(); }

std::optional<bool> Defaults::boolean(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::Bool)
        return std::nullopt;
    return v.toBool();
}

std::optional<qint64> Defaults::integer(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return v.toLongLong();
}

std::optional<double> Defaults::real(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::Double && v.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return v.toDouble();
}

std::optional<QString> Defaults::string(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> Defaults::data(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

std::optional<QVariantList> Defaults::array(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return v.toList();
}

std::optional<QVariantMap> Defaults::dictionary(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return v.toMap();
}

std::expected<void, DefaultsError> Defaults::set(const QString& key, const QVariant& value) {
    QVariant stored;
    if (value.isValid()) {
        const auto j = toJson(value);
        if (!j)
            return std::unexpected(DefaultsError::unsupportedValue);
        stored = fromJson(*j);  // one representation per type: qint64, double, QVariantList...
    }
    {
        std::lock_guard lock(mutex_);
        auto next = values_;
        const auto it = next.find(key);
        const bool present = it != next.end();
        if (!stored.isValid()) {
            if (!present)
                return {};
            next.erase(it);
        } else {
            if (present && canonical(it->second) == canonical(stored))
                return {};
            next[key] = stored;
        }
        if (!writeFile(next))
            return std::unexpected(DefaultsError::writeFailed);
        values_ = std::move(next);
    }
    emit changed(key);
    return {};
}

std::expected<void, DefaultsError> Defaults::remove(const QString& key) { return set(key, QVariant()); }

void Defaults::reload() {
    std::vector<QString> differing;
    {
        auto fresh = readFile();
        std::lock_guard lock(mutex_);
        for (const auto& [key, v] : values_) {
            const auto it = fresh.find(key);
            if (it == fresh.end() || canonical(it->second) != canonical(v))
                differing.push_back(key);
        }
        for (const auto& [key, v] : fresh)
            if (!values_.contains(key))
                differing.push_back(key);
        values_ = std::move(fresh);
    }
    for (const QString& key : differing)
        emit changed(key);
}

}  // namespace pelmar
