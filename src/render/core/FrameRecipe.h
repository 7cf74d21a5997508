#pragma once

#include "annotate/core/Mark.h"
#include "recording-model/core/EditorProject.h"
#include "recording-model/core/RecordingSession.h"
#include "recording-model/core/ZoomLookup.h"
#include "render/core/ImagePool.h"
#include "render/core/RenderError.h"
#include "render/core/Yuv420.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <expected>
#include <memory>
#include <optional>

class QPainter;

namespace pelmar {

// The pointer samples of one recording in time order, and its clicks, made
// once per recording and shared by every recipe of it. A session's samples
// are read in time order (RecordingStore sorts them), and then `samples` is
// that very list, not a copy.
struct PointerTrack {
    QList<CursorSample> samples;  // by time, equal times in recording order
    QList<CursorSample> clicks;   // the samples that are clicks at a finite time, by time

    static std::shared_ptr<const PointerTrack> of(const QList<CursorSample>& samples);
};

// Everything needed to draw the output frames of one edited recording,
// prepared once, then asked for frame after frame by the preview and the
// export alike, so both look the same. Immutable: image() may run on any
// number of threads at once.
//
// Three coordinate systems meet here. Output pixels: origin at the bottom
// left of the frame, y up; all frame geometry (the stage's video rectangle,
// placed points, layer and bubble rectangles) is in them, and
// OutputSpace::flipped turns it into QImage rows once, when drawing.
// Normalised screen coordinates: the unit square over the captured picture,
// origin top left, y down (cursor samples, zoom rectangles). Mark
// coordinates: pixels of the screen video, origin top left, y down.
//
// Pictures are premultiplied ARGB32 (BGRA in memory).
class FrameRecipe {
public:
    // A picture drawn once per recipe and placed by its hot spot.
    struct Sprite {
        QImage image;           // 128 x 128, drawn with y up
        QPointF anchor;         // the hot spot in sprite pixels, origin bottom left, y up
        QList<QImage> reduced;  // image at 64, 32, 16 and 8 pixels, for drawing it small without shimmer
    };

    // What stays the same for one background, screen size and output size.
    struct Stage {
        QSize outputSize;  // every frame's size
        QRectF frame;      // where the screen video goes, output pixels (y up)
        QImage base;       // backdrop, its shadow, and the video area in black
        QImage mask;       // Alpha8: the rounded video rectangle opaque, the rest clear
        // The video fills the whole output at its own size, fully opaque: an
        // unzoomed screen picture of the output's size is the frame itself.
        bool plain = false;
    };

    // One picture composited over the frame.
    struct Layer {
        const Sprite* sprite = nullptr;
        QRectF rect;         // where its 128 pixels go, output pixels (y up)
        double opacity = 1;  // above 0
    };

    // The stage of `project` for a screen video of `source` pixels at
    // `output` pixels (at least 2 x 2; smaller sizes grow to it). A source
    // that is not a finite size of at least one pixel has no picture to
    // draw: noVideoTrack. Bitmaps too large to make fail with a writer error.
    static std::expected<Stage, RenderError> makeStage(const EditorProject& project, QSizeF source, QSize output);

    // For the preview `project` is the player project; for the export the
    // full one. `pointer` is the session's pointer track when the caller
    // keeps one (PointerTrack::of(session.cursor)); without it the recipe
    // makes its own.
    FrameRecipe(EditorProject project, const RecordingSession& session, Stage stage,
                std::shared_ptr<const PointerTrack> pointer = {});

    // The output frame at raw time `t` from the screen frame (any size; its
    // size is the one zooms and marks refer to) and the camera frame (null
    // for none, which leaves out the bubble). A null screen gives the stage
    // alone.
    QImage image(const QImage& screen, const QImage& camera, double t) const;

    // Whether image() at raw time `t` of a screen picture of `screen` pixels
    // and no camera is that picture itself: a plain stage of its size, no
    // zoom, and nothing drawn over it.
    bool showsScreenAlone(QSize screen, double t) const;
    // Whether it is that picture with at most the cursor layers drawn over
    // it: the same, but click rings and the pointer may show.
    bool showsScreenUnderLayers(QSize screen, double t) const;
    // Draws the cursor layers of raw time `t` over a frame of a screen
    // picture of `screen` pixels under `zoom`, given as limited-range 4:2:0
    // `planes` (`strides` bytes a row) in `matrix`: only the even-aligned
    // rectangle they cover goes to BGRA and back, drawn as image() draws them.
    void drawLayers(double t, QSize screen, std::uint8_t* const planes[3], const int strides[3],
                    Yuv420::Matrix matrix, const QRectF& zoom = QRectF(0, 0, 1, 1)) const;

    // A screen picture's own 4:2:0 planes.
    struct YuvPicture {
        const std::uint8_t* planes[3];
        int strides[3];
        QSize size;  // even sides
    };
    // Whether composeYuv() draws the frame at raw time `t` of a screen
    // picture of `screen` pixels and no camera: no mark showing.
    bool composesInYuv(QSize screen, double t) const;
    // That frame as limited-range 4:2:0 `planes` in `matrix`, from the
    // screen picture in the same matrix: the stage's base (converted once per
    // matrix) with the zoom's part of the picture scaled into the video
    // rectangle by ScaledCopy's filter through the mask, then the cursor layers as
    // drawLayers() draws them. Close to image() converted, never the same:
    // each plane is scaled on its own.
    void composeYuv(const YuvPicture& screen, double t, std::uint8_t* const planes[3], const int strides[3],
                    Yuv420::Matrix matrix) const;

    // Draws a drawn mark in the painter's current coordinates, which map mark
    // coordinates with y down; blur marks draw nothing (image() pixellates
    // them). Honours the painter's clip and opacity; leaves its state changed.
    // Below full `opacity` the mark fades as one picture (drawn through a
    // layer of its size), so where its parts overlap, an arrow's shaft under
    // its head or a counter's label on its disc, it does not show through
    // itself. The exported frames and the editor's live marks both fade
    // through here, so they agree.
    static void draw(const Mark& mark, QPainter& painter, double opacity = 1);

    const EditorProject& project() const { return project_; }
    // project().zoomRect(t, cursor()), found without a walk over every zoom.
    QRectF zoomRect(double t) const { return zooms_->rect(t, pointer_->samples); }
    const Stage& stage() const { return stage_; }
    const QList<CursorSample>& cursor() const { return pointer_->samples; }
    const Sprite& arrow() const { return arrow_; }
    const Sprite& dot() const { return dot_; }
    const Sprite& ring() const { return ring_; }
    double cameraDiameter() const { return cameraDiameter_; }
    const QImage& cameraMask() const { return cameraMask_; }

    // The part of a screen picture of `screen` pixels that zoom rectangle
    // `zoom` shows, in screen pixels with the origin at the bottom left.
    static QRectF crop(const QRectF& zoom, QSizeF screen);

    // Where a point in normalised screen coordinates lands in the output
    // under `zoom` (clamped to the picture first); nothing when it lies
    // more than 0.02 of the zoom rectangle outside it.
    std::optional<QPointF> place(QPointF point, const QRectF& zoom) const;

    // The click rings (oldest first; of more than 32 showing at once, the
    // newest 32) and then the cursor to draw at raw time `t` under `zoom`;
    // `scale` is output pixels per screen pixel. The layers point at this
    // recipe's sprites.
    QList<Layer> cursorLayers(double t, const QRectF& zoom, double scale) const;

    // Where the camera bubble goes, output pixels (y up).
    QRectF bubbleRect() const;

    // The bubble's diameter at an output of `output` pixels for a camera
    // size given at 720 lines; halves round away from zero. Kept between 2
    // and the output's shorter side; a size that is not finite counts as 228.
    static double diameter(double size, QSize output);
    // Corner radius of the bubble's shape at diameter d.
    static double cornerRadius(CameraBubble::Shape shape, double d);
    // The bubble's shape at diameter d: Alpha8, whole part of max(2, d) on each side.
    static QImage shapeMask(CameraBubble::Shape shape, double d);

private:
    struct Drawn {
        TimedMark timed;
        Mark mark;
    };

    // `image` itself when it is premultiplied ARGB32 or RGB32, else converted to the former.
    static QImage pixels(const QImage& image);

    // The three sprites, drawn when a recipe is made.
    static Sprite arrowSprite();
    static Sprite dotSprite();
    static Sprite ringSprite();

    void drawMarks(QImage& frame, double t, const QRectF& zoom, QSizeF screen) const;
    // `frame` holds the output's rows from `origin` on.
    void drawLayer(QImage& frame, const Layer& layer, QPoint origin = {}) const;
    void drawBubble(QImage& frame, const QImage& camera) const;
    // The rows of `screen` that visible blur marks cover, from *top on, with
    // the marks pixellated in; null when no blur shows.
    QImage blurBand(const QImage& screen, double t, int* top) const;

    EditorProject project_;
    Stage stage_;
    std::shared_ptr<const PointerTrack> pointer_;
    std::shared_ptr<const ZoomLookup> zooms_;  // shared by copies
    QList<Drawn> marks_;
    Sprite arrow_;
    Sprite dot_;
    Sprite ring_;
    double cameraDiameter_ = 2;
    QImage cameraMask_;
    ImagePool pictures_;  // the composed frames' pixels, used again
    // The stage's base and mask in 4:2:0, made on first use for each matrix.
    struct YuvStage;
    struct YuvStages;
    const YuvStage& yuvStage(Yuv420::Matrix matrix) const;
    std::shared_ptr<YuvStages> yuvStages_;
};

}  // namespace pelmar
