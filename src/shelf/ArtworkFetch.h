#pragma once

#include <QByteArray>
#include <QUrl>
#include <functional>
#include <optional>

class QObject;

// The artwork a music player names by address: whatever it reports is
// fetched only from the web, small and quick.
namespace pelmar::ArtworkFetch {

struct Limits {
    qint64 maxBytes = 10 * 1024 * 1024;
    int timeoutMs = 10'000;
};

// Fetches `url` when it is http or https and calls `done` once on the
// calling (main) thread, unless `context` is gone first: with the body
// whatever the status (an error page does not decode as a picture), or with
// nothing: at once for another scheme, later for a failed connection, the
// time running out or a body over the limit.
void fetch(const QUrl& url, QObject* context, std::function<void(std::optional<QByteArray>)> done,
           Limits limits = {});

}  // namespace pelmar::ArtworkFetch
