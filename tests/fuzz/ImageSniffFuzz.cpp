// Pictures from anywhere (the clipboard, the library, a drop): the content
// sniffing names a plain extension, and the capped decoders give a picture
// within the program's limits and the box asked for, or a refusal.
#include "FuzzHarness.h"

#include "shell/core/CaptureFailure.h"
#include "shell/core/ImageFiles.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

using pelmar::fuzz::expect;

// A refusal passes, since refusing is one of the allowed answers; the checks apply only to a
// picture that was given. Without a box only the pixel limit is tested. The width is widened to 64
// bits before multiplying, so a huge picture cannot overflow int and slip under the limit.
void expectWithin(const std::expected<QImage, pelmar::Capture::FileProblem>& image, std::optional<int> box,
                  const char* reader) {
    if (!image) return;
    expect(!image->isNull(), "a decoded picture has pixels", reader);
    expect(qint64(image->width()) * image->height() <= pelmar::Capture::maxDecodePixels,
           "a decoded picture keeps to the pixel limit", reader);
    if (box) expect(std::max(image->width(), image->height()) <= *box, "a picture fits its box", reader);
}

}  // namespace

PELMAR_FUZZ_HARNESS(image_sniff) {
    // The static initializer sets the decode limits once per process, ahead of the first decoding.
    static const bool limited = (pelmar::Capture::setDecodeLimits(), true);
    (void)limited;
    if (bytes.empty()) return;
    // The first byte chooses the box and is then dropped from the picture: 0 gives 16, 255 gives
    // 271. The unsigned cast keeps bytes from 128 up from counting as negative.
    const int box = 16 + static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    const QByteArray data(bytes.data(), qsizetype(bytes.size()));

    if (const auto extension = pelmar::Capture::imageExtension(data)) {
        expect(!extension->isEmpty() && extension->size() <= 8, "a short extension", extension->toStdString());
        for (const QChar c : *extension)
            expect(c.isLetterOrNumber() && c.unicode() < 128, "an extension of ASCII letters and digits",
                   extension->toStdString());
    }
    expectWithin(pelmar::Capture::readImage(data, std::nullopt), std::nullopt, "bytes");
    expectWithin(pelmar::Capture::readImage(data, box), box, "bytes in a box");

    // The same bytes go through the path and descriptor readers as well, which take their input
    // differently from the in-memory one.
    const std::filesystem::path file = pelmar::fuzz::scratchFile("picture", bytes);
    expectWithin(pelmar::Capture::readImage(file), std::nullopt, "file");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    expect(fd >= 0, "the scratch file opens");
    expectWithin(pelmar::Capture::readScaledImage(fd, box, pelmar::Capture::noDeadline), box, "file in a box");
    ::lseek(fd, 0, SEEK_SET);
    // Both descriptor readers share one file offset, so it is put back to the start before this
    // second reading.
    if (const auto svg = pelmar::Capture::readSvgDocument(fd, pelmar::Capture::noDeadline))
        expect(svg->size() <= pelmar::Capture::maxSvgBytes, "an SVG document keeps to its size limit");
    ::close(fd);
}
