// One streamed GET of an episode's audio into its ".part" file, and small whole-body GETs for the
// files saved beside it. Only http and https are fetched, redirects are capped and never go from
// https to http, and a request that receives nothing for the receive time-out fails.
#pragma once

#include "platform/future.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class CancelToken;
class QNetworkAccessManager;

struct DownloadFetchOptions
{
    int connectTimeoutMs = 20000;
    // Longest stretch without receiving a byte.
    int receiveTimeoutMs = 60000;
};

// The outcome of one audio request.
enum class AudioFetchOutcome
{
    // The whole body is in the ".part" file.
    complete,
    // The server refused the range (416): the caller starts again without one.
    rangeNotSatisfiable,
    // The body does not continue the bytes on disk: the partial was discarded, start from 0.
    restartFromZero,
};

struct AudioFetchRequest
{
    QString url;
    QString partPath;
    // Where the ETag (else Last-Modified) of the response is kept, so that a resume asks for the same file.
    QString validatorPath;
    std::shared_ptr<CancelToken> cancel;
    // Received bytes and the expected total (none when unknown), after every chunk.
    std::function<void(qint64 received, std::optional<qint64> total)> onProgress;
};

namespace download_fetch {

// A download that is not audio: an HTML page (a captive portal's sign-in, a host's error page) or
// bytes that no audio format begins with. Nothing of it is kept, so a retry starts afresh.
class NotAudioError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// True for http and https addresses with a host.
bool isFetchableUrl(const QString &url);

// Continues the partial file when it holds bytes. Fails (keeping the partial) on a network error, a
// status other than 200, 206 or 416, a 416 to a request without range, a receive time-out or a body
// shorter than its Content-Length; fails with NotAudioError (dropping the partial) on a text/html
// answer or a whole file that does not begin as audio.
qk::Future<AudioFetchOutcome> fetchAudio(QNetworkAccessManager *nam, const DownloadFetchOptions &options,
                                         AudioFetchRequest request);

// The whole body of a 2xx answer; fails above maxBytes, on a short body or another status.
qk::Future<QByteArray> fetchBytes(QNetworkAccessManager *nam, const DownloadFetchOptions &options,
                                  const QString &url, qint64 maxBytes, std::shared_ptr<CancelToken> cancel);

// Parses "bytes <start>-<end>/<total>"; none when the text has another form. total is -1 for "*".
struct ContentRange
{
    qint64 start = 0;
    qint64 end = 0;
    qint64 total = -1;
};
std::optional<ContentRange> parseContentRange(const QByteArray &value);

} // namespace download_fetch
