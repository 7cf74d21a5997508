#pragma once

// Shared by the compression tests: a private home with its own defaults,
// the engine's folders inside it, and a fake clock.
#include "compress/core/EnginePlaces.h"
#include "platform/core/Clock.h"
#include "platform/core/Defaults.h"
#include "platform/core/Folders.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pelmar::test {

inline Clock::TimePoint localTime(int y, int mo, int d, int h, int mi) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
    return Clock::TimePoint(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

// Encodes with Qt; PNGs are stored without deflate so that any real encoder
// beats them.
inline QByteArray encodedImage(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(qstrcmp(format, "png") == 0 && quality < 0 ? 100 : quality);
    writer.write(image);
    return bytes;
}

// An independent tool's verdict on a file: its exit status and output.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
};

inline ToolRun runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) return {};
    return {process.exitCode(), process.readAllStandardOutput()};
}

inline QString qs(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

class CompressTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults_ = std::make_unique<Defaults>(home_ / ".config/pelmar/defaults.json");
        Defaults::install(defaults_.get());
        Clock::install(&clock_);
        Capture::installEnginePlaces({Folders::largeScratch, [this] { return support(); }});
    }
    void TearDown() override {
        Capture::installEnginePlaces({});
        Clock::install(nullptr);
        Defaults::install(nullptr);
    }

    // Writes `bytes` to a new file at `rel` in the home folder.
    std::filesystem::path put(const std::filesystem::path& rel, const QByteArray& bytes) {
        const std::filesystem::path file = home_ / rel;
        writeFile(file, std::string_view(bytes.constData(), std::size_t(bytes.size())));
        return file;
    }

    std::filesystem::path support() const { return home_ / ".local/share/pelmar"; }
    std::filesystem::path originals() const { return support() / "Originals"; }
    std::filesystem::path scratchRoot() const { return home_ / ".cache/pelmar/tmp"; }
    std::filesystem::path scratchFolder() const { return scratchRoot() / "pelmar-work"; }
    // The output folders the compressors left in the scratch folder.
    std::vector<std::string> scratchEntries() const { return entryNames(scratchFolder()); }

    TempHome home_;
    std::unique_ptr<Defaults> defaults_;
    FakeClock clock_{localTime(2025, 3, 7, 14, 15)};
};

}  // namespace pelmar::test
