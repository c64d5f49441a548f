// ISO-8601 date and time with microseconds, which QDateTime cannot hold. Times are microseconds
// since the Unix epoch in UTC.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace iso8601 {

// Reads a date alone, or date and time joined by "T" or a blank, with optional fractions of a
// second (kept to the microsecond) and an optional "Z" or numeric offset; without either the time
// is local. None for anything unreadable or out of range.
std::optional<qint64> parseToUtcMicros(QStringView text);

// "YYYY-MM-DDTHH:MM:SS.mmm[uuu]Z": six digits with a sign for years outside 0..9999, and the
// microsecond digits only when they are not 0.
QString formatUtcMicros(qint64 microsSinceEpoch);
// The same text appended to out.
void appendUtcMicros(QByteArray &out, qint64 microsSinceEpoch);

} // namespace iso8601
