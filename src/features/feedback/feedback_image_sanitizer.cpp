#include "features/feedback/feedback_image_sanitizer.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

bool FeedbackImageSanitizer::isPng(const QByteArray &bytes)
{
    return bytes.size() > 3 && quint8(bytes[0]) == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' &&
           bytes[3] == 'G';
}

std::optional<FeedbackImageSanitizer::Result> FeedbackImageSanitizer::strip(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The orientation goes into the pixels, so the image stands upright without its EXIF data.
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kDecodeAllocationMb);
    const QSize declared = reader.size();
    if (declared.isValid() && qint64(declared.width()) * declared.height() > kMaxPixels)
        return std::nullopt;
    const QImage decoded = reader.read();
    if (decoded.isNull() || qint64(decoded.width()) * decoded.height() > kMaxPixels)
        return std::nullopt;
    // The decoded image still carries the source's text keys (EXIF comments, PNG text chunks), and
    // the writers would write them back: copy the pixels into an image without them.
    QImage clean(decoded.size(), decoded.format());
    if (clean.isNull())
        return std::nullopt;
    clean.setColorTable(decoded.colorTable());
    const qsizetype line = std::min(clean.bytesPerLine(), decoded.bytesPerLine());
    for (int y = 0; y < decoded.height(); ++y)
        memcpy(clean.scanLine(y), decoded.constScanLine(y), size_t(line));
    clean.setColorSpace(decoded.colorSpace());
    clean.setDotsPerMeterX(decoded.dotsPerMeterX());
    clean.setDotsPerMeterY(decoded.dotsPerMeterY());

    const bool png = isPng(bytes);
    QByteArray out;
    QBuffer sink(&out);
    sink.open(QIODevice::WriteOnly);
    QImageWriter writer(&sink, png ? "png" : "jpeg");
    if (!png) {
        writer.setQuality(kJpegQuality);
        // JPEG has no alpha: flatten onto white rather than black.
        if (clean.hasAlphaChannel()) {
            QImage flat(clean.size(), QImage::Format_RGB32);
            flat.fill(Qt::white);
            flat.setColorSpace(clean.colorSpace());
            QPainter painter(&flat);
            painter.drawImage(0, 0, clean);
            painter.end();
            clean = flat;
        }
    }
    if (!writer.write(clean))
        return std::nullopt;
    return Result{out, png ? QStringLiteral("png") : QStringLiteral("jpg")};
}
