/*
 * Sorts a file into the kind that decides its handling, going by its extension and opening it only
 * when that is "gif". mediaKindOf asks in a fixed order: its own extension sets first, then the
 * table of known kinds, then the MIME database, where a type's ancestors count as much as the type
 * itself. An empty answer means hands off, which differs from MediaKind::other, the answer for a
 * type that nothing here recognises. The sets and the database object are function-local statics,
 * built on first use and shared by later calls.
 */
#include "compress/core/MediaKind.h"

#include "compress/core/GifFrames.h"

#include <QMimeDatabase>
#include <QStringList>
#include <map>

namespace pelmar {

namespace {

// Already compressed archives, disk images, installers, bundles and file
// managers' own files: never touched.
const std::set<std::string>& skipped() {
    // Compared with the result of lowerExtension, so an entry must be lower case and without a
    // dot. Only the last extension is looked up: "backup.tar.gz" is caught by "gz".
    static const std::set<std::string> set{
        "gz",  "tgz", "bz2", "tbz", "xz",  "txz", "zst", "7z",  "rar", "lz",
        "lzma", "z",  "dmg", "iso", "pkg", "mpkg", "app", "ipa", "apk", "aab",
        "jar", "war", "xip", "sparseimage", "sparsebundle", "photoslibrary", "ds_store", "localized"};
    return set;
}

// Extensions whose MIME type is missing or misleading in the shared database
// (".ts" is a Qt translation there), decided before it is asked.
const std::map<std::string, MediaKind>& knownKinds() {
    static const std::map<std::string, MediaKind> map{
        {"heic", MediaKind::image}, {"heif", MediaKind::image}, {"hif", MediaKind::image},
        {"avif", MediaKind::image}, {"webp", MediaKind::image},
        {"ts", MediaKind::video},   {"mts", MediaKind::video},  {"m2ts", MediaKind::video},
        {"webm", MediaKind::video}, {"mkv", MediaKind::video},
        {"opus", MediaKind::audio}, {"flac", MediaKind::audio}, {"m4a", MediaKind::audio},
    };
    return map;
}

// Types that are archives or installable packages on Linux, besides the
// extensions above.
bool isArchiveOrPackage(const QString& type) {
    static const QStringList types{
        QStringLiteral("application/zip"), QStringLiteral("application/x-tar"),
        QStringLiteral("application/gzip"), QStringLiteral("application/x-bzip"),
        QStringLiteral("application/x-bzip2"), QStringLiteral("application/x-xz"),
        QStringLiteral("application/zstd"), QStringLiteral("application/x-7z-compressed"),
        QStringLiteral("application/vnd.rar"), QStringLiteral("application/x-rar"),
        QStringLiteral("application/x-cpio"), QStringLiteral("application/x-archive"),
        QStringLiteral("application/x-lzma"), QStringLiteral("application/x-lzip"),
        QStringLiteral("application/x-lz4"), QStringLiteral("application/x-compress"),
        QStringLiteral("application/x-java-archive"), QStringLiteral("application/java-archive"),
        QStringLiteral("application/vnd.debian.binary-package"), QStringLiteral("application/x-rpm"),
        QStringLiteral("application/vnd.flatpak"), QStringLiteral("application/vnd.flatpak.ref"),
        QStringLiteral("application/vnd.snap"), QStringLiteral("application/vnd.appimage"),
        QStringLiteral("application/x-iso9660-image"), QStringLiteral("application/x-cd-image"),
        QStringLiteral("application/x-raw-disk-image"), QStringLiteral("application/x-apple-diskimage"),
        QStringLiteral("application/vnd.android.package-archive"), QStringLiteral("application/x-msi"),
    };
    return types.contains(type);
}

// Tests one exact type name. mediaKindOf calls it for a type and each of its ancestors, so a
// source file is caught through its parent text/plain and a zip-based format through
// application/zip.
bool leftAlone(const QString& type) {
    return type == u"text/plain" || type == u"application/xml" || type == u"application/json" ||
           isArchiveOrPackage(type);
}

}  // namespace

std::string lowerExtension(const std::filesystem::path& file) {
    // A name whose only dot is its first character, such as ".profile", has no extension for
    // std::filesystem, so this gives an empty string.
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    // Only the ASCII letters change, whatever the locale; the bytes of other characters stay as
    // they are.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

QMimeType mimeTypeOfExtension(const std::string& ext) {
    if (ext.empty()) return {};
    // By the extension alone: whole-name patterns ("Makefile") do not count.
    static const QMimeDatabase db;
    // MatchExtension looks at the name alone, so no file called "file.<ext>" has to exist.
    return db.mimeTypeForFile(QStringLiteral("file.") + QString::fromStdString(ext), QMimeDatabase::MatchExtension);
}

QString name(MediaKind kind) {
    switch (kind) {
    case MediaKind::image: return QStringLiteral("image");
    case MediaKind::video: return QStringLiteral("video");
    case MediaKind::audio: return QStringLiteral("audio");
    case MediaKind::pdf: return QStringLiteral("pdf");
    case MediaKind::animation: return QStringLiteral("animation");
    case MediaKind::svg: return QStringLiteral("svg");
    case MediaKind::archive: return QStringLiteral("archive");
    case MediaKind::text: return QStringLiteral("text");
    case MediaKind::other: return QStringLiteral("other");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new kind lacks its case.
    return {};
}

const std::set<std::string>& textExtensions() {
    static const std::set<std::string> set{"md", "markdown", "mdown", "txt", "json"};
    return set;
}

const std::set<std::string>& archiveExtensions() {
    static const std::set<std::string> set{"zip", "docx", "xlsx", "pptx", "odt", "ods",
                                           "odp", "odg", "epub", "sketch", "xd"};
    return set;
}

std::optional<MediaKind> mediaKindOf(const std::filesystem::path& file) {
    const std::string fileName = file.filename().string();
    const std::string ext = lowerExtension(file);

    // These sets must come before the MIME lookup, which would answer differently: "svg" would
    // become a plain image through its image/ type, while "zip" and "txt" would be left alone
    // because leftAlone lists application/zip and text/plain.
    if (ext == "pdf") return MediaKind::pdf;
    if (ext == "svg") return MediaKind::svg;
    if (archiveExtensions().contains(ext)) return MediaKind::archive;
    if (textExtensions().contains(ext)) return MediaKind::text;
    if (skipped().contains(ext)) return std::nullopt;
    if (!fileName.empty() && fileName.front() == '.') return std::nullopt;

    std::optional<MediaKind> kind;
    if (const auto known = knownKinds().find(ext); known != knownKinds().end()) {
        kind = known->second;
    } else {
        const QMimeType type = mimeTypeOfExtension(ext);
        // The default type is the database's answer for an extension it does not know. Such a file
        // is reported as other, not left alone.
        if (!type.isValid() || type.isDefault()) return MediaKind::other;
        // allAncestors leaves out the type itself, so its own name is put in front.
        QStringList lineage = type.allAncestors();
        lineage.prepend(type.name());
        const auto startsWith = [&lineage](QStringView prefix) {
            return std::any_of(lineage.cbegin(), lineage.cend(), [prefix](const QString& t) { return t.startsWith(prefix); });
        };
        // The media prefixes are tried before leftAlone, so an image format based on XML counts as
        // an image although application/xml is among its ancestors.
        if (startsWith(u"image/")) kind = MediaKind::image;
        else if (startsWith(u"video/")) kind = MediaKind::video;
        else if (startsWith(u"audio/")) kind = MediaKind::audio;
        else if (std::any_of(lineage.cbegin(), lineage.cend(), leftAlone)) return std::nullopt;
        else return MediaKind::other;
    }
    // Only whether there is more than one frame matters here. A GIF whose frames cannot be counted
    // is treated as a still image.
    if (kind == MediaKind::image && ext == "gif") {
        const std::optional<int> frames = gifImageCount(file, 2);
        return frames && *frames > 1 ? MediaKind::animation : MediaKind::image;
    }
    return kind;
}

}  // namespace pelmar
