// Any bytes as the user defaults file. A file the store cannot read is set
// aside byte for byte before anything is written; a file it reads keeps every
// value through a change of another key, and the value written reads back
// with its type.
#include "FuzzHarness.h"

#include "platform/core/Defaults.h"

#include <QVariant>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace {

using pelmar::fuzz::expect;

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A value of each kind the store holds, chosen and filled by the bytes.
QVariant settingsValue(pelmar::fuzz::Bytes& bytes) {
    const std::uint32_t kind = bytes.take(1) % 6;
    const std::uint32_t number = bytes.take(4);
    switch (kind) {
    case 0: return QVariant(bool(number & 1));
    case 1: return QVariant(qint64(std::int32_t(number)) * 977);
    case 2: return QVariant(double(std::int32_t(number)) / 64.0);
    case 3: return QVariant(QString::fromUtf8(bytes.rest().substr(0, 24)));
    case 4: {
        const std::string_view data = bytes.rest().substr(0, 24);
        return QVariant(QByteArray(data.data(), qsizetype(data.size())));
    }
    default: return QVariant(QVariantList{QVariant(true), QVariant(qint64(number)), QVariant(QStringLiteral("x"))});
    }
}

}  // namespace

PELMAR_FUZZ_HARNESS(settings_file) {
    const std::filesystem::path folder = pelmar::fuzz::scratch() / "config" / "pelmar";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "defaults.json";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }

    pelmar::Defaults store(file);
    // The keys the file holds, as an independent reader sees them.
    const nlohmann::json document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    std::vector<QString> keys;
    if (document.is_object())
        for (auto it = document.begin(); it != document.end(); ++it) keys.push_back(QString::fromStdString(it.key()));
    std::map<QString, QVariant> before;
    for (const QString& key : keys) before[key] = store.value(key);

    pelmar::fuzz::Bytes tail(bytes.substr(bytes.size() / 2));
    const QString key = QStringLiteral("written.") + QString::number(tail.take(1));
    const QVariant value = settingsValue(tail);

    if (const auto aside = store.setAsideDamaged()) {
        expect(fileBytes(*aside) == bytes, "a damaged file is kept byte for byte");
        expect(!std::filesystem::exists(file), "a damaged file is moved, never left in the way");
        before.clear();
    }
    const auto written = store.set(key, value);
    expect(written.has_value(), "a value of a supported type is stored",
           written ? "" : pelmar::defaultsErrorText(written.error()).toStdString());
    expect(store.value(key) == value, "the store holds what was set");

    pelmar::Defaults reread(file);
    expect(reread.value(key) == value && reread.value(key).typeId() == value.typeId(),
           "a written value reads back with its type", key.toStdString());
    for (const auto& [name, old] : before)
        if (name != key) expect(reread.value(name) == old, "other values survive a change", name.toStdString());
}
