#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

// Saving live drawings as PNG files into the downloads folder.
namespace pelmar::AnnotationDownload {

// The name of display `display` (from 0) without extension: "Annotation
// <stamp>", then "Annotation <stamp> 2", " 3" … for further displays.
QString baseName(const QString& stamp, std::size_t display);

// A write that failed: the file name it was meant to have and the errno.
struct Failure {
    QString fileName;
    int error = 0;
    // "“<name>” could not be saved in the folder “<folder>”."
    QString message(const std::filesystem::path& folder) const;
    // The system's reason, as a sentence.
    QString reason() const;
};

struct Result {
    std::vector<std::filesystem::path> written;  // in display order
    std::optional<Failure> failure;               // the write that stopped the rest
};

// Writes one file per PNG, in order, into `folder` (made when missing), all
// under one stamp. A name already taken gets "-2", "-3" … before ".png";
// nothing is ever replaced and each file appears complete or not at all.
// The first failure ends the run; files written before it stay.
Result write(const std::filesystem::path& folder, const QString& stamp, const std::vector<QByteArray>& pngs);

// The "Downloaded" toast's detail: the one file's name, or "<n> displays,
// in Downloads".
QString toastDetail(const std::vector<std::filesystem::path>& written);

}  // namespace pelmar::AnnotationDownload
