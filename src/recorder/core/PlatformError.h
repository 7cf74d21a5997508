#pragma once

#include <QString>
#include <cstring>
#include <memory>

namespace pelmar {

// A failure reported by a library or the system under the recorder: the
// error's domain, its code there and its own sentence. Header only: the
// recorder's modules make these too.
struct PlatformError {
    enum class Domain { posix, ffmpeg, x11, pulseAudio };

    Domain domain = Domain::posix;
    int code = 0;
    QString description;  // the library's sentence, e.g. "No space left on device"
    QString reason;       // what was being done, when known; may be empty
    std::shared_ptr<const PlatformError> underlying;  // the error beneath, when one is known

    bool operator==(const PlatformError& other) const {
        const bool sameUnder = underlying && other.underlying ? *underlying == *other.underlying
                                                              : !underlying && !other.underlying;
        return domain == other.domain && code == other.code && description == other.description &&
               reason == other.reason && sameUnder;
    }

    // An errno value with the system's sentence.
    static PlatformError posix(int error, QString reason = {}) {
        char buffer[256] = {};
        // GNU strerror_r returns the text, which may not be in the buffer.
        const char* text = strerror_r(error, buffer, sizeof buffer);
        return {Domain::posix, error, QString::fromLocal8Bit(text), std::move(reason), nullptr};
    }
};

}  // namespace pelmar
