// Re-encodes a picked screenshot or photo so that nothing but its pixels (and colour profile)
// leaves the device: no camera or location data, no text chunks or comments. A pure function of
// plain values, run in a background worker.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class FeedbackImageSanitizer
{
public:
    // One attachment's limit, tested on the picked file and again on the result.
    static constexpr qint64 kMaxBytes = 10'485'760;
    // A small file can declare an enormous picture: larger ones are refused before decoding.
    static constexpr qint64 kMaxPixels = 40'000'000;
    static constexpr int kDecodeAllocationMb = 256;
    static constexpr int kJpegQuality = 90;

    struct Result
    {
        QByteArray bytes;
        QString extension; // "png" or "jpg"
    };
    // None when the bytes are no image this build can decode, or one above the pixel cap.
    static std::optional<Result> strip(const QByteArray &bytes);
    static bool isPng(const QByteArray &bytes);
};
