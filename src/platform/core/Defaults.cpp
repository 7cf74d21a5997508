/*
 * Keeps settings as a map in memory, backed by one JSON file that is rewritten whole when a value
 * really changes. The constructor and reload() fill the map through readFile(), and the typed
 * readers look values up in it. set() brings a value to its stored form, writes a changed copy of
 * the map and adopts that copy only once the write succeeded. A file that could not be read leaves
 * its reason in damage_, and writeFile() must move that file aside before it writes a new one.
 * mutex_ guards this state, and changed is emitted after it is released.
 */
#include "platform/core/Defaults.h"

#include "platform/core/Folders.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace pelmar {

using nlohmann::json;

namespace {

// A key holding this single member is data, not a dictionary.
constexpr const char* dataTag = "$data";
// Larger files are not defaults; refuse them rather than read them into memory.
constexpr off_t maximumFileSize = 16 * 1024 * 1024;
// Values are read and written by recursion; settings never nest this deep.
constexpr int maximumDepth = 100;

// `depth` is the value's depth in the document: 1 for a key's value.
std::optional<json> toJson(const QVariant& value, int depth = 1) {
    // One unsupported value anywhere inside a list or map makes the whole result empty, so a
    // container is never stored with parts missing.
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
        // Anything above the int64 maximum would come back from fromJson() as a rounded double, so
        // it is refused here.
        if (u > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return json(static_cast<std::int64_t>(u));
    }
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = value.toDouble();
        // JSON has no infinity or NaN; they would be written as null and read back as absent.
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
        // Counts like the parser callback in readFile(): a container at depth 99 passes both and
        // one at depth 100 fails both, so what is written here is not dropped as too deep on the
        // next start. A plain value at depth 100 still passes.
        if (depth >= maximumDepth)
            return std::nullopt;
        json array = json::array();
        for (const QVariant& item : value.toList()) {
            auto j = toJson(item, depth + 1);
            if (!j)
                return std::nullopt;
            array.push_back(std::move(*j));
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        if (depth >= maximumDepth)
            return std::nullopt;
        json object = json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            auto j = toJson(it.value(), depth + 1);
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
    // The parser gives non-negative integers this type, so an ordinary 5 arrives here and becomes
    // a qint64, the same type a negative number gets. Only values above the qint64 maximum turn
    // into a double.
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
        // All three conditions must hold for bytes. If the string is not valid base64, the object
        // falls through and stays an ordinary map with that one key.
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
    // The texts differ where the types do: "1", "1.0" and "true". Object members are kept sorted
    // by key, so maps with equal contents give equal text.
    const auto j = toJson(value);
    return j ? j->dump() : std::string();
}

// write() may take only part of the bytes, so each round goes on from `done`. An interrupted call
// is repeated; a result of zero counts as failure, since repeating it could loop for ever.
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

std::atomic<Defaults*> installedDefaults{nullptr};

QString errorText(int error) { return QString::fromLocal8Bit(std::generic_category().message(error)); }

// Where the file really is: its symbolic links followed; a loop gives the link itself.
std::filesystem::path linkTarget(const std::filesystem::path& file) {
    std::filesystem::path path = file;
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        // A path that does not exist is no link either, so a dangling link yields the place where
        // its target would be created.
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)))
            return path;
        const std::filesystem::path next = std::filesystem::read_symlink(path, error);
        if (error)
            return path;
        // A relative link counts from the folder that holds the link, not from the working
        // directory.
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return file;
}

// 0, or an errno: EEXIST when `to` is taken.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL is how a file system reports that it does not know the flag; other errors, EEXIST
    // among them, go to the caller as they are.
    if (errno != EINVAL)
        return errno;
    // A file system without no-replace renames: a hard link refuses to replace just as well.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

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
    // No lock is needed while the object is being built. A damaged file is only noted here; it
    // stays in place until the first write or setAsideDamaged().
    Contents contents = readFile();
    values_ = std::move(contents.values);
    damage_ = std::move(contents.damage);
}

Defaults& Defaults::shared() {
    // An installed store takes precedence on every call, and the user's own file is not even read
    // until a call finds none installed.
    if (Defaults* store = installedDefaults.load())
        return *store;
    // Never deleted, so code that runs late in the process's exit can still use it.
    static Defaults* user = new Defaults(Folders::config() / "pelmar" / "defaults.json");
    return *user;
}

void Defaults::install(Defaults* store) { installedDefaults.store(store); }

// Touches no shared state except the path, so reload() can call it without the lock. Whenever
// `damage` is set, `values` is empty.
Defaults::Contents Defaults::readFile() const {
    Contents contents;
    // Non-blocking, so that a FIFO cannot hold start-up in open(); only regular files are read.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A missing file is the normal first start: no values and no damage.
        if (errno != ENOENT)
            contents.damage = errorText(errno);
        return contents;
    }
    struct stat st {};
    std::string bytes;
    if (::fstat(fd, &st) != 0) {
        contents.damage = errorText(errno);
    } else if (!S_ISREG(st.st_mode)) {
        contents.damage = QStringLiteral("not a regular file");
    } else if (st.st_size > maximumFileSize) {
        contents.damage = QStringLiteral("larger than 16 MiB");
    } else {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                contents.damage = errorText(errno);
            // Zero means the file became shorter after fstat(); what was read so far is kept and
            // the parser judges it.
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
    }
    ::close(fd);
    if (contents.damage || bytes.empty())
        return contents;  // an empty file holds nothing to keep

    // The parser itself does not recurse; deep values are dropped as they are
    // met, so nothing deep is ever built, and the file counts as damaged.
    bool tooDeep = false;
    const json document = json::parse(
        bytes,
        [&tooDeep](int depth, json::parse_event_t event, json&) {
            // The document itself has depth 0 and a key's value depth 1. Only the start of a
            // container is refused; plain values pass at whatever depth they stand.
            if (depth < maximumDepth ||
                (event != json::parse_event_t::object_start && event != json::parse_event_t::array_start))
                return true;
            tooDeep = true;
            return false;
        },
        /*allow_exceptions=*/false);
    // Asked first, because dropping a container leaves a document that otherwise parses, and the
    // tests below would not notice the loss.
    if (tooDeep)
        contents.damage = QStringLiteral("nested too deeply");
    else if (document.is_discarded())
        contents.damage = QStringLiteral("not valid JSON");
    else if (!document.is_object())
        contents.damage = QStringLiteral("not a JSON object");
    if (contents.damage)
        return contents;
    for (auto it = document.begin(); it != document.end(); ++it) {
        QVariant v = fromJson(it.value());
        // A null gives an invalid QVariant and is left out, so each entry of the map holds a valid
        // value; contains() relies on that.
        if (v.isValid())
            contents.values.emplace(QString::fromStdString(it.key()), std::move(v));
    }
    return contents;
}

namespace {

// Where a change is written: the file itself, or, when it is a symbolic link
// to a regular file (as dotfile managers make them) or to nothing yet, the
// link's target. Nothing for a link to anything else: a folder or a FIFO
// there is never replaced, written or opened for writing.
std::optional<std::filesystem::path> writableTarget(const std::filesystem::path& file) {
    struct stat st {};
    // A plain file, or nothing there yet, is written under its own name.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return file;
    // stat() follows the whole chain. An existing target must be a regular file; if there is none,
    // only ENOENT is accepted, so a link loop, which gives ELOOP, yields nothing.
    if (::stat(file.c_str(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT)
        return std::nullopt;
    return linkTarget(file);
}

}  // namespace

// Returns true when nothing damaged stands in the way of a write. The caller holds mutex_, as
// damage_, unreported_ and stuckSaid_ change here.
bool Defaults::setAsideLocked() {
    if (!damage_)
        return true;
    // The entry in the config folder itself: a link is renamed, never what it points to.
    const std::filesystem::path& damaged = file_;
    int error = 0;
    for (int n = 1; n <= 999; ++n) {
        std::filesystem::path aside = damaged;
        // For defaults.json the names tried are defaults.json.damaged, defaults.json.damaged-2 and
        // so on up to -999. Only a taken name leads to the next one, so earlier kept files are not
        // overwritten.
        aside += n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
        error = renameNoReplace(damaged, aside);
        if (error == 0) {
            std::fprintf(stderr,
                         "pelmar: could not read the settings file %s (%s); kept it as %s and started with "
                         "default settings\n",
                         damaged.c_str(), qPrintable(*damage_), aside.c_str());
            damage_.reset();
            // Remembered until setAsideDamaged() collects it, since the move may happen in the
            // middle of a write, which has no way to hand the path out.
            unreported_ = aside;
            return true;
        }
        if (error == ENOENT) {  // gone meanwhile: nothing left to keep
            damage_.reset();
            return true;
        }
        if (error != EEXIST)
            break;
    }
    // damage_ stays set on this path, so each later write tries again and fails if the obstacle is
    // still there; the message appears only once.
    if (!stuckSaid_) {
        stuckSaid_ = true;
        std::fprintf(stderr,
                     "pelmar: could not read the settings file %s (%s) nor set it aside (%s); changed settings "
                     "will not be saved\n",
                     damaged.c_str(), qPrintable(*damage_), qPrintable(errorText(error)));
    }
    return false;
}

std::optional<std::filesystem::path> Defaults::setAsideDamaged() {
    std::lock_guard lock(mutex_);
    setAsideLocked();
    // Hands out each kept path once, including one that an earlier write set aside. The result is
    // empty when nothing was moved or when the move failed.
    return std::exchange(unreported_, std::nullopt);
}

// Called with mutex_ held. The bytes go to a temporary file, are synced and then renamed over the
// target, so a reader finds either the old file or the new one whole, and a failure before the
// rename leaves the old one untouched.
bool Defaults::writeFile(const std::map<QString, QVariant>& values) {
    if (!setAsideLocked())
        return false;
    json document = json::object();
    for (const auto& [key, value] : values)
        if (auto j = toJson(value))
            document[key.toStdString()] = std::move(*j);
    const std::string bytes = document.dump(2) + "\n";

    // A linked file is replaced at its target, so the link stays.
    std::optional<std::filesystem::path> linked = writableTarget(file_);
    // The file's name is a link to something that must not be replaced. The link is treated like a
    // damaged file and moved aside, after which file_ is free for a regular file.
    if (!linked) {
        damage_ = QStringLiteral("a link to something that is not a regular file");
        if (!setAsideLocked())
            return false;
        linked = file_;
    }
    const std::filesystem::path target = *linked;
    const std::filesystem::path folder = target.parent_path();
    std::error_code error;
    // The error is not looked at, because without the folder mkostemp() fails just below.
    std::filesystem::create_directories(folder, error);
    // The temporary file lies in the target's own folder, as rename() cannot cross file systems.
    // For defaults.json its name is .defaults.json. followed by six characters that mkostemp()
    // fills in.
    std::string temp = (folder / ('.' + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // The sync must come before the rename; otherwise a crash could leave the new name on a file
    // whose contents never reached the disk.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // close() stands first in the condition so that it runs even after a failed write.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the new name itself durable.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here does not count: the rename is done, and returning false would leave the old
    // values in memory beside a file with the new ones.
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

namespace {

// A stored value's type in the file's own words.
const char* jsonKind(const QVariant& value) {
    // Covers the types fromJson() produces, so the default case is QVariantMap.
    switch (value.typeId()) {
    case QMetaType::Bool: return "a boolean";
    case QMetaType::LongLong: return "an integer";
    case QMetaType::Double: return "a number";
    case QMetaType::QString: return "a string";
    case QMetaType::QByteArray: return "data";
    case QMetaType::QVariantList: return "an array";
    default: return "an object";
    }
}

}  // namespace

QVariant Defaults::typed(const QString& key, std::initializer_list<int> types, const char* wanted) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end())
        return {};
    // Types are compared exactly and nothing is converted. That works because the values in the
    // map came through fromJson(), which uses one type for each kind.
    if (std::find(types.begin(), types.end(), it->second.typeId()) != types.end())
        return it->second;
    // Readers then use their default; the user learns why, once per value.
    if (wrongTypeSaid_.insert(key).second)
        std::fprintf(stderr, "pelmar: the setting \"%s\" in %s should be %s but is %s; its default is used\n",
                     qPrintable(key), file_.c_str(), wanted, jsonKind(it->second));
    return {};
}

std::optional<bool> Defaults::boolean(const QString& key) const {
    const QVariant v = typed(key, {QMetaType::Bool}, "a boolean");
    if (!v.isValid())
        return std::nullopt;
    return v.toBool();
}

std::optional<qint64> Defaults::integer(const QString& key) const {
    // A 3.0 in the file is a double and is refused here, even though it is a whole number.
    const QVariant v = typed(key, {QMetaType::LongLong}, "an integer");
    if (!v.isValid())
        return std::nullopt;
    return v.toLongLong();
}

std::optional<double> Defaults::real(const QString& key) const {
    // Whole numbers are accepted as well, since a 2 typed into the file by hand is read as an
    // integer.
    const QVariant v = typed(key, {QMetaType::Double, QMetaType::LongLong}, "a number");
    if (!v.isValid())
        return std::nullopt;
    return v.toDouble();
}

std::optional<QString> Defaults::string(const QString& key) const {
    const QVariant v = typed(key, {QMetaType::QString}, "a string");
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> Defaults::data(const QString& key) const {
    const QVariant v = typed(key, {QMetaType::QByteArray}, "data");
    if (!v.isValid())
        return std::nullopt;
    return v.toByteArray();
}

std::optional<QVariantList> Defaults::array(const QString& key) const {
    const QVariant v = typed(key, {QMetaType::QVariantList}, "an array");
    if (!v.isValid())
        return std::nullopt;
    return v.toList();
}

std::optional<QVariantMap> Defaults::dictionary(const QString& key) const {
    const QVariant v = typed(key, {QMetaType::QVariantMap}, "an object");
    if (!v.isValid())
        return std::nullopt;
    return v.toMap();
}

// An invalid QVariant means removal, which is how remove() works. Success is also returned when
// there was nothing to change, but then no file is written and no signal sent.
std::expected<void, DefaultsError> Defaults::set(const QString& key, const QVariant& value) {
    QVariant stored;
    if (value.isValid()) {
        const auto j = toJson(value);
        if (!j)
            return std::unexpected(DefaultsError::unsupportedValue);
        // An int 5 becomes a qint64 and a float 0.5 a double, so readers see the same type now as
        // after a restart.
        stored = fromJson(*j);  // one representation per type: qint64, double, QVariantList...
    }
    {
        std::lock_guard lock(mutex_);
        // The change is made on a copy, so a failed write leaves the values in memory as they
        // were.
        auto next = values_;
        const auto it = next.find(key);
        const bool present = it != next.end();
        if (!stored.isValid()) {
            if (!present)
                return {};
            next.erase(it);
        } else {
            // Setting the value a key already has stops here, which spares the disk and the
            // listeners.
            if (present && canonical(it->second) == canonical(stored))
                return {};
            next[key] = stored;
        }
        if (!writeFile(next))
            return std::unexpected(DefaultsError::writeFailed);
        values_ = std::move(next);
        wrongTypeSaid_.erase(key);
    }
    // Outside the lock, so that a slot called directly can read or set values without blocking on
    // a mutex its own thread holds.
    emit changed(key);
    return {};
}

std::expected<void, DefaultsError> Defaults::remove(const QString& key) { return set(key, QVariant()); }

void Defaults::reload() {
    std::vector<QString> differing;
    {
        // Read before the lock is taken, so other threads can go on reading values while the disk
        // is slow.
        Contents contents = readFile();
        auto& fresh = contents.values;
        std::lock_guard lock(mutex_);
        // Replaces the earlier state either way: a file repaired meanwhile clears the damage. A
        // damaged one comes with no values, so every key held until now is reported as changed and
        // readers fall back to their defaults.
        damage_ = std::move(contents.damage);
        // This loop finds changed and removed keys, the next one added keys; both need the old
        // map, so it is replaced only afterwards. From a=1, b=2 to b=3, c=4 the result is a, b and
        // c.
        for (const auto& [key, v] : values_) {
            const auto it = fresh.find(key);
            if (it == fresh.end() || canonical(it->second) != canonical(v))
                differing.push_back(key);
        }
        for (const auto& [key, v] : fresh)
            if (!values_.contains(key))
                differing.push_back(key);
        values_ = std::move(fresh);
        for (const QString& key : differing)
            wrongTypeSaid_.erase(key);
    }
    for (const QString& key : differing)
        emit changed(key);
}

}  // namespace pelmar
