/*
 * Serves decoded network images from three layers: decoded images in memory, fetched bytes on
 * disk, then the network. load() looks in memory, joins a decode already running for the same
 * address and size, or asks bytesFor() for the bytes and decodes them in a worker. bytesFor()
 * tries the disk file first and calls fetch() on a miss, sharing one read or download per address.
 * Continuations hold the cache through a QPointer and test it before touching members, because the
 * cache may be destroyed while work is running.
 */
#include "services/image/network_image_cache.h"

#include "platform/worker.h"
#include "services/logger/app_logger.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Not owned. Null means that instance() uses the default cache.
NetworkImageCache *g_installed = nullptr;

struct ImageLoadError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

std::exception_ptr failure(const QString &why)
{
    return std::make_exception_ptr(ImageLoadError(why.toStdString()));
}

QString defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/image_cache");
}

} // namespace

NetworkImageCache::NetworkImageCache(QString folder, Limits limits, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_limits(limits)
    , m_network(new QNetworkAccessManager(this))
{
    // Costs are kilobytes so that the bound fits QCache's int.
    m_memory.setMaxCost(int(std::max<qint64>(1, m_limits.memoryBytes / 1024)));
    // Redirects from http to https are followed, while those from https down to http are refused.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // The timeout measures inactivity, so a slow download that keeps receiving bytes is not cut
    // off.
    m_network->setTransferTimeout(m_limits.timeoutMs);
}

NetworkImageCache::~NetworkImageCache()
{
    // Without this, instance() would return a destroyed cache after an installed one goes away.
    if (g_installed == this)
        g_installed = nullptr;
}

NetworkImageCache &NetworkImageCache::instance()
{
    if (g_installed)
        return *g_installed;
    // Built on the first call that finds nothing installed, so installing a cache beforehand keeps
    // the default from being created.
    static NetworkImageCache *shared = new NetworkImageCache(defaultFolder(), Limits{}, qApp);
    return *shared;
}

void NetworkImageCache::install(NetworkImageCache *cache)
{
    g_installed = cache;
}

bool NetworkImageCache::isFetchable(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QSize NetworkImageCache::coverDecodeSize(const QSize &source, const QSize &target)
{
    // An unknown source size counts as empty, so the target comes back unchanged.
    if (source.isEmpty() || target.isEmpty())
        return target;
    // The larger ratio makes both sides reach the target; the other side may overshoot. A 400x600
    // source for 100x100 has ratios 0.25 and 0.167, so 0.25 wins and gives 100x150.
    const double scale =
        std::max(double(target.width()) / source.width(), double(target.height()) / source.height());
    return {std::max(1, int(std::lround(source.width() * scale))),
            std::max(1, int(std::lround(source.height() * scale)))};
}

QImage NetworkImageCache::decode(const QByteArray &bytes, std::optional<QSize> target, int allocationMb)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Orientation metadata is applied during read(), while size() reports the dimensions before
    // rotation, so the decoded image can have its sides swapped.
    reader.setAutoTransform(true);
    // An image needing more memory than this makes read() return a null image. At four bytes a
    // pixel, 128 MB holds about 33 million pixels.
    reader.setAllocationLimit(allocationMb);
    const QSize source = reader.size();
    // Palette and one-bit images are scaled by the reader in their own format, which dithers them
    // into black-and-white noise: those are decoded whole, converted and then scaled below.
    const QImage::Format stored = reader.imageFormat();
    const bool indexed = stored == QImage::Format_Indexed8 || stored == QImage::Format_Mono ||
                         stored == QImage::Format_MonoLSB;
    // Never decode larger than the source: scaling up only costs memory.
    if (!indexed && target && !target->isEmpty() && source.isValid() && source.width() > target->width() &&
        source.height() > target->height())
        reader.setScaledSize(coverDecodeSize(source, *target));
    QImage image = reader.read();
    // Palette and one-bit images are converted once here, so painting never converts them.
    if (!image.isNull() && image.format() != QImage::Format_ARGB32_Premultiplied &&
        image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
    // Finishes what the reader did not scale: palette images, images smaller than the target and
    // rotated ones. A 4000x3000 photo turned by 90 degrees for a 300x400 target is read at
    // 533x400, becomes 400x533 and ends here as 300x400. An image already at its cover size is
    // left alone.
    if (!image.isNull() && target && !target->isEmpty() &&
        image.size() != coverDecodeSize(image.size(), *target))
        image = image.scaled(coverDecodeSize(image.size(), *target), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    return image;
}

// The size is part of the key, so one address decoded at two sizes gives two entries, such as
// "200x300 " and "full " followed by the address.
QString NetworkImageCache::memoryKey(const QString &url, std::optional<QSize> size)
{
    return size ? QStringLiteral("%1x%2 ").arg(size->width()).arg(size->height()) + url
                : QStringLiteral("full ") + url;
}

QString NetworkImageCache::diskPath(const QString &url) const
{
    // Hashing turns an address of any length and characters into a 40-character file name. The
    // size is left out, because the stored bytes serve every decode size.
    return m_folder.filePath(
        QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex()));
}

std::optional<QImage> NetworkImageCache::cached(const QString &url, std::optional<QSize> decodeSize) const
{
    // The lookup also marks the entry as recently used. The image is returned by value, so it
    // stays valid after the entry is evicted.
    if (const QImage *image = m_memory.object(memoryKey(url, decodeSize)))
        return *image;
    return std::nullopt;
}

qk::Future<QImage> NetworkImageCache::load(const QString &url, std::optional<QSize> decodeSize)
{
    if (!isFetchable(url))
        return qk::Future<QImage>::failed(failure(QStringLiteral("Not a web address")));
    const QString key = memoryKey(url, decodeSize);
    if (const QImage *image = m_memory.object(key))
        return qk::Future<QImage>::ready(*image);
    // A second request for the same key shares the running decode.
    if (auto it = m_decoding.constFind(key); it != m_decoding.cend())
        return *it;

    qk::Promise<QImage> promise;
    // Registered before the work starts, so that later calls find it; finish removes it again.
    m_decoding.insert(key, promise.future());
    QPointer<NetworkImageCache> self(this);
    const qk::Future<QByteArray> bytes = bytesFor(url);
    // Copied out because the continuation may run after the cache is gone.
    const int allocationMb = m_limits.decodeAllocationMb;
    bytes.onFinished([self, bytes, key, decodeSize, allocationMb, promise] {
        // Each outcome goes through here. The entry is removed on failure too, so a later load can
        // try again, and the maps are updated before the promise settles. The cost is in
        // kilobytes, at least 1: a 200x300 image of 240000 bytes costs 234. The promise is settled
        // even when the cache no longer exists.
        auto finish = [self, key, promise](const QImage &image, std::exception_ptr error) {
            if (self) {
                self->m_decoding.remove(key);
                if (!error)
                    self->m_memory.insert(key, new QImage(image),
                                          int(std::max<qint64>(1, image.sizeInBytes() / 1024)));
            }
            if (error)
                promise.setException(error);
            else
                promise.setValue(image);
        };
        if (bytes.hasError())
            return finish({}, bytes.error());
        const QByteArray data = bytes.result();
        const auto decoded = qk::runInWorker(
            [data, decodeSize, allocationMb] { return decode(data, decodeSize, allocationMb); });
        decoded.onFinished([decoded, finish] {
            // An exception in the worker and undecodable bytes are reported as the same failure.
            const QImage image = decoded.hasError() ? QImage() : decoded.result();
            if (image.isNull())
                finish({}, failure(QStringLiteral("Not an image")));
            else
                finish(image, nullptr);
        });
    });
    return promise.future();
}

// Keyed by address alone: loads of one cover at two sizes have two entries in m_decoding but share
// one here.
qk::Future<QByteArray> NetworkImageCache::bytesFor(const QString &url)
{
    if (auto it = m_inflight.constFind(url); it != m_inflight.cend())
        return *it;
    qk::Promise<QByteArray> promise;
    m_inflight.insert(url, promise.future());
    QPointer<NetworkImageCache> self(this);
    const QString path = diskPath(url);
    const qint64 cap = m_limits.maxImageBytes;
    const auto fromDisk = qk::runInWorker([path, cap]() -> std::optional<QByteArray> {
        QFile file(path);
        // A missing, empty, oversized or unreadable file counts as a miss and leads to the
        // network.
        if (file.size() <= 0 || file.size() > cap || !file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    });
    fromDisk.onFinished([self, fromDisk, url, promise] {
        // Disk and network results both end here, so the in-flight entry is removed on either path
        // before waiting callers are answered.
        auto settle = [self, url, promise](const qk::Future<QByteArray> &f) {
            f.onFinished([self, url, promise, f] {
                if (self)
                    self->m_inflight.remove(url);
                if (f.hasError())
                    promise.setException(f.error());
                else
                    promise.setValue(f.result());
            });
        };
        if (!fromDisk.hasError() && fromDisk.result())
            return settle(qk::Future<QByteArray>::ready(*fromDisk.result()));
        // Fetching needs the cache's network manager, so callers still waiting get an error
        // instead.
        if (!self)
            return promise.setException(failure(QStringLiteral("Cache closed")));
        settle(self->fetch(url));
    });
    return promise.future();
}

qk::Future<QByteArray> NetworkImageCache::fetch(const QString &url)
{
    ++m_requests;
    qk::Promise<QByteArray> promise;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply *reply = m_network->get(request);
    const qint64 cap = m_limits.maxImageBytes;
    // Shared by both handlers: abort() also ends in finished, and this flag tells an oversized
    // reply from other network errors.
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, cap, tooLarge](qint64 received, qint64 total) {
                // The total is -1 when the server announces no length, so the received count is
                // checked as well. An announced size over the cap stops the download early.
                if (received > cap || total > cap) {
                    *tooLarge = true;
                    reply->abort();
                }
            });
    QPointer<NetworkImageCache> self(this);
    const QString path = diskPath(url);
    connect(reply, &QNetworkReply::finished, this, [self, reply, promise, url, path, tooLarge] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A reply without an HTTP status reads as 0 and fails the range test.
        if (*tooLarge || reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
            const QString why = *tooLarge ? QStringLiteral("Image too large") : reply->errorString();
            AppLogger::instance().w(QStringLiteral("[Image] Load failed url=%1: %2").arg(url, why));
            return promise.setException(failure(why));
        }
        const QByteArray body = reply->readAll();
        // Callers get the bytes before the disk write, so an image does not wait for its file.
        promise.setValue(body);
        if (!self)
            return;
        const QString folder = self->m_folder.path();
        (void)qk::runInWorker([folder, path, body] {
            // Only what reads as an image is kept.
            QBuffer buffer;
            buffer.setData(body);
            buffer.open(QIODevice::ReadOnly);
            // Bytes that are no image, such as an error page sent with status 200, are not stored,
            // so the next load asks the server again.
            if (!QImageReader(&buffer).canRead())
                return;
            QDir().mkpath(folder);
            // The data goes to a temporary file that replaces the target on commit, so a reader
            // does not see a half-written image.
            QSaveFile file(path);
            if (file.open(QIODevice::WriteOnly) && file.write(body) == body.size())
                file.commit();
        });
        // Counts successful fetches, stored or not. Trimming on every 32nd saves listing the
        // folder each time, so the folder can exceed its bound in between.
        if (++self->m_writesSinceTrim >= 32) {
            self->m_writesSinceTrim = 0;
            self->trimDisk();
        }
    });
    return promise.future();
}

void NetworkImageCache::trimDisk()
{
    const QString folder = m_folder.path();
    const qint64 bound = m_limits.diskBytes;
    (void)qk::runInWorker([folder, bound] {
        // Reversed time order puts the oldest modification first. Reading a file does not renew
        // its place.
        QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Time | QDir::Reversed);
        qint64 total = 0;
        for (const QFileInfo &f : files)
            total += f.size();
        // With a bound of 256 MB and files of 100, 90 and 80 MB from oldest to newest, the total
        // of 270 drops to 170 after the first removal and the loop stops.
        for (const QFileInfo &f : files) {
            if (total <= bound)
                break;
            total -= f.size();
            QFile::remove(f.filePath());
        }
    });
}

// Running loads are not cancelled and may add their results afterwards. The files are deleted on
// the calling thread.
void NetworkImageCache::clear()
{
    m_memory.clear();
    const QStringList names = m_folder.entryList(QDir::Files);
    for (const QString &name : names)
        m_folder.remove(name);
}

void clearImageCache()
{
    NetworkImageCache::instance().clear();
}
