// One episode as read from a show's RSS feed, and the JSON form in which the feed cache keeps it.
#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>

class RssEpisode
{
public:
    RssEpisode() = default;
    RssEpisode(QString guid, bool guidIsFallback, QString title, std::optional<QDateTime> publishedAt,
               std::optional<int64_t> durationMs, QString audioUrl, QString description,
               std::optional<QString> imageUrl, bool explicitFlag);

    // The item's guid; the audio address when the item had none (then guidIsFallback is set).
    QString guid;
    bool guidIsFallback = false;
    QString title;
    // Always held in UTC, to the millisecond (all QDateTime holds).
    std::optional<QDateTime> publishedAt;
    // The microseconds past publishedAt's millisecond (0..999), so that feed times keep microseconds.
    int publishedAtMicros = 0;
    std::optional<int64_t> durationMs;
    QString audioUrl;
    // The show notes as the feed gives them (may hold markup).
    QString description;
    std::optional<QString> imageUrl;
    bool isExplicit = false;

    // publishedAt with its microseconds, as microseconds since the epoch; setting it keeps both in step.
    std::optional<qint64> publishedAtUtcMicros() const;
    void setPublishedAtUtcMicros(std::optional<qint64> micros);

    friend bool operator==(const RssEpisode &a, const RssEpisode &b);
    friend bool operator!=(const RssEpisode &a, const RssEpisode &b) { return !(a == b); }

    // Keys in a fixed order; optional keys only when set, flags only when true.
    nlohmann::ordered_json toCacheJson() const;
    // The same record as compact JSON text appended to out, written directly (no JSON tree).
    void appendCacheJson(QByteArray &out) const;
    // Never fails: anything unreadable becomes the field's empty value.
    static RssEpisode fromCacheJson(const nlohmann::json &object);
    static RssEpisode fromCacheJson(const nlohmann::ordered_json &object);

    // ISO-8601 date or date-time (date alone, or joined by "T" or a blank; optional fractions and
    // "Z" or numeric offset; none means local time), converted to UTC. Out-of-range fields roll over.
    static std::optional<QDateTime> parseIsoDateTime(const QString &text);
    // The same, to the microsecond: microseconds since the epoch.
    static std::optional<qint64> parseIsoUtcMicros(const QString &text);
    // The UTC form written to the cache: "2024-03-05T10:00:00.000Z".
    static QString formatIsoUtc(const QDateTime &time);
    // The same with microseconds: "2024-03-05T10:00:00.123456Z" (the last three digits only when
    // they are not 0).
    static QString formatIsoUtcMicros(qint64 microsSinceEpoch);
};

size_t qHash(const RssEpisode &episode, size_t seed = 0) noexcept;

template<>
struct std::hash<RssEpisode>
{
    size_t operator()(const RssEpisode &e) const noexcept { return qHash(e); }
};
