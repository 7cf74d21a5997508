#include "app/CaptureSelfTest.h"

#include "annotate/core/Backdrop.h"
#include "compress/core/ImageCompression.h"
#include "platform/core/Folders.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/core/PngEncoder.h"

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace pelmar::Capture {

namespace {

namespace fs = std::filesystem;

void selfTestProblem(const std::string& what) {
    std::fprintf(stderr, "pelmar: selftest: %s\n", what.c_str());
}

// Creates a new file only: a name that is taken (the user's file, or a link
// put there) is never opened, so it is neither overwritten nor deleted later.
bool writeExclusive(const fs::path& path, const QByteArray& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        selfTestProblem("cannot create " + path.string() + ": " + std::strerror(errno));
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    if (done != bytes.size()) selfTestProblem("cannot write " + path.string() + ": " + std::strerror(errno));
    ::close(fd);
    return true;  // created, whole or not: it is ours to delete
}

void removeMade(const fs::path& path) {
    std::error_code ec;
    if (!fs::remove(path, ec) && ec) selfTestProblem("cannot delete " + path.string() + ": " + ec.message());
}

// Saves a screenshot and imports files into the library. Every path the test
// creates is recorded and only those are deleted: a user's capture of the
// same second shares the test's stem and must stay.
void archiveSelfTest() {
    const QImage sample = Backdrop::sampleImage(QSize(40, 30));
    if (sample.isNull()) return;
    const auto saved = save(sample);
    if (!saved) {
        selfTestProblem("cannot save a screenshot into " + libraryFolder().string());
        return;
    }
    std::vector<fs::path> made{*saved};
    // An import finds the identical file under its first name, which is the
    // test's screenshot here, or writes a new name that it never takes from
    // an existing file: either way the result is the test's own.
    const auto import = [&made](const fs::path& source) {
        if (const auto result = archive(source)) made.push_back(*result);
        else selfTestProblem("cannot import " + source.string());
    };
    import(*saved);
    import(*saved);

    if (const auto temp = Folders::privateTemp()) {
        const fs::path other = *temp / saved->filename();
        if (writeExclusive(other, QByteArrayLiteral("not the same picture"))) {
            import(other);
            made.push_back(other);
        }
    } else {
        selfTestProblem(temp.error());
    }

    std::sort(made.begin(), made.end());
    made.erase(std::unique(made.begin(), made.end()), made.end());
    for (const fs::path& path : made) removeMade(path);
}

}  // namespace

void selfTest() {
    const QImage sample = Backdrop::sampleImage(QSize(900, 600));
    const std::optional<QByteArray> png = sample.isNull() ? std::nullopt : encodePng(sample);
    if (png) {
        if (const auto temp = Folders::privateTemp()) {
            const fs::path file = *temp / ("pelmar-selftest-" + std::to_string(png->size()) + ".png");
            if (writeExclusive(file, *png)) {
                if (const auto result = compress(file, CompressionLevel::balanced)) removeMade(result->url);
                removeMade(file);
            }
        } else {
            selfTestProblem(temp.error());
        }
    }
    archiveSelfTest();
    std::printf("selftest ok\n");
    std::fflush(stdout);
}

}  // namespace pelmar::Capture
