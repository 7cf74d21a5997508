#include "shell/CapturePasteboard.h"

#include "shell/core/ImageFiles.h"
#include "shell/core/PngEncoder.h"

#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <system_error>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace pelmar::Capture {

namespace {

// A single image goes on with its bytes too; beyond this size it goes on as a
// file URL only rather than being read into memory.
constexpr qint64 kMaxImageBytes = 256LL * 1024 * 1024;

QUrl fileUrl(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec) absolute = file;
    return QUrl::fromLocalFile(QString::fromStdString(absolute.lexically_normal().string()));
}

// The MIME type of an image file, from its extension; empty when the file is
// not an image by name.
QString imageType(const std::filesystem::path& file) {
    static const QMimeDatabase db;
    const QMimeType type =
        db.mimeTypeForFile(QString::fromStdString(file.filename().string()), QMimeDatabase::MatchExtension);
    if (type.name().startsWith(u"image/")) return type.name();
    for (const QString& parent : type.allAncestors())
        if (parent.startsWith(u"image/")) return type.name();
    return {};
}

std::optional<QByteArray> readBytes(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxImageBytes) return std::nullopt;
    QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

QString unreadable(const std::filesystem::path& file, FileProblem problem) {
    const QString name = QString::fromStdString(file.filename().string());
    switch (problem) {
    case FileProblem::tooLarge: return QStringLiteral("The picture in “%1” is too large to open.").arg(name);
    case FileProblem::notRegular: return QStringLiteral("“%1” is not a file.").arg(name);
    default: return QStringLiteral("The picture in “%1” could not be read.").arg(name);
    }
}

bool startsAsPng(const QByteArray& bytes) { return bytes.startsWith("\x89PNG\r\n\x1a\n"); }

}  // namespace

std::expected<QImage, QString> readPicture(const std::filesystem::path& file) {
    std::expected<QImage, FileProblem> image = readImage(file);
    if (!image) return std::unexpected(unreadable(file, image.error()));
    return *std::move(image);
}

std::expected<QByteArray, QString> pngBytes(const std::filesystem::path& file) {
    if (imageType(file) == u"image/png")
        if (auto bytes = readBytes(file); bytes && startsAsPng(*bytes)) return *std::move(bytes);
    auto image = readPicture(file);
    if (!image) return std::unexpected(image.error());
    auto png = encodePng(*image);
    if (!png) return std::unexpected(unreadable(file, FileProblem::undecodable));
    return *std::move(png);
}

namespace {

// Qt's X11 clipboard lists text/plain (and text/x-moz-url) beside every
// text/uri-list it offers and answers it with the paths. The list of files is
// therefore offered under an alias that Qt does not recognise but that names
// the same X atom: the X connection interns the name only up to its first NUL.
// The data itself is looked up under the real name, which this object answers
// as well, so urls() and hasUrls() work as usual. A program that asks for
// text without looking at the targets (a terminal) gets empty text, where Qt
// would fall back to the paths.
class FilesMimeData final : public QMimeData {
public:
    FilesMimeData(QByteArray uriList, QByteArray gnome, QString imageType, QByteArray imageBytes)
        : uriList_(std::move(uriList)), gnome_(std::move(gnome)), imageType_(std::move(imageType)),
          imageBytes_(std::move(imageBytes)) {}

    QStringList formats() const override {
        QStringList list;
        if (!imageType_.isEmpty())
            list << imageType_;
        list << uriListAlias() << gnomeType();
        return list;
    }

    bool hasFormat(const QString& type) const override {
        return type == uriListType() || formats().contains(type);
    }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        if (type == uriListType() || type == uriListAlias())
            return uriList_;
        if (type == gnomeType())
            return gnome_;
        if (!imageType_.isEmpty() && type == imageType_)
            return imageBytes_;
        if (type.startsWith(u"text/plain"))
            return QByteArray();
        return {};
    }

private:
    static QString uriListType() { return QStringLiteral("text/uri-list"); }
    static QString uriListAlias() { return uriListType() + QChar(u'\0'); }
    static QString gnomeType() { return QStringLiteral("x-special/gnome-copied-files"); }

    QByteArray uriList_, gnome_;
    QString imageType_;
    QByteArray imageBytes_;
};

}  // namespace

QMimeData* filesMimeData(const std::vector<std::filesystem::path>& files, const QString& imageType,
                         const QByteArray& imageBytes) {
    QByteArray uriList;
    QByteArray gnome = "copy";
    for (const auto& file : files) {
        const QByteArray url = fileUrl(file).toEncoded();
        uriList += url + "\r\n";
        // File managers of the GNOME family (Nautilus, Nemo, Caja) paste from this.
        gnome += '\n' + url;
    }
    return new FilesMimeData(uriList, gnome, imageType, imageBytes);
}

int copyToPasteboard(const std::vector<std::filesystem::path>& files, QClipboard* clipboard) {
    if (files.empty() || !clipboard) return 0;

    QString type;
    QByteArray bytes;
    if (files.size() == 1) {
        type = imageType(files.front());
        if (auto read = type.isEmpty() ? std::nullopt : readBytes(files.front()))
            bytes = *std::move(read);
        else
            type.clear();
    }
    clipboard->setMimeData(filesMimeData(files, type, bytes), QClipboard::Clipboard);
    return static_cast<int>(files.size());
}

namespace {

// Where Debian and most distributions keep the English LSTM model.
std::optional<std::string> tessdataFolder() {
    std::vector<std::filesystem::path> candidates;
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
        candidates.emplace_back(prefix);
        candidates.emplace_back(std::filesystem::path(prefix) / "tessdata");
    }
    for (const char* dir : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                            "/usr/share/tessdata", "/usr/local/share/tessdata"})
        candidates.emplace_back(dir);
    for (const auto& dir : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(dir / "eng.traineddata", ec)) return dir.string();
    }
    return std::nullopt;
}

struct Engine {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    QString error;
};

// Loading the model takes a good part of a second, so each worker thread
// keeps its own engine (one engine must not be shared between threads).
Engine& engine() {
    thread_local Engine e = [] {
        Engine made;
        const std::optional<std::string> folder = tessdataFolder();
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        // With no folder found, let Tesseract try its own built-in location.
        if (api->Init(folder ? folder->c_str() : nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
            made.error = QStringLiteral(
                "Text recognition is not available: the English Tesseract data (eng.traineddata) was not found.");
            return made;
        }
        api->SetVariable("debug_file", "/dev/null");  // keeps resolution guesses off stderr
        made.api = std::move(api);
        return made;
    }();
    return e;
}

QImage grayOnWhite(const QImage& image) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter p(&flat);
        p.drawImage(0, 0, image);
    }
    return flat.convertToFormat(QImage::Format_Grayscale8);
}

void setImage(tesseract::TessBaseAPI& api, const QImage& gray) {
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, static_cast<int>(gray.bytesPerLine()));
}

// The median height of the text lines the layout analysis finds; 0 for none.
int medianLineHeight(tesseract::TessBaseAPI& api) {
    std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
    if (!it) return 0;
    std::vector<int> heights;
    do {
        int left, top, right, bottom;
        if (!it->Empty(tesseract::RIL_TEXTLINE) && it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
            heights.push_back(bottom - top);
    } while (it->Next(tesseract::RIL_TEXTLINE));
    if (heights.empty()) return 0;
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    return heights[heights.size() / 2];
}

// Text on 1x screens is often 9-11 pixels tall, small enough for Tesseract to
// misread letters ("liquor" as "bguor"); doubling or tripling such pictures
// before recognition reads them right. Larger text is left as it is, and
// the enlarged picture stays within a pixel budget.
constexpr int kSmallLine = 16;         // line boxes below this height are enlarged
constexpr qint64 kMaxScaledPixels = 40LL * 1000 * 1000;

int upscaleFactor(int lineHeight, QSize size) {
    if (lineHeight <= 0 || lineHeight >= kSmallLine) return 1;
    const int wanted = lineHeight < kSmallLine / 2 ? 3 : 2;
    for (int f = wanted; f > 1; --f)
        if (qint64(size.width()) * f * size.height() * f <= kMaxScaledPixels) return f;
    return 1;
}

// Tesseract runs its LSTM in OpenMP teams that busy-wait for each other; on a
// loaded machine that turns half a second into half a minute. With dynamic
// teams the OpenMP runtime sizes each team by the free processors. Looked up
// at run time so a Tesseract built without OpenMP needs nothing.
void letOpenMpFollowTheLoad() {
    using SetDynamic = void (*)(int);
    static const auto setDynamic = reinterpret_cast<SetDynamic>(dlsym(RTLD_DEFAULT, "omp_set_dynamic"));
    if (setDynamic) setDynamic(1);  // per thread, so once for each calling thread
}

}  // namespace

std::expected<QString, QString> recognizeText(const QImage& image) {
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return std::unexpected(QStringLiteral("There is no picture to read text from."));

    letOpenMpFollowTheLoad();
    Engine& e = engine();
    if (!e.api) return std::unexpected(e.error);
    tesseract::TessBaseAPI& api = *e.api;

    QImage gray = grayOnWhite(image);
    setImage(api, gray);
    if (const int factor = upscaleFactor(medianLineHeight(api), gray.size()); factor > 1) {
        gray = gray.scaled(gray.size() * factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        setImage(api, gray);
    }

    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        return std::unexpected(QStringLiteral("Text recognition failed."));
    }

    QStringList lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        do {
            if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text) continue;
            const QString line = QString::fromUtf8(text.get()).trimmed();
            if (!line.isEmpty()) lines.append(line);
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    it.reset();
    api.Clear();
    return lines.join(u'\n');
}

}  // namespace pelmar::Capture
