// Web images behind dropped links, fetched from a small HTTP server on
// 127.0.0.1 that answers each path its own way.
#include "platform/core/Modules.h"
#include "shelf/ArtworkLoader.h"
#include "shelf/DropReceiver.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPointer>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <malloc.h>
#include <map>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using DropReceiver::Files;

QByteArray jpegBytes() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

QByteArray response(const char* status, const QByteArray& type, const QByteArray& body,
                    const QByteArray& extra = {}) {
    return "HTTP/1.1 " + QByteArray(status) + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extra + "\r\n" +
           body;
}

// Answers by path; "/silent" never answers, "/stream" sends a body without
// a length in pieces until the client goes.
class TestServer : public QObject {
public:
    TestServer() {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    pending_.erase(socket);
                    socket->deleteLater();
                });
            }
        });
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    std::map<QByteArray, QByteArray> routes;
    qint64 streamed = 0;
    bool streamEnded = false;
    int requests = 0;

private:
    // Answers every whole request waiting on the connection, which stays
    // open for the next one.
    void answer(QTcpSocket* socket) {
        QByteArray& pending = pending_[socket];
        pending += socket->readAll();
        for (qsizetype end; (end = pending.indexOf("\r\n\r\n")) >= 0;) {
            const QByteArray head = pending.left(end);
            pending.remove(0, end + 4);
            respond(socket, head.split(' ').value(1));
        }
    }

    void respond(QTcpSocket* socket, const QByteArray& path) {
        ++requests;
        if (path == "/silent") return;
        if (path == "/stream") {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
            connect(socket, &QObject::destroyed, this, [this] { streamEnded = true; });
            auto* timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [this, socket, timer] {
                if (socket->state() != QAbstractSocket::ConnectedState || streamed > (8 << 20)) {
                    timer->stop();
                    streamEnded = true;
                    return;
                }
                streamed += socket->write(QByteArray(64 * 1024, 'x'));
            });
            timer->start(1);
            return;
        }
        const auto route = routes.find(path);
        socket->write(route != routes.end() ? route->second : response("404 Not Found", "text/html", "<p>no</p>"));
    }

    std::map<QTcpSocket*, QByteArray> pending_;
    QTcpServer server_;
};

// Bytes in use on the heap by the whole process (the sanitizer's count when
// it runs, which leaves out what it holds back from reuse).
qint64 heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// Serves from a thread of its own, as fast as the client takes it:
// "/endless" an image/png body without a length that never ends, "/announced"
// a length of 1 GiB with only its first piece sent, other paths their route.
class StreamServer {
public:
    explicit StreamServer(std::map<QByteArray, QByteArray> routes = {}) : routes_(std::move(routes)) {
        thread_.reset(QThread::create([this] { serve(); }));
        thread_->start();
        ready_.acquire();
    }
    ~StreamServer() {
        QMetaObject::invokeMethod(loop_, &QEventLoop::quit);
        thread_->wait();
    }
    QString url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }

    std::atomic<qint64> sent{0};
    std::atomic<int> open{0};  // connections the client has not closed yet

private:
    void serve() {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        port_ = server.serverPort();
        QEventLoop loop;
        loop_ = &loop;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++open;
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    for (qsizetype end; (end = request->indexOf("\r\n\r\n")) >= 0;) {
                        const QByteArray head = request->left(end);
                        request->remove(0, end + 4);
                        respond(socket, head.split(' ').value(1));
                    }
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    --open;
                    socket->deleteLater();
                });
            }
        });
        ready_.release();
        loop.exec();
    }

    void respond(QTcpSocket* socket, const QByteArray& path) {
        if (path == "/endless") {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
            // Another piece whenever the last ones have gone out, without end.
            const auto more = [this, socket] {
                while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 256 * 1024)
                    sent += socket->write(QByteArray(64 * 1024, 'x'));
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
            more();
            return;
        }
        if (path == "/announced") {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1073741824\r\n\r\n");
            sent += socket->write(QByteArray(64 * 1024, 'x'));
            return;
        }
        const auto route = routes_.find(path);
        socket->write(route != routes_.end() ? route->second : QByteArray("HTTP/1.1 404 Not Found\r\n\r\n"));
        if (route != routes_.end() && !route->second.contains("Content-Length")) socket->disconnectFromHost();
    }

    const std::map<QByteArray, QByteArray> routes_;
    std::unique_ptr<QThread> thread_;
    QSemaphore ready_;
    QEventLoop* loop_ = nullptr;
    quint16 port_ = 0;
};

// Bytes that no two pieces of share.
QByteArray noise(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

class Download : public ::testing::Test {
protected:
    test::TempHome home;
    TestServer server;
    QObject context;

    // Downloads and waits for the one call; fails when it came twice.
    std::optional<Files> fetch(const QString& path, DownloadLimits limits = {}) {
        std::optional<Files> got;
        int calls = 0;
        DropReceiver::download(QUrl(server.url(path)), &context, [&](Files files) {
            ++calls;
            got = std::move(files);
        }, limits);
        EXPECT_FALSE(got) << "never before download returns";
        EXPECT_TRUE(test::waitUntil([&] { return got.has_value(); }, std::chrono::seconds(30)));
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 1);
        return got;
    }
};

TEST_F(Download, AnImageIsKeptWhateverTheStatusAndNamedAfterTheLink) {
    const QByteArray jpeg = jpegBytes();
    server.routes["/cats/Tabby%20cat.jpg?size=2"] = response("404 Not Found", "image/jpeg; charset=binary", jpeg);
    const auto files = fetch("/cats/Tabby%20cat.jpg?size=2");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    const std::string name = files->front().filename().string();
    EXPECT_EQ(name.rfind("Tabby cat-", 0), 0u) << name;
    EXPECT_EQ(files->front().extension(), ".jpg");
    EXPECT_EQ(files->front().parent_path(), *DropReceiver::tempFolder());
    EXPECT_EQ(QByteArray::fromStdString(test::readFile(files->front())), jpeg);
}

TEST_F(Download, NoImageGivesNothing) {
    server.routes["/"] = response("200 OK", "image/png", "");
    struct Case {
        const char* path;
        const char* why;
    };
    for (const Case& c : {Case{"/page.jpg", "an HTML page under 404"}, Case{"/", "an empty body"}}) {
        const auto files = fetch(c.path);
        EXPECT_EQ(files, Files{}) << c.why;
    }
    EXPECT_TRUE(test::entryNames(*DropReceiver::tempFolder()).empty());
}

TEST_F(Download, ASilentServerGivesNothingAtTheDeadlineWithoutBlocking) {
    QElapsedTimer timer;
    timer.start();
    const auto files = fetch("/silent", DownloadLimits{.maxBytes = 1 << 20, .timeoutMs = 500, .maxRedirects = 5});
    EXPECT_EQ(files, Files{});
    EXPECT_GE(timer.elapsed(), 450);
    EXPECT_EQ(server.requests, 1);
}

TEST_F(Download, ABodyOverTheLimitStopsEarly) {
    // Announced too long: refused at the headers.
    server.routes["/announced"] = response("200 OK", "image/png", QByteArray(4096, 'x'));
    EXPECT_EQ(fetch("/announced", DownloadLimits{.maxBytes = 1024, .timeoutMs = 20000, .maxRedirects = 5}), Files{});
    // Growing without a length: cut off once it passes the limit.
    EXPECT_EQ(fetch("/stream", DownloadLimits{.maxBytes = 256 * 1024, .timeoutMs = 20000, .maxRedirects = 5}),
              Files{});
    ASSERT_TRUE(test::waitUntil([&] { return server.streamEnded; }, std::chrono::seconds(30)));
    EXPECT_LT(server.streamed, 8 << 20) << "the client went long before the server was done";
}

TEST_F(Download, RedirectsStayOnTheWebAndWithinTheirNumber) {
    const QByteArray jpeg = jpegBytes();
    server.routes["/photo.jpg"] = response("200 OK", "image/jpeg", jpeg);
    server.routes["/moved"] = response("302 Found", "text/html", "", "Location: /photo.jpg\r\n");
    server.routes["/local"] = response("302 Found", "text/html", "", "Location: file:///etc/hostname\r\n");
    for (int i = 0; i < 6; ++i)
        server.routes["/hop" + QByteArray::number(i)] =
            response("302 Found", "text/html", "", "Location: /hop" + QByteArray::number(i + 1) + "\r\n");
    server.routes["/hop6"] = response("200 OK", "image/jpeg", jpeg);

    const auto moved = fetch("/moved");
    ASSERT_TRUE(moved && moved->size() == 1);
    EXPECT_EQ(moved->front().filename().string().rfind("moved-", 0), 0u) << "named after the link dropped";
    EXPECT_EQ(fetch("/local"), Files{}) << "a redirect to a local file";
    EXPECT_EQ(fetch("/hop0"), Files{}) << "six redirects, one too many";
    EXPECT_EQ(fetch("/hop1").value_or(Files{}).size(), 1u) << "five are fine";
}

TEST_F(Download, ResolvingALinkCallsBackLater) {
    server.routes["/a.jpg"] = response("200 OK", "image/jpeg", jpegBytes());
    const QString link = server.url("/a.jpg");
    MemoryPasteboard board({"text/plain"}, {{"text/plain", link.toUtf8()}});
    std::optional<Files> got;
    DropReceiver::resolve(board, &context, [&](Files files) { got = std::move(files); });
    EXPECT_FALSE(got) << "the callback comes from the download";
    ASSERT_TRUE(test::waitUntil([&] { return got.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(got->size(), 1u);
}

TEST_F(Download, AContextGoneFirstGetsNoCall) {
    server.routes["/b.jpg"] = response("200 OK", "image/jpeg", jpegBytes());
    bool called = false;
    {
        QObject shortLived;
        DropReceiver::download(QUrl(server.url("/silent")), &shortLived, [&](Files) { called = true; });
    }
    QObject waiter;
    bool done = false;
    DropReceiver::download(QUrl(server.url("/b.jpg")), &waiter, [&](Files) { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }, std::chrono::seconds(30)));
    EXPECT_FALSE(called);
}

TEST_F(Download, PlayerArtworkComesOnlyFromTheWebWithinItsLimits) {
    const QByteArray jpeg = jpegBytes();
    server.routes["/art.jpg"] = response("200 OK", "image/jpeg", jpeg);
    server.routes["/huge.jpg"] = response("200 OK", "image/jpeg", QByteArray(4096, 'x'));
    struct Case {
        const char* what;
        QString url;
        ArtworkLoader::Limits limits;
        std::optional<QByteArray> want;
    };
    const std::vector<Case> cases = {
        {"a picture", server.url("/art.jpg"), {}, jpeg},
        {"a missing one: its error page, which is no picture", server.url("/gone.jpg"), {}, "<p>no</p>"},
        {"over the size limit", server.url("/huge.jpg"), {1024, 10'000}, std::nullopt},
        {"no answer within the time", server.url("/silent"), {1 << 20, 300}, std::nullopt},
        {"a local file", QStringLiteral("file:///etc/hostname"), {}, std::nullopt},
        {"another scheme", QStringLiteral("ftp://127.0.0.1/art.jpg"), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<std::optional<QByteArray>> got;
        int calls = 0;
        ArtworkLoader::fetchBytes(QUrl(c.url), &context, [&](std::optional<QByteArray> bytes) {
            ++calls;
            got = std::move(bytes);
        }, c.limits);
        ASSERT_TRUE(test::waitUntil([&] { return got.has_value(); }, std::chrono::seconds(30))) << c.what;
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 1) << c.what;
        EXPECT_EQ(*got, c.want) << c.what;
    }
}

// Track artwork from the web: one picture of at most 10 MiB, decoded away
// from the main thread.
TEST_F(Download, ArtworkIsOneSmallPicture) {
    server.routes["/cover.jpg"] = response("200 OK", "image/jpeg", jpegBytes());
    server.routes["/huge.jpg"] = response("200 OK", "image/jpeg", QByteArray(11 * 1024 * 1024, 'x'));
    server.routes["/page"] = response("200 OK", "text/html", "<p>not a picture</p>");
    const struct {
        QString url;
        QSize size;
    } kArtworkFetchCases[] = {{server.url("/cover.jpg"), {8, 8}},
                              {server.url("/huge.jpg"), {}},
                              {server.url("/page"), {}},
                              {"file:///etc/passwd", {}},
                              {"ftp://127.0.0.1/cover.jpg", {}}};
    for (const auto& c : kArtworkFetchCases) {
        std::optional<QImage> got;
        ArtworkLoader::fetch(c.url, &context, [&](QImage image) { got = image; });
        ASSERT_TRUE(test::waitUntil([&] { return got.has_value(); }, std::chrono::seconds(30))) << c.url.toStdString();
        EXPECT_EQ(got->isNull() ? QSize() : got->size(), c.size) << c.url.toStdString();
    }
}

// What the main thread saw while a fetch ran: the most heap in use above
// where it started, and the longest time its event loop did not answer.
struct Watch {
    qint64 heapGrowth = 0;
    qint64 longestGapMs = 0;
};

// Fetches through the module itself and waits for its one answer.
DownloadResult fetchWatched(const QString& url, const DownloadLimits& limits, DownloadSink sink, QObject& context,
                            Watch& watch) {
    const auto network = module<DownloadModule>();
    EXPECT_TRUE(network) << (network ? "" : network.error().toStdString());
    if (!network) return std::unexpected(DownloadFailure{DownloadProblem::unreachable});
    const qint64 before = heapInUse();
    QElapsedTimer gap;
    gap.start();
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        watch.longestGapMs = std::max(watch.longestGapMs, gap.restart());
        watch.heapGrowth = std::max(watch.heapGrowth, heapInUse() - before);
    });
    tick.start();
    std::optional<DownloadResult> got;
    int calls = 0;
    (*network)->fetch(QUrl(url), "pelmar-test", limits, std::move(sink), &context, [&](DownloadResult result) {
        ++calls;
        got = std::move(result);
    });
    EXPECT_TRUE(test::waitUntil([&] { return got.has_value(); }, std::chrono::seconds(60)));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    return got.value_or(std::unexpected(DownloadFailure{DownloadProblem::unreachable}));
}

TEST_F(Download, AnEndlessBodyIsCutOffAtItsLimitWithoutHoldingItOrStallingTheInterface) {
    StreamServer stream;
    const fs::path folder = *DropReceiver::tempFolder();
    const struct {
        const char* what;
        qint64 limit;
        bool toFile;
    } cases[] = {
        {"a link's body, written to a file as it comes", 40 << 20, true},
        {"a player's artwork, kept in memory", ArtworkLoader::maxBytes, false},
    };
    for (const auto& c : cases) {
        Watch watch;
        DownloadSink sink;
        if (c.toFile) sink.folder = folder;
        const DownloadResult result =
            fetchWatched(stream.url("/endless"), DownloadLimits{c.limit, 60'000, 5}, sink, context, watch);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().problem, DownloadProblem::tooLarge) << c.what;
        EXPECT_GT(result.error().received, c.limit) << c.what;
        EXPECT_LE(result.error().received, c.limit + (1 << 20)) << c.what;
        EXPECT_LT(watch.heapGrowth, 32 << 20) << c.what;
        EXPECT_LT(watch.longestGapMs, 1000) << c.what << ": the interface answered throughout";
        EXPECT_TRUE(test::waitUntil([&] { return stream.open == 0; }, std::chrono::seconds(30)))
            << c.what << ": the connection was closed";
        EXPECT_EQ(test::entryNames(folder), std::vector<std::string>{}) << c.what << ": no part of it is left";
    }
}

TEST_F(Download, ALengthAnnouncedOverTheLimitIsRefusedBeforeReading) {
    StreamServer stream;
    const fs::path folder = *DropReceiver::tempFolder();
    for (const bool toFile : {true, false}) {
        Watch watch;
        DownloadSink sink;
        if (toFile) sink.folder = folder;
        // 1 GiB announced against 300 MiB; only its first piece is ever sent.
        const DownloadResult result = fetchWatched(stream.url("/announced"), {}, sink, context, watch);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().problem, DownloadProblem::tooLarge);
        EXPECT_EQ(result.error().received, 0);
        EXPECT_EQ(test::entryNames(folder), std::vector<std::string>{});
    }
}

TEST_F(Download, ABodyOfManyPiecesArrivesWhole) {
    const QByteArray body = noise(3 << 20);
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n";
    StreamServer stream({{"/sized.png", head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body},
                         {"/closed.png", head + "Connection: close\r\n\r\n" + body}});
    for (const char* path : {"/sized.png", "/closed.png"}) {
        std::optional<Files> files;
        DropReceiver::download(QUrl(stream.url(path)), &context, [&](Files got) { files = std::move(got); });
        ASSERT_TRUE(test::waitUntil([&] { return files.has_value(); }, std::chrono::seconds(30))) << path;
        ASSERT_EQ(files->size(), 1u) << path;
        EXPECT_EQ(files->front().extension(), ".png") << path;
        EXPECT_TRUE(QByteArray::fromStdString(test::readFile(files->front())) == body) << path << ": a link's image";

        std::optional<std::optional<QByteArray>> bytes;
        ArtworkLoader::fetchBytes(QUrl(stream.url(path)), &context, [&](std::optional<QByteArray> got) { bytes = got; });
        ASSERT_TRUE(test::waitUntil([&] { return bytes.has_value(); }, std::chrono::seconds(30))) << path;
        EXPECT_TRUE(*bytes == body) << path << ": a player's artwork";
    }
    EXPECT_EQ(test::entryNames(*DropReceiver::tempFolder()).size(), 2u) << "only the named files";
}

}  // namespace
}  // namespace pelmar
