// Covers and episode images from the network: one request per address however many views ask,
// a memory cache of decoded images and a disk cache of the fetched bytes, both bounded. Only http
// and https addresses are fetched; bytes are decoded off the UI thread, at a requested size, under
// an allocation limit, so a hostile image cannot exhaust memory.
#pragma once

#include "platform/future.h"

#include <QCache>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <optional>

class QNetworkAccessManager;

class NetworkImageCache : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        // Decoded images kept in memory.
        qint64 memoryBytes = 96ll * 1024 * 1024;
        // Fetched bytes kept on disk; the oldest files go first when it is exceeded.
        qint64 diskBytes = 256ll * 1024 * 1024;
        // One image's bytes; a larger reply is dropped.
        qint64 maxImageBytes = 12ll * 1024 * 1024;
        // QImageReader's allocation limit, in megabytes.
        int decodeAllocationMb = 128;
        int timeoutMs = 20000;
    };

    explicit NetworkImageCache(QString folder, Limits limits, QObject *parent = nullptr);
    ~NetworkImageCache() override;

    // The process-wide cache in the user's cache folder (or the one a test installed).
    static NetworkImageCache &instance();
    // Makes cache the process-wide one (null restores the default); the caller keeps ownership.
    static void install(NetworkImageCache *cache);

    // The image at url, decoded to cover decodeSize (in device pixels, aspect kept) or at its own size
    // when none. Fails for an address that is not http/https, a failed fetch and undecodable bytes.
    qk::Future<QImage> load(const QString &url, std::optional<QSize> decodeSize = std::nullopt);
    // The decoded image when it is in memory now.
    std::optional<QImage> cached(const QString &url, std::optional<QSize> decodeSize = std::nullopt) const;

    void clear();
    QString folder() const { return m_folder.path(); }
    const Limits &limits() const { return m_limits; }
    // Network requests started so far (tests count them).
    int requestCount() const { return m_requests; }

    static bool isFetchable(const QString &url);
    // The size an image of the given size is decoded at to cover target (aspect kept, rounded).
    static QSize coverDecodeSize(const QSize &source, const QSize &target);
    // Decodes bytes to cover target (or at their own size) under the allocation limit; a null image
    // when they are not an image. Safe on any thread.
    static QImage decode(const QByteArray &bytes, std::optional<QSize> target, int allocationMb);

private:
    qk::Future<QByteArray> bytesFor(const QString &url);
    qk::Future<QByteArray> fetch(const QString &url);
    QString diskPath(const QString &url) const;
    void trimDisk();
    static QString memoryKey(const QString &url, std::optional<QSize> size);

    QDir m_folder;
    Limits m_limits;
    QNetworkAccessManager *m_network = nullptr;
    QCache<QString, QImage> m_memory;
    QHash<QString, qk::Future<QByteArray>> m_inflight;
    QHash<QString, qk::Future<QImage>> m_decoding;
    int m_requests = 0;
    int m_writesSinceTrim = 0;
};

// Empties the process-wide image cache, in memory and on disk.
void clearImageCache();
