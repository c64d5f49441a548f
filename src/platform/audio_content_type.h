// The audio content type of a file, guessed from its first bytes or its name.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

// "audio/mpeg", "audio/mp4", "audio/aac", "audio/wav", "audio/flac" or "audio/ogg" from the leading
// bytes (an ID3 tag is skipped), or none.
std::optional<QString> sniffContentType(const uint8_t *bytes, size_t length);

// Whether a file's first bytes are those of one of the formats above: a download that is a web page
// (a captive portal's sign-in) or anything else is not.
bool fileBeginsAsAudio(const QString &path);

// The content type for the file name's extension; a trailing ".part" of a partial download is ignored.
std::optional<QString> contentTypeFromExtension(const QByteArray &utf8Path);
