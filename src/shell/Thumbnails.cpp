#include "shell/Thumbnails.h"

#include "platform/core/Folders.h"
#include "platform/core/Modules.h"
#include "shell/core/FileWork.h"
#include "shell/core/ImageFiles.h"
#include "shell/modules/pdf/PdfModule.h"
#include "shell/modules/video/VideoModule.h"

#include <QCache>
#include <QCoreApplication>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QApplication>
#include <QIcon>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar::Capture {

namespace {

constexpr int kMemoryEntries = 400;
constexpr int kJpegQuality = 82;
constexpr std::size_t kNameLimit = 255;  // bytes in one file name (ext4, btrfs, xfs)
// No thumbnail may take longer than this; the decoders stop at their next read.
constexpr std::chrono::seconds kThumbnailTime{8};
constexpr long long kMaxBox = 4096;  // pixels on the longer side of any thumbnail

// ---- memory cache ---------------------------------------------------------

struct MemoryCache {
    std::mutex mutex;
    QCache<QString, Thumbnail> cache{kMemoryEntries};
};

MemoryCache& memory() {
    static MemoryCache instance;
    return instance;
}

std::optional<Thumbnail> fromMemory(const QString& key) {
    auto& m = memory();
    std::lock_guard lock(m.mutex);
    if (const Thumbnail* t = m.cache.object(key)) return *t;
    return std::nullopt;
}

void toMemory(const QString& key, const Thumbnail& thumbnail) {
    auto& m = memory();
    std::lock_guard lock(m.mutex);
    m.cache.insert(key, new Thumbnail(thumbnail), 1);
}

// ---- names ----------------------------------------------------------------

struct Attributes {
    std::uint64_t bytes = 0;
    std::int64_t mtime = 0;
};

Attributes attributesOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    std::int64_t seconds = st.st_mtim.tv_sec;
    // tv_sec is floored; the name wants the time truncated towards zero.
    if (seconds < 0 && st.st_mtim.tv_nsec > 0) seconds += 1;
    return {static_cast<std::uint64_t>(st.st_size), seconds};
}

// The longest prefix of `text` within `limit` bytes that does not split a
// UTF-8 sequence.
std::string cutUtf8(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

long long wholePoints(double maxPixel) {
    if (!std::isfinite(maxPixel)) return 0;
    return static_cast<long long>(std::trunc(maxPixel));
}

// ---- kinds ----------------------------------------------------------------

enum class Kind { image, svg, pdf, video, other };

bool isUnder(const QMimeType& type, const QString& prefix) {
    if (type.name().startsWith(prefix)) return true;
    for (const QString& parent : type.allAncestors())
        if (parent.startsWith(prefix)) return true;
    return false;
}

Kind kindOf(const std::filesystem::path& file) {
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(QString::fromStdString(file.filename().string()),
                                              QMimeDatabase::MatchExtension);
    const QString name = type.name();
    if (name == u"image/svg+xml" || name == u"image/svg+xml-compressed") return Kind::svg;
    if (isUnder(type, QStringLiteral("image/"))) return Kind::image;
    if (name == u"application/pdf") return Kind::pdf;
    if (isUnder(type, QStringLiteral("video/"))) return Kind::video;
    return Kind::other;
}

QSize halfSize(const QImage& image) { return {image.width() / 2, image.height() / 2}; }

// ---- decoders -------------------------------------------------------------

// Vector art is drawn straight at the box size, enlarged if need be. The
// document comes inflated and bounded, so QtSvg never inflates anything.
std::optional<QImage> svgImage(int fd, int box, Deadline deadline) {
    const std::expected<QByteArray, FileProblem> document = readSvgDocument(fd, deadline);
    if (!document) return std::nullopt;
    QSvgRenderer renderer(*document);
    if (!renderer.isValid()) return std::nullopt;
    QSize size = renderer.defaultSize();
    if (size.isEmpty()) size = QSize(box, box);
    size = scaleTo(size, box);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return image;
}

// ---- icons ----------------------------------------------------------------

QImage drawnIcon(const std::filesystem::path& file, int box, bool labelled = true) {
    QImage image(box, box, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = box * 0.7, h = box * 0.88;
    const QRectF page((box - w) / 2, (box - h) / 2, w, h);
    const double fold = w * 0.3;
    QPainterPath outline;
    outline.moveTo(page.topLeft());
    outline.lineTo(page.right() - fold, page.top());
    outline.lineTo(page.right(), page.top() + fold);
    outline.lineTo(page.bottomRight());
    outline.lineTo(page.bottomLeft());
    outline.closeSubpath();
    p.setPen(QPen(QColor(0, 0, 0, 90), std::max(1.0, box / 64.0)));
    p.setBrush(QColor(246, 246, 248));
    p.drawPath(outline);
    QPainterPath corner;
    corner.moveTo(page.right() - fold, page.top());
    corner.lineTo(page.right() - fold, page.top() + fold);
    corner.lineTo(page.right(), page.top() + fold);
    corner.closeSubpath();
    p.setBrush(QColor(214, 214, 220));
    p.drawPath(corner);

    // Text needs the font database, which only a GUI application has.
    const QString ext = QString::fromStdString(file.extension().string()).mid(1).toUpper().left(5);
    if (labelled && !ext.isEmpty() && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QFont font;
        font.setBold(true);
        font.setPixelSize(std::max(6, static_cast<int>(w / std::max<qsizetype>(3, ext.size()) * 1.1)));
        p.setFont(font);
        p.setPen(QColor(90, 90, 100));
        p.drawText(QRectF(page.left(), page.top() + h * 0.45, w, h * 0.4), Qt::AlignCenter, ext);
    }
    p.end();
    return image;
}

// The names an icon theme knows a file's kind by, found on a worker: telling
// the kind may read the start of the file.
struct IconNames {
    QString name;
    QString generic;
};

IconNames iconNamesFor(const std::filesystem::path& file, const std::expected<FileHandle, FileProblem>& opened) {
    static const QMimeDatabase db;
    const QString path = QString::fromStdString(file.string());
    QMimeType type;
    if (opened) {
        QFile content;
        if (content.open(opened->get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            type = db.mimeTypeForFileNameAndData(path, &content);
    } else {
        // Qt tells FIFOs, devices and sockets apart with stat, without opening them.
        type = db.mimeTypeForFile(QFileInfo(path));
    }
    return {type.iconName(), type.genericIconName()};
}

// The icon theme and the widget style belong to the GUI thread; this runs
// there and never touches the file.
QImage themeIcon(const std::filesystem::path& file, const IconNames& names, int box) {
    QIcon icon = QIcon::fromTheme(names.name);
    if (icon.isNull()) icon = QIcon::fromTheme(names.generic);
    if (icon.isNull() && qobject_cast<QApplication*>(QCoreApplication::instance()))
        icon = QFileIconProvider().icon(QAbstractFileIconProvider::File);
    const QPixmap pixmap = icon.isNull() ? QPixmap() : icon.pixmap(QSize(box, box));
    if (pixmap.isNull()) return drawnIcon(file, box);
    QImage image(box, box, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize size = pixmap.size().scaled(box, box, Qt::KeepAspectRatio);
    p.drawPixmap(QRect(QPoint((box - size.width()) / 2, (box - size.height()) / 2), size), pixmap);
    p.end();
    return image;
}

// ---- disk cache -----------------------------------------------------------

std::optional<Thumbnail> fromDisk(const std::filesystem::path& cacheFile, Deadline deadline) {
    std::expected<QImage, FileProblem> image = readImage(cacheFile, deadline);
    if (!image) return std::nullopt;
    return Thumbnail{*image, halfSize(*image)};
}

// Writes the JPEG under a hidden temporary name and renames it into place,
// so a reader never sees half a file. Failures are ignored: the thumbnail is
// delivered all the same.
void toDisk(const std::filesystem::path& cacheFile, const QImage& image) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);  // JPEG has no alpha; transparent parts show white
    {
        QPainter p(&flat);
        p.drawImage(0, 0, image);
    }
    std::string tmpl = (cacheFile.parent_path() / ".thumb-XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return;
    bool ok = false;
    {
        QFile out;
        if (out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            QImageWriter writer(&out, "jpeg");
            writer.setQuality(kJpegQuality);
            ok = writer.write(flat) && out.flush();
        } else {
            ::close(fd);
        }
    }
    if (!ok || ::rename(tmpl.c_str(), cacheFile.c_str()) != 0) ::unlink(tmpl.c_str());
}

// ---- the work -------------------------------------------------------------

// What the worker found: a thumbnail (or none), or the wish for the file's icon.
struct Outcome {
    std::optional<Thumbnail> thumbnail;
    bool wantsIcon = false;
    int box = 0;
    IconNames icon{};
};

Outcome load(const std::filesystem::path& file, double maxPixel) {
    const Deadline deadline = std::chrono::steady_clock::now() + kThumbnailTime;
    const Attributes attributes = attributesOf(file);
    const std::string name =
        thumbnailCacheName(file.stem().string(), attributes.bytes, attributes.mtime, maxPixel);
    const std::filesystem::path folder = thumbnailCacheFolder();
    const std::filesystem::path cacheFile = folder / name;
    // Keyed by the whole path so a changed cache folder never serves old entries.
    const QString key = QString::fromStdString(cacheFile.string());

    if (auto hit = fromMemory(key)) return {hit};
    if (auto hit = fromDisk(cacheFile, deadline)) {
        toMemory(key, *hit);
        return {hit};
    }

    const long long points = std::max(1LL, wholePoints(maxPixel));
    const int box = static_cast<int>(std::clamp(wholePoints(maxPixel * 2), 1LL, kMaxBox));
    const QSize shown(static_cast<int>(std::min(points, 8192LL)), static_cast<int>(std::min(points, 8192LL)));

    // Only a regular file is read: a FIFO would block the reader for good.
    const std::expected<FileHandle, FileProblem> opened = openRegular(file);
    const Kind kind = kindOf(file);
    if (kind == Kind::image || kind == Kind::svg) {
        if (!opened) return {};
        std::optional<QImage> image;
        if (kind == Kind::svg) image = svgImage(opened->get(), box, deadline);
        else if (auto scaled = readScaledImage(opened->get(), box, deadline)) image = *std::move(scaled);
        if (!image) return {};
        Thumbnail result{*image, halfSize(*image)};
        toMemory(key, result);
        toDisk(cacheFile, result.image);
        return {result};
    }

    std::optional<QImage> rendered;
    if (opened && kind == Kind::pdf) {
        if (const auto pdf = module<PdfModule>()) rendered = (*pdf)->firstPage(opened->get(), box);
    } else if (opened && kind == Kind::video) {
        if (const auto video = module<VideoModule>()) rendered = (*video)->firstFrame(opened->get(), box, deadline);
    }
    if (rendered) {
        Thumbnail result{*rendered, shown};
        toMemory(key, result);
        toDisk(cacheFile, result.image);
        return {result};
    }
    // The icon goes into neither cache, so a later request tries the file again.
    return {Thumbnail{QImage(), shown}, true, box, iconNamesFor(file, opened)};
}

}  // namespace

std::filesystem::path thumbnailCacheFolder() {
    const std::filesystem::path folder = Folders::caches() / "pelmar" / "Thumbnails";
    std::error_code ec;
    // Anything already there (even a file) is left alone; writes then fail on their own.
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec)))
        std::filesystem::create_directories(folder, ec);
    return folder;
}

std::string thumbnailCacheName(const std::string& stem, std::uint64_t bytes, std::int64_t mtimeSeconds,
                               double maxPixel) {
    std::string cleaned = stem;
    for (char& c : cleaned)
        if (c == '/' || c == ':') c = '_';
    const std::string tail = '-' + std::to_string(bytes) + "-" + std::to_string(mtimeSeconds) + "-" +
                             std::to_string(wholePoints(maxPixel)) + ".jpg";
    return cutUtf8(cleaned, kNameLimit - tail.size()) + tail;
}

std::string thumbnailCacheName(const std::filesystem::path& file, double maxPixel) {
    const Attributes attributes = attributesOf(file);
    return thumbnailCacheName(file.stem().string(), attributes.bytes, attributes.mtime, maxPixel);
}

void dropThumbnailMemory() {
    auto& m = memory();
    std::lock_guard lock(m.mutex);
    m.cache.clear();
}

namespace {

// Hands one request's result to its completion exactly once. An icon is
// drawn on the GUI thread (where the icon theme lives) and delivered back on
// a worker; if that hop never happens (the application is gone), the
// destructor delivers a drawn icon instead.
class Delivery {
public:
    Delivery(std::filesystem::path file, ThumbnailCompletion completion)
        : file_(std::move(file)), completion_(std::move(completion)) {}
    ~Delivery() {
        // Unlabelled: this may run while the application, fonts and all, is torn down.
        if (pendingIcon_) deliver(Thumbnail{drawnIcon(file_, box_, false), shown_});
    }

    void deliver(std::optional<Thumbnail> result) {
        pendingIcon_ = false;
        if (std::exchange(delivered_, true)) return;
        if (completion_) completion_(std::move(result));
    }

    static void iconFor(const std::shared_ptr<Delivery>& self, int box, QSize shown, IconNames names) {
        self->pendingIcon_ = true;
        self->box_ = box;
        self->shown_ = shown;
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!app) {
            self->deliver(Thumbnail{drawnIcon(self->file_, box), shown});
            return;
        }
        QMetaObject::invokeMethod(app, [self, names = std::move(names)] {
            auto hand = [self, icon = themeIcon(self->file_, names, self->box_)]() mutable {
                self->deliver(Thumbnail{std::move(icon), self->shown_});
            };
            if (!FileWork::run(hand)) hand();  // a full queue: hand it over here
        }, Qt::QueuedConnection);
    }

private:
    std::filesystem::path file_;
    ThumbnailCompletion completion_;
    bool delivered_ = false;
    bool pendingIcon_ = false;
    int box_ = 0;
    QSize shown_;
};

}  // namespace

void thumbnail(const std::filesystem::path& file, double maxPixel, ThumbnailCompletion completion) {
    auto delivery = std::make_shared<Delivery>(file, std::move(completion));
    const bool queued = FileWork::run([file, maxPixel, delivery] {
        Outcome outcome;
        try {
            outcome = load(file, maxPixel);
        } catch (...) {
            // A decoder that throws (poppler, bad_alloc) still ends the request.
            outcome = {};
        }
        if (outcome.wantsIcon)
            Delivery::iconFor(delivery, outcome.box, outcome.thumbnail->size, std::move(outcome.icon));
        else
            delivery->deliver(std::move(outcome.thumbnail));
    });
    if (!queued) delivery->deliver(std::nullopt);
}

}  // namespace pelmar::Capture
