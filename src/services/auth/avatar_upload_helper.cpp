/*
 * Checks picked pictures against size limits and re-encodes them as small avatar uploads. A picked
 * file passes the byte cap, then the pixel count in its header, then a full decode; its original
 * bytes are returned. Preparing an upload decodes again, scales to a square and tries PNG, then
 * JPEG at falling quality, then a smaller JPEG.
 */
#include "services/auth/avatar_upload_helper.h"

#include "platform/clock.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

namespace {
QByteArray encode(const QImage &image, const char *format, int quality)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return out;
}

// The aspect ratio is ignored, so a picture that is not square is stretched rather than cropped.
QImage scaledSquare(const QImage &image, int side)
{
    // Smooth downscaling averages the source area under each target pixel.
    return image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(AvatarUploadHelper::kReaderAllocationLimitMb);
    // size() reads the header without decoding the pixels. A format that reports no size goes on
    // to read(), where the allocation limit still applies.
    const QSize declared = reader.size();
    // Widened before multiplying: 50000 × 50000 is 2,500,000,000, more than a 32-bit int holds.
    if (declared.isValid() &&
        qint64(declared.width()) * qint64(declared.height()) > AvatarUploadHelper::kMaxPickedPixels)
        return {};
    return reader.read();
}
} // namespace

std::optional<PreparedAvatar> AvatarUploadHelper::prepareForUpload(const QByteArray &bytes)
{
    const QImage decoded = decode(bytes);
    if (decoded.isNull())
        return std::nullopt;
    const QImage square = scaledSquare(decoded.convertToFormat(QImage::Format_ARGB32), kSide);
    const QByteArray png = encode(square, "PNG", -1);
    if (png.size() <= kMaxUploadBytes)
        return PreparedAvatar{png, QStringLiteral("image/png"), QStringLiteral("avatar.png")};
    // JPEG has no alpha channel, so the picture is made opaque once before the quality loop.
    const QImage opaque = square.convertToFormat(QImage::Format_RGB32);
    // Highest quality first, so the first result that fits is the best of the four.
    for (int quality : {90, 80, 70, 60}) {
        const QByteArray jpeg = encode(opaque, "JPEG", quality);
        if (jpeg.size() <= kMaxUploadBytes)
            return PreparedAvatar{jpeg, QStringLiteral("image/jpeg"), QStringLiteral("avatar.jpg")};
    }
    // Scaled from the decoded picture, not from the 200-pixel square, so it is resampled once.
    const QImage small = scaledSquare(decoded.convertToFormat(QImage::Format_RGB32), kFallbackSide);
    return PreparedAvatar{encode(small, "JPEG", 65), QStringLiteral("image/jpeg"),
                          QStringLiteral("avatar.jpg")};
}

QString AvatarUploadHelper::withCacheBust(const QString &url)
{
    // "a.png" gets "?t=…", while "a.png?v=1" gets "&t=…".
    return url + (url.contains(u'?') ? u'&' : u'?') + QStringLiteral("t=") +
           QString::number(qk::Clock::instance().nowMs());
}

bool AvatarUploadHelper::isAcceptablePick(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > kMaxPickedBytes)
        return false;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    // Stricter than decode(): a picture whose header gives no size is refused here.
    if (!declared.isValid() || qint64(declared.width()) * qint64(declared.height()) > kMaxPickedPixels)
        return false;
    return !decode(bytes).isNull();
}

std::optional<QByteArray> AvatarUploadHelper::readPickedFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxPickedBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asking for one byte beyond the cap exposes a file that grew after the size check: 31,457,281
    // bytes fail isAcceptablePick, whereas a read cut at the cap would hide the growth.
    QByteArray bytes = file.read(kMaxPickedBytes + 1);
    if (!isAcceptablePick(bytes))
        return std::nullopt;
    return bytes;
}
