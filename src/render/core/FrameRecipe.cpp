/*
 * Prepares what stays the same across the frames of one edited recording, then builds a frame for
 * a given time from it. makeStage() lays out the video rectangle and draws the base and its mask;
 * the constructor takes that stage and adds the zoom lookup, sprites, marks and camera mask. A
 * frame then takes one of two paths: image() composes in BGRA, while composeYuv() works on 4:2:0
 * planes and needs composesInYuv() to hold. Both put the zoomed screen through the mask onto the
 * base first and the cursor layers on afterwards. Frame calls are const and share the stage, and
 * the 4:2:0 copy of it is made on demand under a mutex.
 */
#include "render/core/FrameRecipe.h"

#include "platform/core/LargePages.h"

#include "annotate/core/MarkRenderer.h"
#include "render/core/OutputSpace.h"
#include "render/core/ScaledCopy.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace pelmar {

// RGB32 passes through to spare a conversion, but image() still has to test for premultiplied
// ARGB32 before it hands the picture out as the frame.
QImage FrameRecipe::pixels(const QImage& image) {
    const QImage::Format format = image.format();
    if (format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB32) return image;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

std::expected<FrameRecipe::Stage, RenderError> FrameRecipe::makeStage(const EditorProject& project, QSizeF source,
                                                                     QSize output) {
    // The limit is a quarter of the int range, so toSize() cannot overflow. The test also turns
    // away NaN, infinities and sides below 1, which keeps the divisions by the source size below
    // valid.
    constexpr double kLargest = std::numeric_limits<int>::max() / 4;
    const auto usable = [](double side) { return std::isfinite(side) && side >= 1 && side <= kLargest; };
    if (!usable(source.width()) || !usable(source.height())) return std::unexpected(RenderError::noVideoTrack());
    const QSize size = source.toSize();
    output = output.expandedTo(QSize(2, 2));

    Stage stage;
    stage.outputSize = output;
    const Backdrop backdrop = project.background.backdrop();
    const QSizeF canvas(backdrop.canvasSize(size));
    const double W = output.width(), H = output.height();
    // The whole canvas fits the output, and the video is centred in it. A 1920 x 1080 source on a
    // 2000 x 1200 canvas at 1000 x 600 output gives s = 0.5 and the frame (20, 30, 960, 540).
    const double s = std::min(H / canvas.height(), W / canvas.width());
    const double fw = s * size.width(), fh = s * size.height();
    stage.frame = QRectF(W / 2 - fw / 2, H / 2 - fh / 2, fw, fh);

    // Made again at every change of background: fresh memory faults in page by page.
    stage.base = LargePages::image(output.width(), output.height(), QImage::Format_ARGB32_Premultiplied);
    stage.mask = LargePages::image(output.width(), output.height(), QImage::Format_Alpha8);
    if (stage.base.isNull() || stage.mask.isNull())
        return std::unexpected(RenderError::writer(QStringLiteral("No pixel buffer was available.")));
    // The painter blends over what is already there, so the base has to be cleared before the
    // backdrop is drawn.
    stage.base.fill(Qt::transparent);
    {
        // The black stand-in for the video only needs the source's size, not its pixels.
        QImage black(8, 8, QImage::Format_RGB32);
        black.fill(Qt::black);
        QPainter painter(&stage.base);
        backdrop.draw(size, black, painter, QRectF(0, 0, W, H));
    }

    // The corner radius is a fraction of the source's longer side, scaled as the video is: 0.02 of
    // 1920 is 38.4 source pixels, or 19.2 in a frame 960 wide.
    const double longer = std::max(size.width(), size.height());
    const double radius =
        backdrop.isActive() ? stage.frame.width() * (longer * backdrop.cornerRadius) / size.width() : 0;
    stage.mask.fill(0);
    {
        QPainter painter(&stage.mask);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        const QRectF frame = OutputSpace::flipped(stage.frame, H);
        if (radius > 0) path.addRoundedRect(frame, radius, radius);
        else path.addRect(frame);
        painter.fillPath(path, Qt::white);
    }
    // Matching sizes are not enough, since rounded corners leave mask values below 255. The mask
    // is therefore read row by row, stopping at the first row that is not fully opaque.
    stage.plain = stage.frame == QRectF(0, 0, W, H) && output == size;
    for (int y = 0; stage.plain && y < stage.mask.height(); ++y) {
        const uchar* row = stage.mask.constScanLine(y);
        stage.plain = std::all_of(row, row + stage.mask.width(), [](uchar m) { return m == 255; });
    }
    return stage;
}

// Assigning the list shares its storage, and the const iterators keep it shared. Only the sort's
// begin() detaches, so the caller's list keeps its own order.
std::shared_ptr<const PointerTrack> PointerTrack::of(const QList<CursorSample>& samples) {
    const auto byTime = [](const CursorSample& a, const CursorSample& b) { return a.time < b.time; };
    auto track = std::make_shared<PointerTrack>();
    track->samples = samples;
    // Sorted only when they are not: sorting a shared list copies it.
    if (!std::is_sorted(track->samples.cbegin(), track->samples.cend(), byTime))
        std::stable_sort(track->samples.begin(), track->samples.end(), byTime);
    // In time order, so a frame finds its rings by binary search; sorted on
    // their own, since a time that is not a number leaves the samples unordered.
    for (const CursorSample& sample : std::as_const(track->samples))
        if (sample.isClick && std::isfinite(sample.time)) track->clicks.append(sample);
    if (!std::is_sorted(track->clicks.cbegin(), track->clicks.cend(), byTime))
        std::stable_sort(track->clicks.begin(), track->clicks.end(), byTime);
    return track;
}

// `session` is read only when no pointer track is given. Copies of a recipe share yuvStages_,
// which stays right because they hold the same stage.
FrameRecipe::FrameRecipe(EditorProject project, const RecordingSession& session, Stage stage,
                         std::shared_ptr<const PointerTrack> pointer)
    : project_(std::move(project)), stage_(std::move(stage)),
      pointer_(pointer ? std::move(pointer) : PointerTrack::of(session.cursor)),
      yuvStages_(std::make_shared<YuvStages>()) {
    zooms_ = std::make_shared<const ZoomLookup>(project_);
    arrow_ = arrowSprite();
    dot_ = dotSprite();
    ring_ = ringSprite();
    for (const TimedMark& timed : project_.marks) marks_.append({timed, timed.shape.mark()});
    cameraDiameter_ = diameter(project_.camera.size, stage_.outputSize);
    cameraMask_ = shapeMask(project_.camera.shape, cameraDiameter_);
}

double FrameRecipe::diameter(double size, QSize output) {
    if (!std::isfinite(size)) size = 228;
    // At least 2, because std::clamp needs its lower bound not to exceed the upper one.
    const double shorter = std::max(2, std::min(output.width(), output.height()));
    // A size of 228 at 1920 x 1080 gives 342; at 100 x 1080 the same 342 is cut to 100.
    return std::clamp(std::round(size / 720 * output.height()), 2.0, shorter);
}

// Zoom rectangles have y down and the result has y up, so its origin is measured from the zoom's
// bottom edge. Zoom (0.25, 0.1, 0.5, 0.5) of 1920 x 1080 gives (480, 432, 960, 540).
QRectF FrameRecipe::crop(const QRectF& zoom, QSizeF screen) {
    return QRectF(zoom.left() * screen.width(), (1 - zoom.bottom()) * screen.height(), zoom.width() * screen.width(),
                  zoom.height() * screen.height());
}

// With the frame (20, 30, 960, 540) and zoom (0.25, 0.1, 0.5, 0.5), the point (0.5, 0.2) has rx =
// 0.5 and ry = 0.2, and lands at (500, 462).
std::optional<QPointF> FrameRecipe::place(QPointF point, const QRectF& zoom) const {
    const QRectF& f = stage_.frame;
    const double px = std::clamp(point.x(), 0.0, 1.0), py = std::clamp(point.y(), 0.0, 1.0);
    const double rx = (px - zoom.left()) / zoom.width(), ry = (py - zoom.top()) / zoom.height();
    // Written so that NaN is outside too.
    if (!(rx >= -0.02 && rx <= 1.02 && ry >= -0.02 && ry <= 1.02)) return std::nullopt;
    return QPointF(f.left() + f.width() * rx, f.top() + f.height() * (1 - ry));
}

// Works in two passes: every patch is pixellated from the untouched screen, then all are painted
// in mark order. Overlapping marks thus never pixellate each other's result. *top is left as it
// was when nothing shows.
QImage FrameRecipe::blurBand(const QImage& screen, double t, int* top) const {
    struct Patch {
        QImage image;
        QRect area;
        double opacity;
    };
    QList<Patch> patches;
    QRect rows;
    for (const Drawn& drawn : marks_) {
        if (drawn.mark.kind != Mark::Kind::blur) continue;
        const double opacity = drawn.timed.opacity(t);
        if (!(opacity > 0)) continue;
        QRect area;
        QImage patch = MarkRenderer::pixellated(screen, QRectF(drawn.mark.from, drawn.mark.to), &area);
        if (patch.isNull()) continue;
        patches.append({std::move(patch), area, std::min(1.0, opacity)});
        rows |= QRect(0, area.top(), screen.width(), area.height());
    }
    if (patches.isEmpty()) return {};
    *top = rows.top();
    // One band spans all the patches, with the rows between them. Marks on rows 100 to 149 and 300
    // to 349 give 250 rows from 100 on, and the second patch is painted at row 200 of the band.
    QImage band = screen.copy(rows);
    QPainter painter(&band);
    for (const Patch& patch : patches) {
        painter.setOpacity(patch.opacity);
        painter.drawImage(patch.area.topLeft() - rows.topLeft(), patch.image);
    }
    return band;
}

// Blur marks count here as well, since they change the picture. The opacity test is the one
// drawMarks() and blurBand() use, so a mark they skip does not stand in the way.
bool FrameRecipe::showsScreenUnderLayers(QSize screen, double t) const {
    if (!stage_.plain || screen != stage_.outputSize) return false;
    if (zoomRect(t) != QRectF(0, 0, 1, 1)) return false;
    for (const Drawn& drawn : marks_)
        if (drawn.timed.opacity(t) > 0) return false;
    return true;
}

bool FrameRecipe::composesInYuv(QSize screen, double t) const {
    // Chroma planes have half the sides of the picture, so an odd side would not divide evenly.
    if (screen.isEmpty() || screen.width() % 2 || screen.height() % 2) return false;
    for (const Drawn& drawn : marks_)
        if (drawn.timed.opacity(t) > 0) return false;
    return true;
}

struct FrameRecipe::YuvStage {
    std::vector<std::uint8_t> bytes;  // the base's Y, Cb and Cr planes, packed
    std::vector<std::uint8_t> chromaMask;  // the mask's mean over each 2 x 2 block
    // Each row's run [first, end) of samples the mask covers fully, for the
    // luma and the chroma planes: the screen alone shows there, so the base
    // need not be copied under it. (0, 0) for a row without one such run.
    std::vector<std::pair<int, int>> opaque[2];
};

namespace {

// A row of 0, 128, 255, 255, 255, 128 gives (2, 5). Partly covered samples stay outside the run
// because the base shows through them. With two runs the row keeps (0, 0), and its base is copied
// whole.
std::vector<std::pair<int, int>> opaqueRuns(const std::uint8_t* mask, std::ptrdiff_t stride, int width, int rows) {
    std::vector<std::pair<int, int>> runs(std::size_t(std::max(rows, 0)), {0, 0});
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* m = mask + y * stride;
        const std::uint8_t* first = std::find(m, m + width, 255);
        if (first == m + width) continue;
        const std::uint8_t* end = std::find_if(first, m + width, [](std::uint8_t v) { return v != 255; });
        if (std::find(end, m + width, 255) != m + width) continue;  // more than one run
        runs[std::size_t(y)] = {int(first - m), int(end - m)};
    }
    return runs;
}

}  // namespace

// Kept behind a shared pointer because a mutex cannot be copied, while a recipe can.
struct FrameRecipe::YuvStages {
    std::mutex mutex;
    std::unique_ptr<YuvStage> made[2];
};

// The lock is held through the conversion, so a second thread waits for the finished stage instead
// of making another. The reference outlives the lock because a stage, once made, is not replaced.
const FrameRecipe::YuvStage& FrameRecipe::yuvStage(Yuv420::Matrix matrix) const {
    const std::lock_guard lock(yuvStages_->mutex);
    std::unique_ptr<YuvStage>& made = yuvStages_->made[matrix == Yuv420::Matrix::bt601 ? 1 : 0];
    if (made) return *made;
    made = std::make_unique<YuvStage>();
    const int w = stage_.outputSize.width(), h = stage_.outputSize.height();
    made->bytes.resize(std::size_t(w) * h * 3 / 2);
    // The planes follow one another without padding: at 1920 x 1080, Y takes 2073600 bytes, and Cb
    // and Cr 518400 each. composeYuv() finds them by the same offsets.
    std::uint8_t* const planes[3] = {made->bytes.data(), made->bytes.data() + std::ptrdiff_t(w) * h,
                                     made->bytes.data() + std::ptrdiff_t(w) * h * 5 / 4};
    const int strides[3] = {w, w / 2, w / 2};
    Yuv420::fromBgra(stage_.base, planes, strides, matrix);
    made->chromaMask.resize(std::size_t(w / 2) * (h / 2));
    for (int y = 0; y + 1 < h; y += 2) {
        const uchar* top = stage_.mask.constScanLine(y);
        const uchar* bottom = stage_.mask.constScanLine(y + 1);
        // Adding 2 rounds to the nearest value: 255, 255, 0, 0 gives 128. A sum of 1018 or more
        // gives 255 and counts as opaque in the chroma runs.
        for (int x = 0; x + 1 < w; x += 2)
            made->chromaMask[std::size_t(y / 2) * (w / 2) + x / 2] =
                std::uint8_t((top[x] + top[x + 1] + bottom[x] + bottom[x + 1] + 2) / 4);
    }
    made->opaque[0] = opaqueRuns(stage_.mask.constBits(), stage_.mask.bytesPerLine(), w, h);
    // Chroma runs are counted in chroma samples and come from the averaged mask, the same one the
    // scaler gets for these planes.
    made->opaque[1] = opaqueRuns(made->chromaMask.data(), w / 2, w / 2, h / 2);
    return *made;
}

void FrameRecipe::composeYuv(const YuvPicture& screen, double t, std::uint8_t* const planes[3],
                             const int strides[3], Yuv420::Matrix matrix) const {
    const YuvStage& base = yuvStage(matrix);
    const int w = stage_.outputSize.width(), h = stage_.outputSize.height();
    const std::uint8_t* bases[3];
    // The base around each row's opaque run: the scaler blends over it at
    // the edges, and writes every sample of the run itself.
    const auto copyBase = [&](int k, bool run) {
        const int rows = k ? h / 2 : h, bytes = k ? w / 2 : w;
        const std::vector<std::pair<int, int>>& runs = base.opaque[k ? 1 : 0];
        for (int row = 0; row < rows; ++row) {
            std::uint8_t* line = planes[k] + std::ptrdiff_t(row) * strides[k];
            const std::uint8_t* under = bases[k] + std::ptrdiff_t(row) * bytes;
            const auto [first, end] = runs[std::size_t(row)];
            if (run) {
                std::memcpy(line + first, under + first, std::size_t(end - first));
            } else {
                std::memcpy(line, under, std::size_t(first));
                std::memcpy(line + end, under + end, std::size_t(bytes - end));
            }
        }
    };
    // The lambda above captures `bases` by reference, so these have to be set before its first
    // call.
    bases[0] = base.bytes.data();
    bases[1] = bases[0] + std::ptrdiff_t(w) * h;
    bases[2] = bases[1] + std::ptrdiff_t(w / 2) * (h / 2);
    for (int k = 0; k < 3; ++k) copyBase(k, false);
    const QRectF to = OutputSpace::flipped(stage_.frame, h);
    const QSize size = screen.size;
    const QRectF zoom = zoomRect(t);
    // The part of the picture the zoom shows, in its rows (y down), as image() crops it.
    const QRectF shown = OutputSpace::flipped(crop(zoom, QSizeF(size)), size.height());
    // Chroma samples lie on a grid of half the size, so both rectangles are halved: (20, 30, 960,
    // 540) becomes (10, 15, 480, 270).
    const auto halved = [](const QRectF& r) { return QRectF(r.x() / 2, r.y() / 2, r.width() / 2, r.height() / 2); };
    // When the scaler reports failure, the run has not been filled from the base yet. Copying it
    // now leaves the plain base in this plane instead of whatever the caller's buffer held.
    if (!ScaledCopy::scaledPlane(planes[0], strides[0], stage_.outputSize, to,
                                 {screen.planes[0], screen.strides[0], size}, shown, stage_.mask.constBits(),
                                 int(stage_.mask.bytesPerLine())))
        copyBase(0, true);
    for (int k = 1; k < 3; ++k)
        if (!ScaledCopy::scaledPlane(planes[k], strides[k], stage_.outputSize / 2, halved(to),
                                     {screen.planes[k], screen.strides[k], size / 2}, halved(shown),
                                     base.chromaMask.data(), w / 2))
            copyBase(k, true);
    // Last, since the layers blend over the finished planes. It takes the screen's size, not the
    // output's, because the layers' scale depends on how much of the screen is shown.
    drawLayers(t, size, planes, strides, matrix, zoom);
}

bool FrameRecipe::showsScreenAlone(QSize screen, double t) const {
    // The first test has already established an unzoomed picture at its own size, hence the unit
    // zoom and a scale of 1.
    return showsScreenUnderLayers(screen, t) && cursorLayers(t, QRectF(0, 0, 1, 1), 1).isEmpty();
}

// The order sets what covers what: blurred screen, marks, click rings and pointer, then the camera
// bubble on top. With a null screen the stage's base is copied, so painting on the result leaves
// the stage alone.
QImage FrameRecipe::image(const QImage& screen, const QImage& camera, double t) const {
    if (screen.isNull()) return stage_.base.copy();
    const QImage source = pixels(screen);
    const QSizeF size(source.size());
    const QRectF zoom = zoomRect(t);
    const QRectF c = crop(zoom, size);

    // Blur marks are pixellated from the whole picture and follow the zoom with it.
    int bandTop = 0;
    const QImage band = blurBand(source, t, &bandTop);
    const double height = stage_.outputSize.height();
    // Scaling 1:1 under an opaque mask copies every pixel as it is: the
    // picture is shared instead, and copied only if something is drawn on it.
    QImage frame = stage_.plain && band.isNull() && c == QRectF(QPointF(0, 0), size) &&
                           source.size() == stage_.outputSize &&
                           source.format() == QImage::Format_ARGB32_Premultiplied
                       ? source
                       : ScaledCopy::composed(stage_.base, OutputSpace::flipped(stage_.frame, height), source,
                                              OutputSpace::flipped(c, size.height()), stage_.mask, band, bandTop,
                                              &pictures_);
    // Composing can fail and give a null picture, which goes back to the caller before any painter
    // is opened on it.
    if (frame.isNull()) return frame;

    drawMarks(frame, t, zoom, size);
    // The scale is output pixels per visible screen pixel: a frame 960 wide showing 1920 pixels
    // gives 0.5, and zoomed to half that width it gives 1.
    for (const Layer& layer : cursorLayers(t, zoom, stage_.frame.width() / c.width())) drawLayer(frame, layer);
    if (!camera.isNull() && project_.camera.isVisible) drawBubble(frame, camera);
    return frame;
}

}  // namespace pelmar
