/*
 * Reads and writes the clipboard and keeps a count that moves once per change. Reads go to a
 * SelectionReader and come back as futures; writes go through QClipboard. Other owners' changes
 * and our own writes end in the same counter, and a flag keeps a write of ours from being counted
 * twice. The in-memory variant answers from its maps with futures that are already finished.
 * Callers reach either one through a single accessor, which prefers an installed pasteboard.
 */
#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace pelmar {

namespace {

// Not owned: install() just stores the pointer, so whoever installs a pasteboard keeps it alive
// until it is replaced.
Pasteboard* installed = nullptr;

// Contents in one format, with a second one made the first time a program
// asks for it. Qt asks on the GUI thread while it serves the selection.
class ContentsWithAlternative final : public QMimeData {
public:
    ContentsWithAlternative(QString type, QByteArray bytes, Pasteboard::Alternative also)
        : type_(std::move(type)), bytes_(std::move(bytes)), also_(std::move(also)) {}

    QStringList formats() const override { return {type_, also_.type}; }
    bool hasFormat(const QString& type) const override { return type == type_ || type == also_.type; }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        if (type == type_) return bytes_;
        if (type != also_.type) return {};
        // The optional is tested, not the bytes, so an empty result is kept as well and make() is
        // not run again.
        if (!made_) made_ = also_.make();
        return *made_;
    }

private:
    QString type_;
    QByteArray bytes_;
    Pasteboard::Alternative also_;
    mutable std::optional<QByteArray> made_;
};

}  // namespace

Pasteboard& Pasteboard::shared() {
    if (installed) return *installed;
    // Built on first use rather than at load, because its constructor needs the application's
    // clipboard.
    static LinuxPasteboard x11;
    return x11;
}

void Pasteboard::install(Pasteboard* pasteboard) { installed = pasteboard; }

LinuxPasteboard::LinuxPasteboard() {
    // Qt announces another owner's copy once (XFixes), and its own writes
    // synchronously from inside setMimeData.
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !writing_) ++count_;
    });
}

QFuture<std::optional<QStringList>> LinuxPasteboard::requestTypes() { return reader_.targets(); }

QFuture<std::optional<QByteArray>> LinuxPasteboard::requestData(const QString& type) {
    return reader_.contents(type).then([](std::optional<QByteArray> bytes) {
        // An empty delivery counts as nothing, so a caller that gets a value has at least one
        // byte.
        return bytes && !bytes->isEmpty() ? bytes : std::nullopt;
    });
}

qint64 LinuxPasteboard::write(const QString& type, const QByteArray& bytes, std::optional<Alternative> also) {
    QMimeData* contents = nullptr;
    if (also) {
        // No delete here: QClipboard takes ownership of the object in setMimeData.
        contents = new ContentsWithAlternative(type, bytes, *std::move(also));
    } else {
        contents = new QMimeData;
        contents->setData(type, bytes);
    }
    // The flag must span the call, since changed() arrives inside it. Without it a write at count
    // 5 would return 7 instead of 6.
    writing_ = true;
    QGuiApplication::clipboard()->setMimeData(contents, QClipboard::Clipboard);
    writing_ = false;
    return ++count_;
}

QFuture<std::optional<QStringList>> FakePasteboard::requestTypes() {
    return QtFuture::makeReadyFuture(types_.isEmpty() ? std::nullopt : std::optional<QStringList>(types_));
}

QFuture<std::optional<QByteArray>> FakePasteboard::requestData(const QString& type) {
    return QtFuture::makeReadyFuture(data(type));
}

std::optional<QByteArray> FakePasteboard::data(const QString& type) const {
    if (!types_.contains(type)) return std::nullopt;
    // Once made, the bytes sit in contents_, so a second request skips this branch and made_ stays
    // at 1.
    if (alternative_ && type == alternative_->type && !contents_.contains(type)) {
        ++made_;
        contents_[type] = alternative_->make();
    }
    const auto it = contents_.find(type);
    // Reached for a type that copy() offered without bytes: types {a, b} with contents for a alone
    // give nothing for b.
    if (it == contents_.end()) return std::nullopt;
    return it->second;
}

qint64 FakePasteboard::write(const QString& type, const QByteArray& bytes, std::optional<Alternative> also) {
    types_ = {type};
    contents_ = {{type, bytes}};
    if (also) types_ << also->type;
    alternative_ = std::move(also);
    made_ = 0;
    return ++count_;
}

void FakePasteboard::copy(const QStringList& types, std::map<QString, QByteArray> contents) {
    types_ = types;
    contents_ = std::move(contents);
    // A leftover alternative would fill in a copied type of the same name that came without bytes.
    alternative_.reset();
    ++count_;
}

}  // namespace pelmar
