#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QMimeData;

namespace pelmar {

// Files a drag source promises to write once the drop lands. No drag source
// on Linux offers them; the receiver keeps the road open behind this.
class FilePromise {
public:
    virtual ~FilePromise() = default;
    // How many files it promises.
    virtual int count() const = 0;
    // Writes the files into `folder` and calls `received` once per promised
    // file, with the file or with nothing after an error, on any thread.
    virtual void deliver(const std::filesystem::path& folder,
                         std::function<void(std::optional<std::filesystem::path>)> received) = 0;
};

// What a drop or a paste offers: MIME types (and X11 target names) in the
// source's order, and the bytes behind each. One interface over a drop's
// QMimeData, the clipboard, the drag watcher's snapshot and memory.
class DropPasteboard {
public:
    static inline const QString uriListType = QStringLiteral("text/uri-list");
    static inline const QString mozUrlType = QStringLiteral("text/x-moz-url");
    // The plain-string types, most precise first.
    static const QStringList& stringTypes();

    virtual ~DropPasteboard() = default;
    virtual QStringList types() const = 0;
    // The bytes offered as `type`; nothing when not offered or unreadable.
    virtual std::optional<QByteArray> data(const QString& type) const = 0;
    virtual std::vector<std::shared_ptr<FilePromise>> promises() const { return {}; }

    bool offers(const QString& type) const { return types().contains(type); }
    // The entries of the URI list, comments and blank lines left out.
    std::vector<QUrl> uriList() const;
    // The local files among them: scheme "file", host empty or "localhost".
    std::vector<std::filesystem::path> fileURLs() const;
    // The same local files, one at a time, in order, until `visit` answers
    // false: a question about a few of them does not read a long list whole.
    void visitFileURLs(const std::function<bool(std::filesystem::path)>& visit) const;
    // The URL: the first entry of the URI list that is no local file, else
    // the first line of a Mozilla URL.
    std::optional<QString> urlString() const;
    // The first plain-string type offered that can be read.
    std::optional<QString> plainString() const;
    // The text the web-link and data-URL rules read: the URL, else the string.
    std::optional<QString> text() const;
};

// A pasteboard in memory. A declared type without bytes is one whose bytes
// could not be read (the watcher's snapshot of another program's drag).
class MemoryPasteboard final : public DropPasteboard {
public:
    MemoryPasteboard() = default;
    MemoryPasteboard(QStringList types, std::map<QString, QByteArray> data,
                     std::vector<std::shared_ptr<FilePromise>> promises = {})
        : types_(std::move(types)), data_(std::move(data)), promises_(std::move(promises)) {}

    QStringList types() const override { return types_; }
    std::optional<QByteArray> data(const QString& type) const override;
    std::vector<std::shared_ptr<FilePromise>> promises() const override { return promises_; }

    // Offers `bytes` as `type`, after the types already offered.
    void put(const QString& type, const QByteArray& bytes);
    void clear();

private:
    QStringList types_;
    std::map<QString, QByteArray> data_;
    std::vector<std::shared_ptr<FilePromise>> promises_;
};

// A drop's QMimeData, as Qt hands it to a drop target. Not owned.
class MimePasteboard final : public DropPasteboard {
public:
    explicit MimePasteboard(const QMimeData* mime) : mime_(mime) {}
    QStringList types() const override;
    std::optional<QByteArray> data(const QString& type) const override;

private:
    const QMimeData* mime_;
};

}  // namespace pelmar
