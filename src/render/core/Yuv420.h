#pragma once

#include <QImage>
#include <cstdint>

// The exported frames' conversion to the encoder's pixel format. Reentrant.
namespace pelmar::Yuv420 {

// The matrix of limited-range 4:2:0 samples.
enum class Matrix { bt709, bt601 };

// `image` (premultiplied ARGB32 or RGB32, even sides; alpha ignored, so a
// translucent pixel counts as over black) as limited-range 4:2:0 in `matrix`:
// `planes` Y, Cb and Cr, with `strides` bytes a row. Each chroma sample is
// the mean of its 2 x 2 pixels.
void fromBgra(const QImage& image, std::uint8_t* const planes[3], const int strides[3],
              Matrix matrix = Matrix::bt709);

}  // namespace pelmar::Yuv420
