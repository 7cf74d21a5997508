/*
 * Lets a test run MCPServer inside its own process, with no screen and no client. Requests go in
 * through MCPServer::handleLine, or as raw bytes through serveBytes, which runs the real reader
 * loop. The tools then ask an installed FakeToolBackend, which answers from fields the test sets
 * and notes the calls, and ReplyLog catches the lines the server writes. Replies can arrive from
 * other threads, so a test waits for the expected count before it reads them.
 */
#pragma once

#include "mcp/MCPServer.h"

#include <QImage>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pelmar::test {

using Json = MCPServer::Json;

// Collects the reply lines the server writes.
class ReplyLog {
public:
    // The server keeps a callback that points at this object, so the log must outlive any reply
    // still being written.
    ReplyLog() {
        MCPServer::setOutput([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    // Sends output back to standard output, so that later replies don't reach a destroyed log.
    ~ReplyLog() { MCPServer::setOutput(STDOUT_FILENO); }

    // Returns a copy made under the lock, so callers can go through it while more replies arrive.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t count() const { return lines().size(); }
    // The replies parsed, in the order they were written.
    std::vector<Json> replies() const {
        // Json::parse throws on a line that is not JSON, so stray output fails the test.
        std::vector<Json> out;
        for (const std::string& line : lines()) out.push_back(Json::parse(line));
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A backend whose screens, images and files are made up; records what the
// tools asked of it. The grabbing calls arrive on pool threads.
class FakeToolBackend final : public ToolBackend {
public:
    std::optional<QString> refusal() const override { return refusalText; }
    std::vector<ScreenInfo> screens() const override {
        std::lock_guard lock(mutex);
        // Notes the calling thread, so a test can check where the screens were read.
        screenReads.push_back(std::this_thread::get_id());
        return screenList;
    }
    std::optional<ScreenInfo> mainScreen() const override { return main; }

    std::expected<QImage, QString> fullScreen(const ScreenInfo& screen) override {
        std::lock_guard lock(mutex);
        // Recorded before the error is looked at, so refused grabs show up as well.
        grabbedScreens.push_back(screen.name);
        if (grabError) return std::unexpected(*grabError);
        return image;
    }
    std::expected<QImage, QString> region(const QRectF& rect) override {
        std::lock_guard lock(mutex);
        grabbedRegions.push_back(rect);
        regionThreads.push_back(std::this_thread::get_id());
        if (grabError) return std::unexpected(*grabError);
        return image;
    }
    std::expected<std::filesystem::path, QString> save(const QImage& saved) override {
        std::lock_guard lock(mutex);
        savedSizes.push_back(saved.size());
        // No file is written in either case; success just hands back savePath.
        if (saveError) return std::unexpected(*saveError);
        return savePath;
    }
    std::expected<QString, QString> recognizeText(const QImage&) override {
        std::lock_guard lock(mutex);
        if (textError) return std::unexpected(*textError);
        return text;
    }
    std::vector<std::filesystem::path> recent(int limit) override {
        limits.push_back(limit);
        // Raising a negative limit to 0 has to come before the cast, which would turn -1 into a
        // huge count. With two files, a limit of 5 gives 2 and a limit of -1 gives none.
        const auto count = std::min<std::size_t>(files.size(), static_cast<std::size_t>(std::max(limit, 0)));
        return {files.begin(), files.begin() + static_cast<std::ptrdiff_t>(count)};
    }
    // Only stores the completion; the selection stays open until the test calls it with a
    // rectangle or with nothing. By default a second call first completes the earlier one with
    // nothing, and with stackPicks set each one waits in picks.
    void pickRegion(std::function<void(std::optional<QRectF>)> completion) override {
        if (stackPicks) return picks.push_back(std::move(completion));
        // Like the region picker: a newer selection cancels the open one.
        if (pending) std::exchange(pending, nullptr)(std::nullopt);
        pending = std::move(completion);
    }

    static ScreenInfo screen(const char* name) {
        ScreenInfo info;
        info.name = QString::fromLatin1(name);
        return info;
    }

    std::vector<ScreenInfo> screenList{screen("primary"), screen("second")};
    // Not one of the names in screenList, so grabbedScreens tells whether a tool took the main
    // screen or one from the list.
    std::optional<ScreenInfo> main = screen("main");
    QImage image;
    std::optional<QString> grabError, saveError, textError, refusalText;
    std::filesystem::path savePath = "/home/someone/Pictures/pelmar/pelmar 2025-01-02 030405.png";
    QString text;
    std::vector<std::filesystem::path> files;
    std::function<void(std::optional<QRectF>)> pending;
    bool stackPicks = false;  // keep every picker open instead
    std::vector<std::function<void(std::optional<QRectF>)>> picks;

    // Public so that a test can hold it while reading the records that pool threads append to.
    mutable std::mutex mutex;
    mutable std::vector<std::thread::id> screenReads;
    std::vector<std::thread::id> regionThreads;
    std::vector<QString> grabbedScreens;
    std::vector<QRectF> grabbedRegions;
    std::vector<QSize> savedSizes;
    std::vector<int> limits;
};

// Feeds `bytes` to the reader loop through a pipe, as a client would, and
// returns when the loop has seen the end of input.
inline void serveBytes(const std::string& bytes) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    // Writes from a second thread because a pipe holds a limited amount: a larger input would
    // block here before the loop below had begun to read. Closing the write end afterwards is what
    // gives the loop its end of input.
    std::thread writer([&bytes, fd = fds[1]] {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const ssize_t wrote = ::write(fd, rest.data(), rest.size());
            if (wrote <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(wrote));
        }
        ::close(fd);
    });
    MCPServer::serve(fds[0]);
    // The thread refers to the caller's bytes, so it must finish before this function returns.
    writer.join();
    ::close(fds[0]);
}

}  // namespace pelmar::test
