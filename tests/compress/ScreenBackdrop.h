#pragma once

// For the compression tests that capture the test X server's screen: a
// picture of the test's own over the whole screen, and folder listings.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace pelmar::test {

// A frameless window showing `picture` over the whole screen.
class Backdrop : public QWidget {
public:
    explicit Backdrop(QImage picture) : picture_(std::move(picture)) {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(rect(), picture_); }

private:
    QImage picture_;
};

// The folder's entries, sorted; none when it cannot be read.
inline std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace pelmar::test
