#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace pelmar {

// The look of the camera bubble. Project files store it by its raw value,
// which is also the label the inspector shows for it.
enum class CameraFilter { none, smoothSkin, warm, cool, mono, bright, vivid };

inline constexpr std::array<CameraFilter, 7> kAllCameraFilters{
    CameraFilter::none, CameraFilter::smoothSkin, CameraFilter::warm, CameraFilter::cool,
    CameraFilter::mono, CameraFilter::bright,     CameraFilter::vivid};

// "None", "Smooth skin", "Warm", "Cool", "Mono", "Bright", "Vivid".
QString rawValue(CameraFilter filter);
// The look whose raw value is exactly `raw` (case counts).
std::optional<CameraFilter> cameraFilter(QStringView raw);

// The camera looks. They work on the stored sRGB values of an image (the
// frame recipe's working space) and are meant for opaque images; alpha passes
// through. Stateless and reentrant: any thread, any number at once.
namespace CameraFilters {

// `image` in the chosen look, the same size, as premultiplied ARGB32. `none`
// returns `image` itself, untouched (the same cacheKey()).
//   Smooth skin: blurs where the picture is flat and keeps its detail.
//   Warm, Cool:  red times 1.07 and blue times 0.91, or red 0.92 and blue 1.08.
//   Mono:        no saturation, contrast 1.1.
//   Bright:      exposure +0.45 EV, contrast 0.95, saturation 1.05.
//   Vivid:       vibrance 0.8, contrast 1.08.
QImage apply(CameraFilter filter, const QImage& image);

// The blur radius of skin smoothing, a Gaussian standard deviation in pixels:
// max(1.5, 0.012 x the shorter side). Its mask is blurred with half of it.
double smoothingRadius(QSize size);

}  // namespace CameraFilters

}  // namespace pelmar
