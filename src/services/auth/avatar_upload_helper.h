// Turning a picked or cropped picture into what the avatar upload sends: 200 × 200, PNG when that
// stays within 200 KB, else the best JPEG that does. Picked files are checked before they are
// decoded, so an oversized file or a header that declares a huge picture never reaches the codec.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

struct PreparedAvatar
{
    QByteArray bytes;
    QString contentType;
    QString fileName;
};

class AvatarUploadHelper
{
public:
    static constexpr int kSide = 200;
    static constexpr int kFallbackSide = 160;
    static constexpr qsizetype kMaxUploadBytes = 204800;
    // What a picked file may be: its size on disk and the pixels its header declares.
    static constexpr qint64 kMaxPickedBytes = 30LL * 1024 * 1024;
    static constexpr qint64 kMaxPickedPixels = 50LL * 1000 * 1000;
    // The image reader's allocation limit while decoding a pick, in megabytes.
    static constexpr int kReaderAllocationLimitMb = 256;

    // None when the bytes cannot be decoded: nothing undecodable is uploaded.
    static std::optional<PreparedAvatar> prepareForUpload(const QByteArray &bytes);
    // url with "t=<now in ms>" added to its query.
    static QString withCacheBust(const QString &url);
    // The bytes of a picked file when it is within the caps and decodes; none otherwise.
    static std::optional<QByteArray> readPickedFile(const QString &path);
    // The same checks on bytes already in memory.
    static bool isAcceptablePick(const QByteArray &bytes);
};
