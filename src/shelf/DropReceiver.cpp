/*
 * Turns what a drop or the clipboard offers into files on local disk. A pasteboard is first
 * resolved from content already at hand, then from promised files, then from a web link, and the
 * first source that takes charge ends the search. Results travel as a list of paths through a
 * callback, and an empty list means nothing was kept. The clipboard reader works ahead of this: it
 * collects the offered types and their bytes from asynchronous replies into an in-memory
 * pasteboard. The self-test runs the local part of the same path on made-up content and deletes
 * what it wrote.
 */
#include "shelf/DropReceiver.h"

#include "platform/Pasteboard.h"
#include "platform/core/Folders.h"
#include "platform/core/Modules.h"
#include "platform/core/SystemLog.h"
#include "shelf/core/PromiseCollector.h"

#include <QBuffer>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QFile>
#include <QPdfWriter>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <cstdio>

namespace pelmar {

namespace fs = std::filesystem;

// Works in two rounds: one request for the offered types, then one request for each type worth
// reading, with the last reply calling `done`. `pasteboard` is captured by reference and used
// again in the second round, so it must outlive the first reply.
void readGeneralPasteboard(Pasteboard& pasteboard, QObject* context,
                           std::function<void(std::shared_ptr<MemoryPasteboard>)> done) {
    QPointer<QObject> guard(context);
    pasteboard.requestTypes().then(context, [&pasteboard, guard, done](std::optional<QStringList> offered) {
        if (!guard) return;
        // No answer counts as an empty offer, so `done` still runs, with an empty pasteboard.
        QStringList types = offered.value_or(QStringList());
        // The selection's own targets are no content.
        for (const char* meta : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE"})
            types.removeAll(QLatin1String(meta));
        // Only what a drop reads is fetched: files, links, pictures, strings.
        QStringList wanted;
        for (const QString& type : types)
            if (type == DropPasteboard::uriListType || type == DropPasteboard::mozUrlType ||
                type.startsWith(QLatin1String("image/")) || DropPasteboard::stringTypes().contains(type))
                wanted.push_back(type);
        // Shared by the replies of one read. `left` counts the requests still open.
        struct Reading {
            QStringList types;
            std::map<QString, QByteArray> data;
            qsizetype left = 0;
        };
        // `types` keeps the whole filtered offer, including types that are not fetched. With
        // image/png and image/tiff wanted, `left` starts at 2, and the reply that brings it to 0
        // finishes the read.
        auto reading = std::make_shared<Reading>(Reading{types, {}, wanted.size()});
        // Moves the bytes out of the shared record, so it may run only once per read.
        const auto finish = [reading, done] {
            done(std::make_shared<MemoryPasteboard>(reading->types, std::move(reading->data)));
        };
        // With nothing to request, no reply would ever bring the count to 0.
        if (wanted.isEmpty()) {
            finish();
            return;
        }
        for (const QString& type : wanted)
            pasteboard.requestData(type).then(guard.data(), [reading, type, finish, guard](std::optional<QByteArray> bytes) {
                if (!guard) return;
                // A type whose bytes could not be read stays listed without data. Its reply is
                // counted all the same, or the read would never finish.
                if (bytes) reading->data[type] = std::move(*bytes);
                if (--reading->left == 0) finish();
            });
    });
}

namespace DropReceiver {

std::optional<fs::path> tempFolder() {
    auto folder = Folders::largeScratch();
    if (!folder) return std::nullopt;
    return *folder;
}

// Each branch that hands `then` on returns at once, which keeps it to a single call.
void resolve(const DropPasteboard& pasteboard, QObject* context, std::function<void(Files)> then) {
    const std::optional<fs::path> folder = tempFolder();
    if (folder) {
        // An empty optional means "go on looking". A list that is present but empty ends the
        // search here.
        if (std::optional<Files> local = resolveLocally(pasteboard, *folder)) {
            then(std::move(*local));
            return;
        }
        // `then` is copied here, not moved, because a false return falls through to code that
        // still needs it.
        if (receivePromises(pasteboard.promises(), *folder, context, Delays::shared(), then)) return;
    } else if (Files found = files(pasteboard); !found.empty()) {
        then(std::move(found));  // files need no folder of ours
        return;
    }
    // A link needs the folder too, since the download is written there. Without one the result is
    // empty.
    if (const std::optional<QUrl> url = webURL(pasteboard.text()); url && folder) {
        download(*url, context, std::move(then));
        return;
    }
    then({});
}

QPointF dropPoint(const QWidget* target, QPointF reported) {
    const QPoint pointer = target->mapFromGlobal(QCursor::pos());
    return target->rect().contains(pointer) ? QPointF(pointer) : reported;
}

namespace {

// Hands the result on from the event loop, never before the caller returns.
void later(QObject* context, std::function<void(Files)> then, Files files = {}) {
    QTimer::singleShot(0, context, [then = std::move(then), files = std::move(files)] { then(files); });
}

}  // namespace

void download(const QUrl& url, QObject* context, std::function<void(Files)> then, DownloadLimits limits) {
    const auto network = module<DownloadModule>();
    const std::optional<fs::path> folder = tempFolder();
    if (!network || !folder) {
        // Even this early failure goes through the event loop, so the callback never runs inside
        // the call to download.
        later(context, std::move(then));
        return;
    }
    // The link's last path component, without its extension, names the file.
    const QString last = url.fileName(QUrl::FullyDecoded);
    // A link ending in "cat.final.png" gives the name "cat.final", as only the last extension is
    // cut. A link ending in a slash has no last component and so gives no name.
    const std::optional<QString> name =
        last.isEmpty() ? std::nullopt : std::optional(QString::fromStdString(fs::path(last.toStdString()).stem().string()));
    // The body goes straight to a file on the download thread, which also
    // names it: only an image of at most the limit is kept.
    DownloadSink sink{*folder, [name](const fs::path& file, qint64 size, const QString& mimeType) -> std::optional<fs::path> {
                          // An empty body, or a type without a known image extension, returns
                          // nothing and so keeps no file.
                          const std::optional<QString> ext = imageExtensionForType(mimeType);
                          if (size <= 0 || !ext) return std::nullopt;
                          return adoptTemp(file, name, *ext, file.parent_path());
                      }};
    // Only the host is kept for the log line, so the link's path and query stay out of it.
    const QString host = url.host();
    (*network)->fetch(url, userAgent, limits, std::move(sink), context, [host, then](DownloadResult result) {
        if (!result) {
            SystemLog::warn(QStringLiteral("pelmar: nothing kept from a link to %1: %2")
                                .arg(host, downloadProblemText(result.error().problem)));
            then({});
            return;
        }
        then(Files{result->file});
    });
}

namespace {

// A 1 x 1 PNG as a data URL.
const char* const selfTestDataURL =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

// Resolves the pasteboard and removes what it wrote, so only a crash shows.
void exercise(const DropPasteboard& pasteboard) {
    (void)accepts(pasteboard);
    const std::optional<fs::path> folder = tempFolder();
    if (!folder) return;
    if (auto written = resolveLocally(pasteboard, *folder)) {
        for (const fs::path& file : *written) {
            std::error_code ec;
            // Only files directly in the scratch folder are removed; a path the pasteboard named
            // elsewhere is left alone. With the error code, a failed removal does not throw.
            if (file.parent_path() == *folder) fs::remove(file, ec);
        }
    }
}

void copySelfTest(MemoryPasteboard& pasteboard, const QByteArray& png) {
    const std::optional<fs::path> parent = tempFolder();
    if (!parent) return;
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toUpper();
    const fs::path folder = *parent / ("pelmar-copy-" + tag.toStdString());
    std::error_code ec;
    fs::create_directories(folder, ec);
    {
        // A one-page PDF with a black square, declared as PNG.
        QByteArray pdf;
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        {
            // The inner block ends the painter first and the writer after it, which completes the
            // document before `pdf` is read below.
            QPdfWriter writer(&buffer);
            writer.setPageSize(QPageSize(QSizeF(72, 72), QPageSize::Point));
            // At 72 dots per inch a 72-point page is 72 units wide, so the rectangle below covers
            // it exactly.
            writer.setResolution(72);
            writer.setPageMargins(QMarginsF());
            QPainter painter(&writer);
            painter.fillRect(QRectF(0, 0, 72, 72), Qt::black);
        }
        QFile report(QString::fromStdString((folder / "report.pdf").string()));
        if (report.open(QIODevice::WriteOnly)) report.write(pdf);
        pasteboard.clear();
        pasteboard.put(QStringLiteral("image/png"), pdf);
        exercise(pasteboard);
    }
    QFile shot(QString::fromStdString((folder / "shot.png").string()));
    if (shot.open(QIODevice::WriteOnly)) shot.write(png);
    shot.close();
    fs::remove_all(folder, ec);
}

}  // namespace

// Every early return leaves the final line unprinted, which is how a failed step shows to whoever
// reads the output.
void selfTest() {
    const std::optional<DataImage> image = dataURLImage(QString::fromLatin1(selfTestDataURL));
    const std::optional<fs::path> folder = tempFolder();
    if (!folder) return;
    // The slash in this name could not be part of a single file name as it stands, so the step
    // checks that writeTemp still yields a file.
    const auto written = writeTemp("qel", QStringLiteral("photo/../x:y"), QStringLiteral("png"), *folder);
    if (!written) return;
    std::error_code ec;
    fs::remove(*written, ec);

    MemoryPasteboard pasteboard;
    pasteboard.put(QStringLiteral("text/plain"), "probe");
    if (pasteboard.plainString() != QStringLiteral("probe")) return;
    if (!image) return;

    const QByteArray png = image->data;
    // PNG bytes under other image types, alone and beside a true PNG entry, then text that is a
    // data URL, plain words and a blob link.
    const std::vector<MemoryPasteboard> cases{
        MemoryPasteboard({QStringLiteral("image/jpeg")}, {{QStringLiteral("image/jpeg"), png}}),
        MemoryPasteboard({QStringLiteral("image/tiff"), QStringLiteral("image/png")},
                         {{QStringLiteral("image/tiff"), png}, {QStringLiteral("image/png"), png}}),
        MemoryPasteboard({QStringLiteral("text/plain")}, {{QStringLiteral("text/plain"), selfTestDataURL}}),
        MemoryPasteboard({QStringLiteral("text/plain")}, {{QStringLiteral("text/plain"), "just some words"}}),
        MemoryPasteboard({QStringLiteral("text/plain")},
                         {{QStringLiteral("text/plain"), "blob:https://example.com/5f0c2d1e"}}),
    };
    for (const MemoryPasteboard& each : cases) exercise(each);
    copySelfTest(pasteboard, png);
    std::printf("drops ok\n");
    std::fflush(stdout);
}

}  // namespace DropReceiver

}  // namespace pelmar
