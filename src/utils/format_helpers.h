// Small pure formatters for sizes, episode lengths and "how long ago" labels.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

// "0 B", "2 KB", "1.5 MB", "1.5 GB" (binary units).
QString formatByteSize(int64_t bytes);

// The translated "@count min" label, or nothing for an unknown or non-positive length.
std::optional<QString> episodeDurationLabel(std::optional<int64_t> durationMs);

// "Just now", "5 min ago", ... or a short date, against qk::Clock's current time and the current
// UI language.
QString formatRelativeTime(const QDateTime &time);

// The same against an explicit current time and language code ("en", "zh", "ja", ...).
QString formatRelativeTimeAt(const QDateTime &time, const QDateTime &now, const QString &languageCode);
