/*
 * Finds an audio content type by two independent routes: signature bytes at the start of the data,
 * or the extension of a file name. The byte route steps over one leading ID3 tag and then tests
 * long signatures before short ones, each group only when enough bytes remain. A file check runs
 * its first 256 KiB through that route, while the name route never opens the file.
 */
#include "platform/audio_content_type.h"

#include <QFile>

#include <cstring>

namespace {

// Has no bound of its own: the caller must first make sure that strlen(tag) bytes are there.
bool startsWith(const uint8_t *bytes, const char *tag)
{
    return std::memcmp(bytes, tag, std::strlen(tag)) == 0;
}

} // namespace

std::optional<QString> sniffContentType(const uint8_t *bytes, size_t length)
{
    size_t offset = 0;
    if (length >= 10 && startsWith(bytes, "ID3")) {
        // ID3 sizes carry seven bits per byte, so the bytes 00 00 02 01 mean 2 * 128 + 1 = 257.
        // The size leaves out the 10-byte header and the 10-byte footer.
        const uint64_t tagSize = (uint64_t(bytes[6] & 0x7F) << 21) | (uint64_t(bytes[7] & 0x7F) << 14) |
                                 (uint64_t(bytes[8] & 0x7F) << 7) | uint64_t(bytes[9] & 0x7F);
        const bool footer = (bytes[5] & 0x10) != 0;
        // Two bytes must follow the tag, enough for a frame sync. A 257-byte tag without footer
        // needs 269 bytes; with fewer, the tag alone decides, and the offset never passes the end.
        if (tagSize + (footer ? 22 : 12) > length)
            return QStringLiteral("audio/mpeg");
        offset = size_t(tagSize) + (footer ? 20 : 10);
    }
    const uint8_t *p = bytes + offset;
    const size_t rest = length - offset;
    if (rest >= 12) {
        if (std::memcmp(p + 4, "ftyp", 4) == 0)
            return QStringLiteral("audio/mp4");
        if (std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0)
            return QStringLiteral("audio/wav");
    }
    if (rest >= 4) {
        if (std::memcmp(p, "fLaC", 4) == 0)
            return QStringLiteral("audio/flac");
        if (std::memcmp(p, "OggS", 4) == 0)
            return QStringLiteral("audio/ogg");
    }
    if (rest >= 2 && p[0] == 0xFF) {
        const uint8_t b = p[1];
        // The mask ignores the version and checksum bits but requires layer 0, so F1 and F9 both
        // match. MPEG audio has a nonzero layer, as in FB, and falls to the next test.
        if ((b & 0xF6) == 0xF0)
            return QStringLiteral("audio/aac");
        if ((b & 0xE0) == 0xE0 && (b & 0x06) != 0)
            return QStringLiteral("audio/mpeg");
    }
    if (offset > 0)
        return QStringLiteral("audio/mpeg");
    return std::nullopt;
}

bool fileBeginsAsAudio(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Enough for an ID3 tag with a picture ahead of the first frame.
    const QByteArray head = file.read(256 * 1024);
    return sniffContentType(reinterpret_cast<const uint8_t *>(head.constData()), size_t(head.size()))
        .has_value();
}

std::optional<QString> contentTypeFromExtension(const QByteArray &utf8Path)
{
    QByteArray lower = utf8Path;
    for (char &ch : lower) {
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch - 'A' + 'a');
    }
    // "song.mp3.part" is judged as "song.mp3"; a name that is only ".part" stays whole.
    if (lower.size() > 5 && lower.endsWith(".part"))
        lower.chop(5);
    const qsizetype dot = lower.lastIndexOf('.');
    const qsizetype separator = std::max(lower.lastIndexOf('/'), lower.lastIndexOf('\\'));
    // A dot before the last separator belongs to a folder: "/a.b/song" has no extension.
    if (dot < 0 || dot < separator)
        return std::nullopt;
    const QByteArray ext = lower.mid(dot + 1);
    if (ext == "mp3")
        return QStringLiteral("audio/mpeg");
    if (ext == "m4a" || ext == "mp4" || ext == "m4b")
        return QStringLiteral("audio/mp4");
    if (ext == "aac")
        return QStringLiteral("audio/aac");
    if (ext == "wav")
        return QStringLiteral("audio/wav");
    if (ext == "flac")
        return QStringLiteral("audio/flac");
    if (ext == "ogg" || ext == "oga" || ext == "opus")
        return QStringLiteral("audio/ogg");
    return std::nullopt;
}
