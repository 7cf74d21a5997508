// Text recognition with Tesseract, opened on first use.
#include "platform/core/Modules.h"
#include "shell/modules/ocr/OcrModule.h"

#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace pelmar {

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
// at run time so a Tesseract built without OpenMP needs nothing; the module
// is opened privately, so the runtime is asked for by name.
void letOpenMpFollowTheLoad() {
    using SetDynamic = void (*)(int);
    static const auto setDynamic = [] {
        void* gomp = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
        return reinterpret_cast<SetDynamic>(gomp ? dlsym(gomp, "omp_set_dynamic") : nullptr);
    }();
    if (setDynamic) setDynamic(1);  // per thread, so once for each calling thread
}

std::expected<QString, QString> recognize(const QImage& image) {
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

std::expected<QString, QString> recognizeText(const QImage& image) {
    try {
        return recognize(image);
    } catch (...) {
        return std::unexpected(QStringLiteral("Text recognition failed."));
    }
}

}  // namespace
}  // namespace pelmar

PELMAR_MODULE(pelmar::OcrModule, {&pelmar::recognizeText})
