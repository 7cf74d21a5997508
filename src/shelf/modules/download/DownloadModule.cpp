// Web fetches with QNetworkAccessManager on a thread of their own, opened on first use.
#include "shelf/modules/download/DownloadModule.h"

#include "platform/core/Modules.h"

#include <QCoreApplication>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;

// What Qt may hold of a body before it stops reading from the socket, and
// how much is taken from it at a time: a body past its limit is cut off
// within one piece.
constexpr qint64 kReadBuffer = 256 * 1024;
constexpr qint64 kPiece = 64 * 1024;

bool webScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// The thread every fetch runs on, with the network manager that keeps
// connections open between fetches. It ends with the application, and the
// fetches still under way go with its manager.
class DownloadThread final : public QThread {
public:
    // Started on first use; nothing once the application has ended.
    static DownloadThread* shared() {
        static std::mutex mutex;
        static DownloadThread* thread = nullptr;
        static bool ended = false;
        std::lock_guard lock(mutex);
        if (ended || !QCoreApplication::instance()) return nullptr;
        if (!thread) {
            thread = new DownloadThread;
            thread->setObjectName(QStringLiteral("pelmar.download"));
            thread->start();
            qAddPostRoutine([] {
                DownloadThread* last = nullptr;
                {
                    std::lock_guard lock(mutex);
                    ended = true;
                    last = std::exchange(thread, nullptr);
                }
                if (!last) return;
                last->quit();
                last->wait();
                delete last;
            });
        }
        return thread;
    }

    QNetworkAccessManager* network = nullptr;  // touched on this thread only

protected:
    void run() override {
        QNetworkAccessManager manager;
        network = &manager;
        exec();
        network = nullptr;
    }
};

// One fetch, on the download thread from start() on. Its result goes out
// through a promise whose continuation runs on the caller's context.
class Fetch final : public QObject {
public:
    Fetch(const QUrl& url, const QByteArray& userAgent, const DownloadLimits& limits, DownloadSink sink)
        : url_(url), userAgent_(userAgent), limits_(limits), sink_(std::move(sink)) {
        promise_.start();
    }
    // An unfinished promise is cancelled with it, and its continuation skipped.
    ~Fetch() override { discardFile(); }

    QFuture<DownloadResult> future() { return promise_.future(); }

    void start(QNetworkAccessManager& network) {
        setParent(&network);  // goes with the manager when the thread ends
        if (!sink_.folder.empty() && !openFile()) {
            fail(DownloadProblem::unwritable);
            return;
        }
        QNetworkRequest request(url_);
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent_);
        // Redirects stay on http and https (and never go from https to http).
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(limits_.maxRedirects);
        reply_ = network.get(request);
        reply_->setParent(this);
        // Qt stops reading from the socket while this much waits to be taken.
        reply_->setReadBufferSize(kReadBuffer);
        connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
            const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > limits_.maxBytes)
                fail(DownloadProblem::tooLarge);
            else if (length.isValid() && fd_ < 0)
                bytes_.reserve(qsizetype(length.toLongLong()));
        });
        connect(reply_, &QNetworkReply::readyRead, this, [this] { take(); });
        connect(reply_, &QNetworkReply::finished, this, [this] { finish(); });
        QTimer::singleShot(limits_.timeoutMs, this, [this] { fail(DownloadProblem::timedOut); });
    }

    void fail(DownloadProblem problem) { end(std::unexpected(DownloadFailure{problem, received_})); }

private:
    void take() {
        while (!ended_) {
            const qint64 n = reply_->read(piece_, kPiece);
            if (n <= 0) return;
            received_ += n;
            if (received_ > limits_.maxBytes) {
                fail(DownloadProblem::tooLarge);  // stops reading at once
                return;
            }
            if (!store(n)) {
                fail(DownloadProblem::unwritable);
                return;
            }
        }
    }

    bool store(qint64 n) {
        if (fd_ < 0) {
            // Grown by doubling, but never past the limit: a body of the
            // limit holds little more than itself.
            if (bytes_.capacity() - bytes_.size() < n)
                bytes_.reserve(std::max(bytes_.size() + qsizetype(n),
                                        std::min(2 * bytes_.capacity(), qsizetype(limits_.maxBytes))));
            bytes_.append(piece_, n);
            return true;
        }
        for (qint64 done = 0; done < n;) {
            const ssize_t wrote = ::write(fd_, piece_ + done, std::size_t(n - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            done += wrote;
        }
        return true;
    }

    void finish() {
        if (ended_) return;
        take();
        if (ended_) return;
        // A status the server answered with still carries a body; a broken
        // connection leaves only part of one.
        const QNetworkReply::NetworkError error = reply_->error();
        if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) {
            fail(error == QNetworkReply::OperationCanceledError ? DownloadProblem::timedOut
                                                                : DownloadProblem::unreachable);
            return;
        }
        DownloadBody body;
        body.size = received_;
        body.mimeType = reply_->header(QNetworkRequest::ContentTypeHeader).toString().section(u';', 0, 0).trimmed().toLower();
        if (fd_ < 0) {
            body.bytes = std::move(bytes_);
            end(std::move(body));
            return;
        }
        std::optional<fs::path> named = nameFile();
        if (!named) {
            fail(DownloadProblem::unwritable);
            return;
        }
        if (sink_.keep) {
            const fs::path hidden = *named;
            named = sink_.keep(hidden, received_, body.mimeType);
            if (!named) {
                ::unlink(hidden.c_str());
                fail(DownloadProblem::notKept);
                return;
            }
        }
        body.file = *named;
        end(std::move(body));
    }

    void end(DownloadResult result) {
        if (ended_) return;
        ended_ = true;
        if (reply_) {
            reply_->disconnect(this);
            reply_->abort();
        }
        if (!result) discardFile();
        bytes_.clear();
        promise_.addResult(std::move(result));
        promise_.finish();
        deleteLater();
    }

    // An unnamed file in the folder, gone by itself if the program ends
    // midway; where the file system has none, a hidden one removed on failure.
    bool openFile() {
        fd_ = ::open(sink_.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) return true;
        std::string pattern = (sink_.folder / ".pelmar-download-XXXXXX").string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) return false;
        hidden_ = pattern;
        return true;
    }

    // The whole body under a hidden name of its own in the folder.
    std::optional<fs::path> nameFile() {
        std::optional<fs::path> named;
        if (!hidden_.empty()) {
            named = std::exchange(hidden_, {});
        } else {
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            for (int attempt = 0; attempt < 8 && !named; ++attempt) {
                const fs::path candidate =
                    sink_.folder / (".pelmar-download-" + QString::number(QRandomGenerator::global()->generate64(), 36).toStdString());
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    named = candidate;
                else if (errno != EEXIST)
                    break;
            }
        }
        const bool closed = ::close(std::exchange(fd_, -1)) == 0;
        if (named && !closed) {
            ::unlink(named->c_str());
            named.reset();
        }
        return named;
    }

    void discardFile() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        if (!hidden_.empty()) ::unlink(std::exchange(hidden_, {}).c_str());
    }

    QUrl url_;
    QByteArray userAgent_;
    DownloadLimits limits_;
    DownloadSink sink_;
    QPromise<DownloadResult> promise_;
    QPointer<QNetworkReply> reply_;
    char piece_[kPiece];
    QByteArray bytes_;
    int fd_ = -1;
    fs::path hidden_;  // the fallback file's name while it is unfinished
    qint64 received_ = 0;
    bool ended_ = false;
};

void fetch(const QUrl& url, const QByteArray& userAgent, const DownloadLimits& limits, DownloadSink sink,
           QObject* context, std::function<void(DownloadResult)> done) {
    DownloadThread* thread = webScheme(url) && url.isValid() ? DownloadThread::shared() : nullptr;
    if (!thread) {
        const DownloadProblem problem = webScheme(url) ? DownloadProblem::unreachable : DownloadProblem::notWeb;
        QTimer::singleShot(0, context, [done = std::move(done), problem] { done(std::unexpected(DownloadFailure{problem, 0})); });
        return;
    }
    auto* job = new Fetch(url, userAgent, limits, std::move(sink));
    // Attached before the fetch starts, so it always runs from the context's event loop.
    job->future().then(context, [done = std::move(done)](DownloadResult result) { done(std::move(result)); });
    // A context that goes ends the fetch; the connection goes with the fetch.
    QObject::connect(context, &QObject::destroyed, job, [job] { job->fail(DownloadProblem::unreachable); });
    job->moveToThread(thread);
    QMetaObject::invokeMethod(job, [job, thread] {
        if (thread->network)
            job->start(*thread->network);
        else
            job->fail(DownloadProblem::unreachable);
    });
}

}  // namespace

PELMAR_MODULE(DownloadModule, {&fetch})

}  // namespace pelmar
