// Web fetches with QNetworkAccessManager, opened on first use.
#include "shelf/modules/download/DownloadModule.h"

#include "platform/core/Modules.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace pelmar {
namespace {

bool webScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// One fetch, a child of the caller's context: deleting the context deletes
// the fetch and aborts its reply without a call.
class Fetch final : public QObject {
public:
    Fetch(QObject* context, const DownloadLimits& limits, std::function<void(std::optional<DownloadBody>)> done)
        : QObject(context), limits_(limits), done_(std::move(done)) {}

    void start(QNetworkAccessManager& network, const QUrl& url, const QByteArray& userAgent) {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
        // Redirects stay on http and https (and never go from https to http).
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(limits_.maxRedirects);
        reply_ = network.get(request);
        reply_->setParent(this);
        connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
            const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > limits_.maxBytes) fail();
        });
        connect(reply_, &QNetworkReply::readyRead, this, [this] { take(); });
        connect(reply_, &QNetworkReply::finished, this, [this] { finish(); });
        QTimer::singleShot(limits_.timeoutMs, this, [this] { fail(); });
    }

    void fail() { end(std::nullopt); }

private:
    void take() {
        if (ended_) return;
        body_ += reply_->readAll();
        if (body_.size() > limits_.maxBytes) fail();  // stops reading at once
    }

    void finish() {
        if (ended_) return;
        take();
        if (ended_) return;
        // A status the server answered with still carries a body; a broken
        // connection leaves only part of one.
        const QNetworkReply::NetworkError error = reply_->error();
        if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) {
            fail();
            return;
        }
        const QString type = reply_->header(QNetworkRequest::ContentTypeHeader).toString();
        end(DownloadBody{body_, type.section(u';', 0, 0).trimmed().toLower()});
    }

    void end(std::optional<DownloadBody> result) {
        if (ended_) return;
        ended_ = true;
        if (reply_) {
            reply_->disconnect(this);
            reply_->abort();
        }
        auto done = std::move(done_);
        deleteLater();
        done(std::move(result));
    }

    DownloadLimits limits_;
    std::function<void(std::optional<DownloadBody>)> done_;
    QPointer<QNetworkReply> reply_;
    QByteArray body_;
    bool ended_ = false;
};

void fetch(const QUrl& url, const QByteArray& userAgent, const DownloadLimits& limits, QObject* context,
           std::function<void(std::optional<DownloadBody>)> done) {
    auto* job = new Fetch(context, limits, std::move(done));
    if (!webScheme(url) || !url.isValid()) {
        QTimer::singleShot(0, job, [job] { job->fail(); });
        return;
    }
    // One manager per thread that fetches; it keeps connections open between fetches.
    static thread_local QNetworkAccessManager* network = new QNetworkAccessManager();
    job->start(*network, url, userAgent);
}

}  // namespace

PELMAR_MODULE(DownloadModule, {&fetch})

}  // namespace pelmar
