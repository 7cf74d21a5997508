// A drop's "text/uri-list" and "text/x-moz-url" bytes: the local files are
// absolute paths without NUL bytes that a file URL gives back unchanged, and
// the link is one non-empty line.
#include "FuzzHarness.h"

#include "shelf/core/DropPasteboard.h"

#include <QUrl>

PELMAR_FUZZ_HARNESS(drop_urls) {
    using pelmar::fuzz::expect;
    // The URI list, then after a NUL byte the Mozilla URL; the first byte
    // says which of them the drop offers.
    if (bytes.empty()) return;
    const unsigned char offer = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    const std::size_t split = bytes.find('\0');
    const std::string_view uris = bytes.substr(0, split);
    const std::string_view moz = split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);

    pelmar::MemoryPasteboard drop;
    if (offer & 1) drop.put(pelmar::DropPasteboard::uriListType, QByteArray(uris.data(), qsizetype(uris.size())));
    if (offer & 2) drop.put(pelmar::DropPasteboard::mozUrlType, QByteArray(moz.data(), qsizetype(moz.size())));
    if (offer & 4) drop.put(QStringLiteral("text/plain"), QByteArray(uris.data(), qsizetype(uris.size())));

    for (const std::filesystem::path& file : drop.fileURLs()) {
        const std::string path = file.string();
        expect(file.is_absolute(), "a dropped file is an absolute path", path);
        expect(path.find('\0') == std::string::npos, "a dropped file's path holds no NUL byte", path);
        // Qt reads a path that starts with two slashes as a host's share.
        if (path.starts_with("//")) continue;
        const pelmar::MemoryPasteboard again({pelmar::DropPasteboard::uriListType},
                                             {{pelmar::DropPasteboard::uriListType,
                                               QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded()}});
        const auto files = again.fileURLs();
        expect(files.size() == 1 && files.front() == file, "a dropped file's URL gives the same file back", path);
    }
    if (const auto url = drop.urlString()) {
        expect(!url->isEmpty() && !url->contains(u'\n') && !url->contains(u'\r'), "the link is one line",
               url->toStdString());
    }
    const auto text = drop.text();
    expect(text.has_value() == (drop.urlString() || drop.plainString()), "text is the link, else the string");
}
