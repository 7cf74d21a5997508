#include "compress/core/GifFrames.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar {

std::optional<int> gifImageCount(const std::filesystem::path& file, int stopAt) {
    // Never blocks on a FIFO or device named like a GIF.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    int error = 0;
    GifFileType* gif = DGifOpenFileHandle(fd, &error);  // owns fd from here, also on failure
    if (!gif) return std::nullopt;

    int images = 0;
    bool readable = true;
    for (GifRecordType record = UNDEFINED_RECORD_TYPE; readable && images < stopAt && record != TERMINATE_RECORD_TYPE;) {
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
            readable = false;
            break;
        }
        GifByteType* block = nullptr;
        switch (record) {
        case IMAGE_DESC_RECORD_TYPE: {
            int codeSize = 0;
            if (DGifGetImageDesc(gif) == GIF_ERROR || DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) {
                readable = false;
                break;
            }
            while (block && readable) readable = DGifGetCodeNext(gif, &block) != GIF_ERROR;
            if (readable) ++images;
            break;
        }
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            readable = DGifGetExtension(gif, &code, &block) != GIF_ERROR;
            while (block && readable) readable = DGifGetExtensionNext(gif, &block) != GIF_ERROR;
            break;
        }
        default: break;
        }
    }
    DGifCloseFile(gif, &error);
    // A file that breaks off after its first images still holds those.
    if (!readable && images == 0) return std::nullopt;
    return images;
}

}  // namespace pelmar
