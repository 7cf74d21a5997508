/*
 * Gives tests a throwaway home, a wait that keeps Qt events flowing, a comparison with stored
 * pictures, and small file helpers. TempHome changes the environment of the whole process and puts
 * it back when destroyed, so the settings reach child processes started meanwhile. The comparison
 * leaves its pictures in outputDir(), which creates the folder on demand.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <algorithm>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pelmar::test {

namespace {
// The variables TempHome saves and restores. One that the constructor sets but this list lacks
// would keep its changed value after the test.
const char* const kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                             "XDG_RUNTIME_DIR"};
}

TempHome::TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pelmar-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    for (const char* var : kVars) {
        const char* old = std::getenv(var);
        // Unset is kept apart from empty, so the destructor knows whether to set or unset. The
        // value is copied because setenv may invalidate what getenv returned.
        saved_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / ".cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
    std::filesystem::create_directories(root_ / "run");
    // The XDG rules want the runtime folder accessible to its owner alone.
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
}

TempHome::~TempHome() {
    for (auto& [var, value] : saved_) {
        if (value) setenv(var.c_str(), value->c_str(), 1);
        else unsetenv(var.c_str());
    }
    std::error_code ec;
    // A test may have taken rights away from the root folder, which would block its removal.
    // Errors go to ec, as a destructor must not throw.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path outputDir() {
    const char* env = std::getenv("PELMAR_TEST_OUTPUT");
    std::filesystem::path dir = env ? env : (std::filesystem::temp_directory_path() / "pelmar-test-output");
    std::filesystem::create_directories(dir);
    return dir;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QElapsedTimer check;
        check.start();
        if (done()) return true;
        // A check that runs programs (xdotool, xwininfo, ffprobe) would
        // otherwise keep the machine busy for the whole wait: the next one
        // comes after four times as long as this one took, so checking costs
        // a fifth of the wait. Events are handled as often as ever meanwhile.
        const qint64 pause = std::clamp<qint64>(check.elapsed() * 4, 5, 200);
        // One last check after the time-out catches a condition that came true during the final
        // pause.
        if (timer.elapsed() > timeout.count()) return done();
        QElapsedTimer paused;
        paused.start();
        // The body runs at least once, so events are handled between any two checks. A check of 30
        // ms gives a pause of 120 ms; one of 100 ms is capped at 200.
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        } while (paused.elapsed() < pause);
    }
}

std::string compareGolden(const QImage& image, const std::string& folder, const std::string& name,
                          int channelTolerance, double pixelFraction) {
    const QImage actual = image.convertToFormat(QImage::Format_ARGB32);
    // Saved before any early return, so the picture is there even when no golden copy exists.
    actual.save(QString::fromStdString((outputDir() / (name + ".png")).string()));
    const char* source = std::getenv("PELMAR_SOURCE_DIR");
    if (!source)
        return "PELMAR_SOURCE_DIR is not set";
    const std::filesystem::path golden = std::filesystem::path(source) / folder / (name + ".png");
    // Being set is enough, whatever the value.
    if (std::getenv("PELMAR_UPDATE_GOLDEN")) {
        std::filesystem::create_directories(golden.parent_path());
        return actual.save(QString::fromStdString(golden.string())) ? "" : "could not write " + golden.string();
    }
    const QImage expected = QImage(QString::fromStdString(golden.string())).convertToFormat(QImage::Format_ARGB32);
    if (expected.isNull())
        return "no golden picture " + golden.string() + " (run with PELMAR_UPDATE_GOLDEN=1 to make it)";
    // The loop below indexes both pictures with one set of coordinates, so the sizes must match
    // first.
    if (expected.size() != actual.size())
        return name + ": size " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) +
               ", golden " + std::to_string(expected.width()) + "x" + std::to_string(expected.height());
    QImage diff(actual.size(), QImage::Format_ARGB32);
    diff.fill(Qt::black);
    long long off = 0;
    int worst = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const QRgb* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            // The widest gap of the four channels decides. With a tolerance of 24, red 100 against
            // 124 passes and 100 against 125 counts as off.
            const int d = std::max({std::abs(qRed(a[x]) - qRed(e[x])), std::abs(qGreen(a[x]) - qGreen(e[x])),
                                    std::abs(qBlue(a[x]) - qBlue(e[x])), std::abs(qAlpha(a[x]) - qAlpha(e[x]))});
            worst = std::max(worst, d);
            if (d > channelTolerance) {
                ++off;
                diff.setPixel(x, y, qRgb(255, 0, 255));
            }
        }
    }
    // The max avoids dividing by zero for an empty picture. At a limit of 0.004, a 200x100 picture
    // may have 80 pixels off, but not 81.
    const double fraction = double(off) / double(std::max(1, actual.width() * actual.height()));
    if (fraction <= pixelFraction)
        return "";
    diff.save(QString::fromStdString((outputDir() / (name + "-diff.png")).string()));
    return name + ": " + std::to_string(off) + " pixels differ (worst by " + std::to_string(worst) + ")";
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> entryNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace pelmar::test
