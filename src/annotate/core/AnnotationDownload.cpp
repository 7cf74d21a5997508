/*
 * Writes a set of PNGs as new files under one stamp and words the outcome for the user. `write`
 * builds a list of candidate names for each picture, lets the capture library take one of them,
 * and stops at the first failure, returning what was written so far together with that failure.
 */
#include "annotate/core/AnnotationDownload.h"

#include "shell/core/CaptureLibraryDetail.h"

#include <QFile>
#include <cerrno>
#include <system_error>

namespace pelmar::AnnotationDownload {

namespace fs = std::filesystem;

namespace {

// Enough "-n" variants for any real folder; past them the name counts as taken.
constexpr int kMaxVariants = 999;

QString fileName(const fs::path& path) { return QFile::decodeName(path.filename().c_str()); }

}  // namespace

QString baseName(const QString& stamp, std::size_t display) {
    QString name = QStringLiteral("Annotation ") + stamp;
    // Display 0 has no number and display 1 gets " 2", so the suffix counts from one.
    if (display > 0) name += u' ' + QString::number(display + 1);
    return name;
}

QString Failure::message(const fs::path& folder) const {
    return QStringLiteral("“%1” could not be saved in the folder “%2”.").arg(fileName, AnnotationDownload::fileName(folder));
}

QString Failure::reason() const {
    if (error == EEXIST) return QStringLiteral("Every name for the file is taken.");
    return QString::fromLocal8Bit(std::generic_category().message(error)) + u'.';
}

Result write(const fs::path& folder, const QString& stamp, const std::vector<QByteArray>& pngs) {
    Result result;
    // A fresh account may have no downloads folder yet; the writes below
    // report whatever keeps it from being made.
    std::error_code ec;
    // Looks at the name itself without following links, so a link whose target is gone counts as
    // present and no folder is made in its place.
    if (!fs::exists(fs::symlink_status(folder, ec))) fs::create_directories(folder, ec);

    for (std::size_t i = 0; i < pngs.size(); ++i) {
        const std::string base = QFile::encodeName(baseName(stamp, i)).toStdString();
        std::vector<std::string> names;
        names.reserve(kMaxVariants);
        names.push_back(base + ".png");
        // Index 0 is the plain name and index 1 is "-2", up to "-999": 999 candidates in order of
        // preference.
        for (int n = 2; n <= kMaxVariants; ++n) names.push_back(base + "-" + std::to_string(n) + ".png");
        const QByteArray& png = pngs[i];
        const auto taken = Capture::detail::writeNew(folder, names, [&png](int fd) {
            return Capture::detail::writeAll(fd, png.constData(), std::size_t(png.size()));
        });
        if (!taken) {
            // Reports the plain name, whichever variant the write had reached.
            result.failure = Failure{QFile::decodeName(names.front().c_str()), taken.error()};
            return result;
        }
        // On success `taken` holds the index of the name that was used.
        result.written.push_back(folder / names[*taken]);
    }
    return result;
}

QString toastDetail(const std::vector<fs::path>& written) {
    // Every count other than one, zero included, takes the plural form.
    if (written.size() == 1) return fileName(written.front());
    return QString::number(written.size()) + QStringLiteral(" displays, in Downloads");
}

}  // namespace pelmar::AnnotationDownload
