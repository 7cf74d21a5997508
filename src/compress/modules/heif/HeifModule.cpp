// HEIF decoding and encoding with libheif, opened on first use.
#include "compress/modules/heif/HeifModule.h"
#include "platform/core/Modules.h"

#include <QColorSpace>
#include <libheif/heif.h>
#include <cstring>
#include <memory>

namespace pelmar {

namespace {

// Each libheif type has its own release function, hence one deleter for each. Held in a
// unique_ptr, the objects are released on every early return and during unwinding, and a null
// pointer is skipped.
struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;

// Gives an invalid QColorSpace when there is no profile, when it cannot be read, or when an nclx
// profile is not the one pair tested below. The caller still keeps the pixels; only the colour tag
// is absent.
QColorSpace colourSpace(const heif_image_handle* handle) {
    switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        // The buffer starts uninitialized, so it may be used only after the read below has
        // succeeded.
        QByteArray icc(static_cast<qsizetype>(heif_image_handle_get_raw_color_profile_size(handle)), Qt::Uninitialized);
        if (icc.isEmpty() || heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) return {};
        return QColorSpace::fromIccProfile(icc);
    }
    case heif_color_profile_type_nclx: {
        // libheif allocates this structure and the caller has to free it, so the fields are
        // compared before the free and only the QColorSpace leaves the block.
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx) return {};
        QColorSpace space;
        // Phones write Display P3: P3 primaries with the sRGB curve.
        if (nclx->color_primaries == heif_color_primaries_SMPTE_EG_432_1 &&
            nclx->transfer_characteristics == heif_transfer_characteristic_IEC_61966_2_1)
            space = QColorSpace(QColorSpace::Primaries::DciP3D65, QColorSpace::TransferFunction::SRgb);
        heif_nclx_color_profile_free(nclx);
        return space;
    }
    default: return {};
    }
}

// Turns the primary picture into a QImage that no longer depends on libheif. The handle gives the
// size before anything is decoded, so a picture over maxPixels is turned away before its pixels
// take memory.
std::optional<QImage> decodePrimary(heif_context* context, std::int64_t maxPixels, void (*reserve)(std::int64_t)) {
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context, &rawHandle).code != heif_error_Ok || !rawHandle)
        return std::nullopt;
    const std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    // Held in 64 bits, the product of two int sides cannot overflow in the test below.
    const std::int64_t w = heif_image_handle_get_width(rawHandle), h = heif_image_handle_get_height(rawHandle);
    if (w <= 0 || h <= 0 || w * h > maxPixels) return std::nullopt;

    // This flag sets the bytes per pixel, the chroma asked for and the QImage format, which have
    // to agree. For 4000 x 3000 without alpha, reserve is told 12,000,000 * 3 * 2 = 72,000,000
    // bytes, and it is told before the decode allocates them.
    const bool alpha = heif_image_handle_has_alpha_channel(rawHandle);
    // libheif's plane and our copy of it.
    if (reserve) reserve(w * h * (alpha ? 4 : 3) * 2);
    heif_image* rawImage = nullptr;
    if (heif_decode_image(rawHandle, &rawImage, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
                .code != heif_error_Ok ||
        !rawImage)
        return std::nullopt;
    const std::unique_ptr<heif_image, ImageDeleter> decoded(rawImage);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(rawImage, heif_channel_interleaved, &stride);
    // The sizes are read again from the decoded image, since these are the ones the QImage is laid
    // over the plane with, and the limit is applied to them as well.
    const int iw = heif_image_get_width(rawImage, heif_channel_interleaved);
    const int ih = heif_image_get_height(rawImage, heif_channel_interleaved);
    if (!plane || iw <= 0 || ih <= 0 || std::int64_t(iw) * ih > maxPixels) return std::nullopt;

    // The premultiplied flag has to follow the pixels: with the wrong format, half-transparent
    // pixels would be drawn too dark or too bright.
    const QImage::Format format = !alpha ? QImage::Format_RGB888
                                  : heif_image_handle_is_premultiplied_alpha(rawHandle) ? QImage::Format_RGBA8888_Premultiplied
                                                                                          : QImage::Format_RGBA8888;
    // A deep copy: the plane belongs to libheif.
    QImage image = QImage(plane, iw, ih, stride, format).copy();
    // QImage reports a failed allocation as a null image, not by throwing, so it is tested here.
    if (image.isNull()) return std::nullopt;
    image.setColorSpace(colourSpace(rawHandle));
    return image;
}

// Twelve bytes hold the size, type and main brand of the opening ftyp box. Only a definite,
// supported answer counts; libheif's "maybe" and "unsupported" are both a no.
bool isHeif(QByteArrayView head) {
    if (head.size() < 12) return false;
    return heif_check_filetype(reinterpret_cast<const std::uint8_t*>(head.data()), static_cast<int>(head.size())) ==
           heif_filetype_yes_supported;
}

std::optional<QImage> decode(const std::filesystem::path& file, std::int64_t maxPixels,
                             void (*reserve)(std::int64_t)) {
    // The context has to outlive the handle and image made from it. Both are released inside
    // decodePrimary, before this one is freed.
    const Context context(heif_context_alloc());
    if (!context || heif_context_read_from_file(context.get(), file.c_str(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    return decodePrimary(context.get(), maxPixels, reserve);
}

// The form of decode that is handed out: an exception, including one from reserve, ends here as an
// empty result, after unwinding has released the libheif objects.
std::optional<QImage> decodeSafely(const std::filesystem::path& file, std::int64_t maxPixels,
                                   void (*reserve)(std::int64_t)) {
    try {
        return decode(file, maxPixels, reserve);
    } catch (...) {
        return std::nullopt;  // bad_alloc on a huge picture: nothing
    }
}

std::optional<QByteArray> encodeImage(const QImage& source, int quality) {
    if (source.isNull()) return std::nullopt;
    const bool alpha = source.hasAlphaChannel();
    // Both target formats match libheif's interleaved layouts byte for byte. RGBA8888 holds
    // straight alpha, so a premultiplied source is converted back here.
    const QImage pixels = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (pixels.isNull()) return std::nullopt;
    const int w = pixels.width(), h = pixels.height();
    heif_image* rawImage = nullptr;
    if (heif_image_create(w, h, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          &rawImage)
                .code != heif_error_Ok ||
        !rawImage)
        return std::nullopt;
    const std::unique_ptr<heif_image, ImageDeleter> image(rawImage);
    if (heif_image_add_plane(rawImage, heif_channel_interleaved, w, h, 8).code != heif_error_Ok) return std::nullopt;
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(rawImage, heif_channel_interleaved, &stride);
    if (!plane) return std::nullopt;
    const auto rowBytes = static_cast<std::size_t>(w) * (alpha ? 4 : 3);
    // Rows are copied one by one because the two strides may differ. A QImage pads its lines to 4
    // bytes, so an RGB row 5 pixels wide has 15 bytes of data in a line of 16. The cast keeps the
    // offset from overflowing an int in large pictures.
    for (int y = 0; y < h; ++y) std::memcpy(plane + std::ptrdiff_t(y) * stride, pixels.constScanLine(y), rowBytes);

    const Context context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    if (!context || heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code !=
                        heif_error_Ok || !rawEncoder)
        return std::nullopt;
    // Declared after the context, so the encoder is released before it.
    const std::unique_ptr<heif_encoder, EncoderDeleter> encoder(rawEncoder);
    if (heif_encoder_set_lossy_quality(rawEncoder, quality).code != heif_error_Ok ||
        heif_context_encode_image(context.get(), rawImage, rawEncoder, nullptr, nullptr).code != heif_error_Ok)
        return std::nullopt;

    QByteArray bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // libheif takes a plain function pointer, so the lambda can capture nothing and the byte array
    // travels as userdata. Appending keeps the result right even if the data comes in several
    // pieces.
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), static_cast<qsizetype>(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    // A write that succeeds but delivers no bytes counts as a failure.
    if (heif_context_write(context.get(), &writer, &bytes).code != heif_error_Ok || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> encodeSafely(const QImage& image, int quality) {
    try {
        return encodeImage(image, quality);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace
}  // namespace pelmar

// The functions above have internal linkage, so they are reached through these pointers. The
// braces are filled by position: test, decode, encode.
PELMAR_MODULE(pelmar::HeifModule, {&pelmar::isHeif, &pelmar::decodeSafely, &pelmar::encodeSafely})
