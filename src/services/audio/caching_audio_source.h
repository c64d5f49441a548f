// A disk-caching source for one remote audio address, read by the player through a stream
// callback. The bytes go to "<sha256>.<ext>.part" in the cache's "remote" folder, always a
// contiguous prefix from byte 0, renamed to the final name once complete. A read beyond the prefix
// (a seek, the decoder looking at the file's tail) is served by a separate ranged request that is
// not written into the cache, so nothing waits for the fill.
//
// Real networks: redirects are followed (at most 5, never from https to http); a dropped transfer
// is resumed while readers wait, and a read that cannot be served within the stall time-out fails
// (readFailed()) rather than ending the stream; resumed and ranged bytes carry If-Range with the
// validator the fill saw ("<part>.validator" keeps it beside the ".part"), and a changed file is
// fetched again whole while a reader that holds bytes of the old one fails rather than read on into
// the new one. Only one source per process writes a given ".part" at a time.
#pragma once

#include "platform/http_redirects.h"
#include "platform/observable.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <memory>

struct mpv_stream_cb_info;

namespace audio_cache_detail {
struct CacheCore;
class CacheFetcher;
} // namespace audio_cache_detail

class CachingAudioSource : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kProtocol = "quokkacache";
    static constexpr const char *kUserAgent = "quokka/1.0";

    static constexpr int kMaxRedirects = qk::redirects::kMaxHops;
    static constexpr int kDefaultStallTimeoutMs = 30'000;

    // url must be http or https; cacheFolder is the player's cache folder (holding "remote"). A
    // read waits at most stallTimeoutMs for bytes before it fails.
    CachingAudioSource(const QString &url, const QString &cacheFolder, QObject *parent = nullptr,
                       int stallTimeoutMs = kDefaultStallTimeoutMs);
    ~CachingAudioSource() override;

    // The player's cache folder in the user's own cache location.
    static QString defaultCacheFolder();
    // "remote" below cacheFolder, created private to the user.
    static QString remoteFolder(const QString &cacheFolder);
    // Lower-case SHA-256 hex of the address plus the path's extension when it is 1 to 5 letters
    // or digits, else nothing.
    static QString cacheFileName(const QString &url);

    // Whether a redirect from one address to the next may be followed.
    static bool redirectAllowed(const QUrl &from, const QUrl &to);

    const QString &url() const { return m_url; }
    QString cacheFilePath() const;
    QString partFilePath() const;
    // What the player opens: "quokkacache://<id>".
    QString streamUri() const;

    // Prefix bytes over the total; 1.0 only once the complete file is in place. Starts at 1.0 when
    // the audio is already cached, else 0.0.
    qk::Rx<double> downloadProgress{0.0};

    // Ends the transfers and makes blocked reads fail at once. The ".part" file stays for a later
    // resume.
    void cancel();

    // Whether the player's latest read could not be served (the network failed for longer than the
    // stall time-out, or the file changed on the server); cleared by the next served read.
    bool readFailed() const;
    // Whether the player's stream failed because the file changed on the server after it was first
    // read (or, after a cut, nothing could prove it unchanged): that stream can never go on without
    // splicing two files; a stream opened again reads the file as it is now.
    bool fileChangedUnderReader() const;
    // Whether the player has been served every byte up to the end of the audio.
    bool servedToEnd() const;

    // The stream callback's open function, registered for kProtocol.
    static int openStream(void *userData, char *uri, mpv_stream_cb_info *info);

private:
    QString m_url;
    std::shared_ptr<audio_cache_detail::CacheCore> m_core;
    QThread m_thread;
    audio_cache_detail::CacheFetcher *m_fetcher = nullptr;
    quint64 m_id = 0;
};
