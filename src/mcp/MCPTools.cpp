// The tools behind "tools/call": screenshots of a display or a rectangle, the
// interactive region picker, the recent library files and on-screen text.
#include "mcp/MCPServer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFuture>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <cmath>
#include <limits>

namespace pelmar::MCPServer {

namespace {

// Borrowed, not owned: nothing here deletes the backend, so it has to outlive any pool work still
// using it. It is null until `install` runs, and `call` answers that state with a failure.
std::atomic<ToolBackend*> installed{nullptr};

Json textItem(std::string text) {
    return Json{{"type", "text"}, {"text", std::move(text)}};
}

// The result shape for a tool that answers in words: a "content" array holding a single text item.
Json textResult(std::string text) {
    return Json{{"content", Json::array({textItem(std::move(text))})}};
}

// An integral JSON number, clamped to lo … hi before any conversion, so huge
// values (infinity for a number beyond a double's range) cannot overflow;
// fractional numbers and other types give nothing.
std::optional<long long> readInteger(const Json& arguments, const char* key, long long lo, long long hi) {
    const auto member = arguments.find(key);
    if (member == arguments.end()) return std::nullopt;
    // is_number_integer is true for unsigned values too, so this test has to come first. Comparing
    // as uint64 keeps a value above the long long range from turning negative in the cast, and
    // relies on `hi` not being negative. With the range 0 … 500, a limit of 10000 gives 500.
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        return value >= static_cast<std::uint64_t>(hi) ? hi : std::max(lo, static_cast<long long>(value));
    }
    if (member->is_number_integer()) return std::clamp<long long>(member->get<std::int64_t>(), lo, hi);
    // A whole number written as 3.0 counts as 3, while 2.5 gives nothing and leaves the caller's
    // default to apply. The bounds are compared as doubles before the cast, because casting a
    // double outside the range of long long is undefined.
    if (member->is_number_float()) {
        const double value = member->get<double>();
        if (std::isnan(value) || std::trunc(value) != value) return std::nullopt;
        if (value <= static_cast<double>(lo)) return lo;
        if (value >= static_cast<double>(hi)) return hi;
        return static_cast<long long>(value);
    }
    return std::nullopt;
}

// Any JSON number, kept within a range where the capture code's integer
// arithmetic stays exact (X11 coordinates fit in 16 bits anyway); beyond a
// double's range counts as beyond that one.
std::optional<double> readCoordinate(const Json& arguments, const char* key) {
    constexpr double kLimit = 1'000'000.0;
    const auto member = arguments.find(key);
    if (member == arguments.end() || !member->is_number()) return std::nullopt;
    const double value = member->get<double>();
    // std::clamp would let NaN through, since its comparisons with both limits are false.
    if (std::isnan(value)) return std::nullopt;
    return std::clamp(value, -kLimit, kLimit);
}

// The display asked for; out of range (negative included) means the main one.
std::optional<ScreenInfo> chooseScreen(const ToolBackend& backend, const Json& arguments) {
    // A missing or fractional index becomes 0, the first entry of `screens`. Below zero everything
    // is clamped to -1, which fails the range test and falls to `mainScreen`, as does index 5 with
    // two displays.
    const long long index = readInteger(arguments, "display", -1, std::numeric_limits<int>::max()).value_or(0);
    const std::vector<ScreenInfo> screens = backend.screens();
    if (index >= 0 && index < static_cast<long long>(screens.size()))
        return screens[static_cast<std::size_t>(index)];
    return backend.mainScreen();
}

// An empty array stands for failure, either a null image or a writer error; `capture` tests for it
// and tells the client.
QByteArray encodePng(const QImage& image) {
    if (image.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) return {};
    return bytes;
}

using Outcome = std::expected<Json, QString>;

// Runs blocking work on the pool and answers from the main thread.
template <typename Work>
void answerLater(const Id& id, Work work) {
    // The context object makes the continuation run on the application object's thread instead of
    // the worker's. The lambda copies `id`, and with it the shared claim on the calls in flight,
    // so the claim is still held when the answer is handed over.
    QtConcurrent::run(std::move(work)).then(QCoreApplication::instance(), [id](const Outcome& outcome) {
        if (outcome) reply(id, *outcome);
        else fail(id, outcome.error());
    });
}

void readScreenText(const Id& id, ToolBackend& backend, const ScreenInfo& screen) {
    // The screen is copied because the caller's local may be gone by the time the worker runs.
    // Unlike `capture`, this grab is only recognized and not saved to the library.
    answerLater(id, [&backend, screen]() -> Outcome {
        const auto image = backend.fullScreen(screen);
        if (!image) return std::unexpected(image.error());
        const auto text = backend.recognizeText(*image);
        if (!text) return std::unexpected(text.error());
        // Trimming only decides whether there is any text; text that was found goes back with its
        // white space intact.
        if (text->trimmed().isEmpty()) return textResult("(no text found)");
        return textResult(text->toStdString());
    });
}

}  // namespace

void install(ToolBackend* backend) {
    installed.store(backend);
}

const Json& tools() {
    // Built once, on the first call, and constant from then on. The JSON library reads a list of
    // string-keyed pairs as an object and other lists as arrays, so "required" becomes an array of
    // four names. Tool names, argument names and the defaults quoted here have to agree with
    // `call`.
    static const Json table = [] {
        const auto integer = [](const char* description) {
            return Json{{"type", "integer"}, {"description", description}};
        };
        const Json number = {{"type", "number"}};
        return Json::array({
            {{"name", "capture_screen"},
             {"description",
              "Capture an entire display and return the image. Saves a full-resolution PNG into pelmar's library."},
             {"inputSchema",
              {{"type", "object"},
               {"properties", {{"display", integer("Display index, 0 is the primary. Defaults to 0.")}}}}}},
            {{"name", "capture_region"},
             {"description",
              "Capture a rectangle of the screen in AppKit screen coordinates (origin bottom-left of the primary "
              "display)."},
             {"inputSchema",
              {{"type", "object"},
               {"properties", {{"x", number}, {"y", number}, {"width", number}, {"height", number}}},
               {"required", {"x", "y", "width", "height"}}}}},
            {{"name", "capture_interactive"},
             {"description",
              "Ask the user to drag out a screen region, then return that image. Blocks until they select or press "
              "Escape."},
             {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}}},
            {{"name", "list_recent"},
             {"description", "List recent files in pelmar's library, newest first, as file paths."},
             {"inputSchema", {{"type", "object"}, {"properties", {{"limit", integer("Default 10.")}}}}}},
            {{"name", "read_screen_text"},
             {"description", "OCR a display and return its text."},
             {"inputSchema",
              {{"type", "object"},
               {"properties", {{"display", integer("Display index, 0 is the primary.")}}}}}},
        });
    }();
    return table;
}

void call(const std::string& name, const Json& argumentsIn, const Id& id) {
    // Missing or non-object arguments count as an empty object, so defaults apply and
    // capture_region reports what it needs.
    const Json arguments = argumentsIn.is_object() ? argumentsIn : Json::object();
    ToolBackend* backend = installed.load();
    if (!backend) {
        fail(id, QStringLiteral("No display found."));
        return;
    }

    // Without screen access every capture refuses alike, before any display
    // is chosen or picker shown; listing files still works.
    const auto refused = [&] {
        // When this returns true the client has already been answered, so the caller must return
        // at once to keep to one answer per call.
        const std::optional<QString> refusal = backend->refusal();
        if (refusal) fail(id, *refusal);
        return refusal.has_value();
    };

    if (name == "capture_screen") {
        if (refused()) return;
        const auto screen = chooseScreen(*backend, arguments);
        if (!screen) return fail(id, QStringLiteral("No display found."));
        capture(id, [screen = *screen](ToolBackend& b) { return b.fullScreen(screen); });
    } else if (name == "capture_region") {
        const auto x = readCoordinate(arguments, "x"), y = readCoordinate(arguments, "y");
        const auto width = readCoordinate(arguments, "width"), height = readCoordinate(arguments, "height");
        // Tested before `refused`, so an incomplete call hears about its arguments even where
        // capture is refused.
        if (!x || !y || !width || !height)
            return fail(id, QStringLiteral("capture_region needs x, y, width and height."));
        if (refused()) return;
        const QRectF rect(*x, *y, *width, *height);
        capture(id, [rect](ToolBackend& b) { return b.region(rect); });
    } else if (name == "capture_interactive") {
        if (refused()) return;
        // The completion holds its own copy of `id`, since `call` may return long before the user
        // has chosen. A cancelled selection is answered as a failure; a rectangle takes the same
        // path as capture_region.
        backend->pickRegion([id](std::optional<QRectF> rect) {
            if (!rect) return fail(id, QStringLiteral("The user cancelled the selection."));
            capture(id, [rect = *rect](ToolBackend& b) { return b.region(rect); });
        });
    } else if (name == "list_recent") {
        // The upper bound caps the size of the reply and keeps the cast to int in range; a missing
        // or fractional limit means 10.
        const long long limit = readInteger(arguments, "limit", 0, 500).value_or(10);
        const auto files = backend->recent(static_cast<int>(limit));
        std::string text;
        for (const auto& file : files) {
            // The separator goes before each path but the first, so there is no trailing line
            // break. The backend promises paths without line breaks, which makes one line one
            // file.
            if (!text.empty()) text.push_back('\n');
            text += file.string();
        }
        reply(id, textResult(files.empty() ? std::string("No files yet.") : text));
    } else if (name == "read_screen_text") {
        if (refused()) return;
        const auto screen = chooseScreen(*backend, arguments);
        if (!screen) return fail(id, QStringLiteral("No display found."));
        readScreenText(id, *backend, *screen);
    } else {
        fail(id, QStringLiteral("Unknown tool: ") + QString::fromStdString(name));
    }
}

void capture(const Id& id, Grab grab) {
    ToolBackend* backend = installed.load();
    // The screen list is read here, on the GUI thread (QScreen belongs to
    // it); the grab on the worker uses this reading.
    backend->screens();
    // Saving comes before encoding: a failed save ends the call with an error and no image, while
    // a failed encode leaves the full-size file in the library.
    answerLater(id, [backend, grab = std::move(grab)]() -> Outcome {
        const auto image = grab(*backend);
        if (!image) return std::unexpected(image.error());
        const auto saved = backend->save(*image);
        if (!saved) return std::unexpected(saved.error());
        const QByteArray png = encodePng(downscale(*image));
        if (png.isEmpty()) return std::unexpected(QStringLiteral("Could not encode the screenshot."));
        // The size told here is that of the saved image, which can be larger than the scaled copy
        // sent along with it.
        const std::string text = "Captured " + std::to_string(image->width()) + "x" +
                                 std::to_string(image->height()) + ", saved to " + saved->string();
        return Json{{"content",
                     Json::array({textItem(text), Json{{"type", "image"},
                                                       {"data", png.toBase64().toStdString()},
                                                       {"mimeType", "image/png"}}})}};
    });
}

QImage downscale(const QImage& image) {
    const int width = image.width(), height = image.height();
    const int longest = std::max(width, height);
    // Small images are not enlarged, and a null image, whose sides are 0, leaves here too.
    if (longest <= kMaxImageSide) return image;
    // One factor for both sides keeps the proportions: 3136x1764 gives 0.5 and so 1568x882. For
    // 6272x2 the factor is 0.25 and the height would truncate to 0, which the lower bound raises
    // to 1.
    const double scale = static_cast<double>(kMaxImageSide) / longest;
    const int newWidth = std::max(1, static_cast<int>(width * scale));
    const int newHeight = std::max(1, static_cast<int>(height * scale));
    const QImage scaled = image.scaled(newWidth, newHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // If scaling yields no image, the full-size one is sent rather than failing the call.
    return scaled.isNull() ? image : scaled;
}

}  // namespace pelmar::MCPServer
