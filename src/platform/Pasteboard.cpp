#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace pelmar {

namespace {

Pasteboard* installed = nullptr;

}  // namespace

Pasteboard& Pasteboard::shared() {
    if (installed) return *installed;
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

QStringList LinuxPasteboard::types() const {
    const QMimeData* contents = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return contents ? contents->formats() : QStringList();
}

std::optional<QByteArray> LinuxPasteboard::data(const QString& type) const {
    const QMimeData* contents = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!contents || !contents->hasFormat(type)) return std::nullopt;
    QByteArray bytes = contents->data(type);
    if (bytes.isEmpty()) return std::nullopt;
    return bytes;
}

qint64 LinuxPasteboard::write(const QString& type, const QByteArray& bytes) {
    auto* contents = new QMimeData;
    contents->setData(type, bytes);
    writing_ = true;
    QGuiApplication::clipboard()->setMimeData(contents, QClipboard::Clipboard);
    writing_ = false;
    return ++count_;
}

std::optional<QByteArray> FakePasteboard::data(const QString& type) const {
    const auto it = contents_.find(type);
    if (it == contents_.end() || !types_.contains(type)) return std::nullopt;
    return it->second;
}

qint64 FakePasteboard::write(const QString& type, const QByteArray& bytes) {
    types_ = {type};
    contents_ = {{type, bytes}};
    return ++count_;
}

void FakePasteboard::copy(const QStringList& types, std::map<QString, QByteArray> contents) {
    types_ = types;
    contents_ = std::move(contents);
    ++count_;
}

}  // namespace pelmar
