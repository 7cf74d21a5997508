/*
 * Decides whether a pasteboard can become local files, and makes those files without the network.
 * accepts gives an early yes or no, and resolveLocally does the work; both use the same small
 * rules for files, image types and data URLs, so an offer is judged alike in both. Bytes that have
 * no file yet reach the disk through writeTemp, while adoptTemp renames a file that is already
 * there. Both leave the choice of name and the retry on a clash to freshName.
 */
#include "shelf/core/DropRules.h"

#include "compress/core/MediaKind.h"
#include "shell/core/CaptureFailure.h"

#include <QImageReader>
#include <QMimeDatabase>
#include <QMimeType>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar::DropReceiver {

namespace fs = std::filesystem;

namespace {

// A type passes by its own name or by that of any ancestor, so a format registered outside the
// prefix still counts when it derives from one inside it. A name the MIME database does not know
// gives an invalid type and is refused.
bool typeIsOrInherits(const QMimeType& type, QLatin1String prefix) {
    if (!type.isValid()) return false;
    if (type.name().startsWith(prefix)) return true;
    for (const QString& ancestor : type.allAncestors())
        if (ancestor.startsWith(prefix)) return true;
    return false;
}

bool isImageMime(const QString& name) {
    static const QMimeDatabase db;
    return typeIsOrInherits(db.mimeTypeForName(name), QLatin1String("image/"));
}

}  // namespace

const QStringList& acceptedTypes() {
    static const QStringList types = [] {
        QStringList list{DropPasteboard::uriListType};
        for (const QByteArray& type : QImageReader::supportedMimeTypes()) {
            const QString name = QString::fromLatin1(type);
            // Decoders may list a type twice or under a name outside "image/"; each image type is
            // registered once, at its first place.
            if (name.startsWith(u"image/") && !list.contains(name)) list << name;
        }
        list << promiseTypes() << DropPasteboard::mozUrlType << DropPasteboard::stringTypes();
        return list;
    }();
    return types;
}

const QStringList& promiseTypes() {
    static const QStringList none;
    return none;
}

bool isMovie(const fs::path& file) {
    return typeIsOrInherits(mimeTypeOfExtension(lowerExtension(file)), QLatin1String("video/"));
}

bool isImage(const fs::path& file) {
    return typeIsOrInherits(mimeTypeOfExtension(lowerExtension(file)), QLatin1String("image/"));
}

std::optional<QString> imageExtensionForType(const QString& mimeType) {
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForName(mimeType);
    if (!typeIsOrInherits(type, QLatin1String("image/"))) return std::nullopt;
    const QString suffix = type.preferredSuffix();
    // A valid image type may have no preferred suffix, which gives "png"; only a type that is no
    // image gives nothing.
    return suffix.isEmpty() ? QStringLiteral("png") : suffix;
}

qint64 limitFor(const fs::path& file) { return isMovie(file) ? movieLimit : fileLimit; }

bool withinLimits(const fs::path& file) {
    // stat follows symbolic links, so a link is judged by the size and kind of its target.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return true;  // size unknown: counts as 0
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return false;
    // A folder counts as 0 here, since its own st_size says nothing of its contents. A regular
    // file of exactly the limit still passes.
    const qint64 size = S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
    return size <= limitFor(file);
}

std::vector<fs::path> files(const DropPasteboard& pasteboard) {
    std::vector<fs::path> kept;
    // The loop owns the vector that fileURLs returned, so its paths can be moved out.
    for (fs::path& file : pasteboard.fileURLs())
        if (withinLimits(file)) kept.push_back(std::move(file));
    return kept;
}

std::optional<QString> imageType(const DropPasteboard& pasteboard) {
    const QStringList offered = pasteboard.types();
    // The preference beats the source's order: an offer of image/bmp, then image/jpeg, gives
    // image/jpeg.
    for (const char* preferred : {"image/png", "image/jpeg"})
        if (offered.contains(QLatin1String(preferred))) return QString::fromLatin1(preferred);
    // The type is returned as the source spelled it, because the caller passes it back to data().
    // An "image/" name unknown to the MIME database is skipped.
    for (const QString& type : offered)
        if (type.startsWith(u"image/") && isImageMime(type)) return type;
    return std::nullopt;
}

std::vector<fs::path> images(const std::vector<fs::path>& files) {
    std::vector<fs::path> kept;
    for (const fs::path& file : files)
        if (isImage(file)) kept.push_back(file);
    return kept;
}

std::optional<QUrl> webURL(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    // Strict parsing refuses text with spaces inside, so a sentence that merely begins with an
    // address is no link.
    const QUrl url(text->trimmed(), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") return std::nullopt;
    if (url.host().isEmpty()) return std::nullopt;
    return url;
}

std::optional<DataImage> dataURLImage(const std::optional<QString>& text, qint64 limit) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (!trimmed.startsWith(u"data:")) return std::nullopt;
    const qsizetype comma = trimmed.indexOf(u',');
    if (comma < 0) return std::nullopt;
    // The 5 skips "data:". For "data:image/png;base64,AAAA" the comma is at 21, so the header is
    // the 16 characters "image/png;base64".
    const QString header = trimmed.mid(5, comma - 5);
    if (!header.contains(u"base64")) return std::nullopt;
    QString mediaType;
    // The first piece that is not empty is taken as the media type. With "data:;base64,AAAA" that
    // is "base64", which is no image type, so the URL is refused.
    for (const QString& piece : header.split(u';'))
        if (!piece.isEmpty()) {
            mediaType = piece;
            break;
        }
    if (mediaType.isEmpty() || !isImageMime(mediaType)) return std::nullopt;
    // A view into `trimmed`, so a payload of hundreds of megabytes is not copied before its length
    // has been checked.
    const QStringView payload = QStringView(trimmed).mid(comma + 1);
    // Four characters carry three bytes: a payload much longer than the limit
    // allows is refused before anything is decoded (a little room is left
    // for line breaks inside it).
    if (payload.size() > (limit + 2) / 3 * 4 + 4096) return std::nullopt;
    // Without the option to abort on errors, Qt skips characters outside the base64 alphabet, so
    // line breaks in the payload do no harm.
    const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::Base64Encoding);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
    // The length test leaves 4096 spare characters, which can carry 3072 bytes, so the decoded
    // size is held to the limit again here.
    if (decoded.decoded.isEmpty() || decoded.decoded.size() > limit) return std::nullopt;
    // Looking the type up turns an alias into the database's canonical name.
    return DataImage{decoded.decoded, QMimeDatabase().mimeTypeForName(mediaType).name()};
}

QString cleanName(const std::optional<QString>& name) {
    const QString fallback = QStringLiteral("Dropped image");
    if (!name) return fallback;
    QString kept;
    // Goes by whole code points, so a letter stored as a surrogate pair is kept or dropped as one.
    // Slashes and dots fall out: "../a.b" becomes "ab", and the name cannot lead out of the
    // folder.
    for (const char32_t c : name->toUcs4()) {
        if (QChar::isLetterOrNumber(c) || c == U' ' || c == U'-' || c == U'_') kept += QString::fromUcs4(&c, 1);
    }
    if (kept.isEmpty()) return fallback;
    // At most 60 user-perceived characters, never half of one.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, kept);
    int count = 0;
    qsizetype end = 0;
    while (count < 60) {
        // Gives -1 once past the end. For "ab" the boundaries are 1 and 2, then -1, so `end` stays
        // 2 and the whole name is kept.
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0) break;
        end = next;
        ++count;
    }
    return kept.left(end);
}

namespace {

// Keeps ASCII letters and digits, at most 16 of them: "tar.gz" becomes "targz", and ".JPG" becomes
// "JPG", as freshName adds the dot itself.
QString cleanExtension(const QString& ext) {
    QString kept;
    for (const QChar c : ext)
        if (c.isLetterOrNumber() && c.unicode() < 128) kept += c;
    return kept.isEmpty() ? QStringLiteral("png") : kept.left(16);
}

// One write may take only part of the data, so the loop goes on from `done`. An interrupted call
// is repeated; a result of 0 counts as failure, or the loop might never end.
bool writeAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

namespace {

// The first free name "<clean name>-<6 hex digits>.<ext>" in `folder` that
// `place` takes: it returns 0 when it took the name, EEXIST when the name was
// taken already (another tag is tried), any other errno to give up.
std::optional<fs::path> freshName(const std::optional<QString>& name, const QString& ext, const fs::path& folder,
                                  const std::function<int(const fs::path&)>& place) {
    const QString base = cleanName(name) + u'-';
    const QString suffix = u'.' + cleanExtension(ext);
    // Six hex digits give 16,777,216 tags, so a clash is rare; the bound keeps a `place` that
    // reports EEXIST every time from looping for ever.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toUpper();
        const fs::path file = folder / (base + tag + suffix).toStdString();
        const int error = place(file);
        if (error == 0) return file;
        if (error != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> writeTemp(const QByteArray& data, const std::optional<QString>& name, const QString& ext,
                                  const fs::path& folder) {
    return freshName(name, ext, folder, [&](const fs::path& file) {
        // O_EXCL makes the check for a taken name and the creation one step. Its EEXIST is what
        // sends freshName on to another tag.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return errno;
        const bool written = writeAll(fd, data);
        // Closed even after a failed write, so the descriptor does not leak. close can itself
        // report a write error, so its result counts too.
        const bool closed = ::close(fd) == 0;
        if (written && closed) return 0;
        ::unlink(file.c_str());
        // A fixed error other than EEXIST: freshName gives up instead of writing all the data
        // again under another tag.
        return EIO;
    });
}

std::optional<fs::path> adoptTemp(const fs::path& file, const std::optional<QString>& name, const QString& ext,
                                  const fs::path& folder) {
    return freshName(name, ext, folder, [&](const fs::path& to) {
        // The flag makes a taken name fail with EEXIST instead of being replaced. EINVAL or ENOSYS
        // means the file system or the kernel lacks this call, and the link below steps in.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        // A hard link refuses a taken name just the same.
        if (errno != EINVAL && errno != ENOSYS) return errno;
        // The new name exists before the old one is removed, so the file has a name at every
        // moment.
        if (::link(file.c_str(), to.c_str()) != 0) return errno;
        ::unlink(file.c_str());
        return 0;
    });
}

bool accepts(const DropPasteboard& pasteboard) {
    // One file is enough: a drag of many thousands is answered at its first.
    bool found = false;
    pasteboard.visitFileURLs([&](const fs::path& file) {
        found = withinLimits(file);
        return !found;
    });
    if (found) return true;
    // Declared but without bytes: the contents are not known yet, so the answer leans to yes.
    const auto unreadable = [&](const QString& type) { return pasteboard.offers(type) && !pasteboard.data(type); };
    if (unreadable(DropPasteboard::uriListType)) return true;
    if (imageType(pasteboard)) return true;
    if (!pasteboard.promises().empty()) return true;
    if (unreadable(DropPasteboard::mozUrlType)) return true;
    // Both rules below answer nothing for a missing text, so it needs no test here.
    const std::optional<QString> text = pasteboard.text();
    return webURL(text) || dataURLImage(text);
}

std::optional<std::vector<fs::path>> resolveLocally(const DropPasteboard& pasteboard, const fs::path& folder) {
    // Files win outright: image bytes offered beside them are not written as a second copy.
    if (std::vector<fs::path> found = files(pasteboard); !found.empty()) return found;
    if (const std::optional<QString> type = imageType(pasteboard)) {
        if (const std::optional<QByteArray> bytes = pasteboard.data(*type)) {
            // Named after what the bytes are, whatever they were declared as.
            if (const std::optional<QString> ext = Capture::imageExtension(*bytes))
                if (auto file = writeTemp(*bytes, std::nullopt, *ext, folder))
                    return std::vector<fs::path>{*file};
        }
    }
    // Also reached when image bytes were offered but could not be read, recognised or written.
    if (const std::optional<DataImage> image = dataURLImage(pasteboard.text())) {
        const QString ext = imageExtensionForType(image->mimeType).value_or(QStringLiteral("png"));
        if (auto file = writeTemp(image->data, std::nullopt, ext, folder)) return std::vector<fs::path>{*file};
    }
    return std::nullopt;
}

}  // namespace pelmar::DropReceiver
