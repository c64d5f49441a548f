// Records of the catalogue endpoints: show details, chart rows, category episodes, search results,
// shows of an author, the takedown list, and the runtime-configured search source and categories.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

struct Show
{
    QString id;
    QString title;
    QString author;
    QString coverUrl;
    QString summary;
    QString feedUrl;
    std::optional<QString> cefrLevel;
    bool isFaved = false;
    bool transcribable = true;
    qint64 reachability = 0;

    // The flag that marks a feed which a restricted network may not reach.
    static constexpr qint64 kMayBeUnreachable = 2;
    bool mayBeUnreachable() const { return (reachability & kMayBeUnreachable) != 0; }

    static Show fromJson(const nlohmann::json &object);
    bool operator==(const Show &) const = default;
};

struct ChartItem
{
    QString showId;
    QString title;
    QString author;
    QString coverUrl;
    std::optional<QString> cefrLevel;
    std::optional<QString> explicitness;

    bool isExplicit() const { return explicitness == QStringLiteral("explicit"); }
    static ChartItem fromJson(const nlohmann::json &object);
};

struct CategoryEpisodeItem
{
    QString showId;
    QString rssGuid;
    QString title;
    QString audioUrl;
    QString showTitle;
    QString author;
    QString coverUrl;
    std::optional<qint64> durationMs;
    // Microseconds since the epoch, UTC.
    std::optional<qint64> publishedAt;
    std::optional<QString> explicitness;
    std::optional<QString> cefrLevel;

    bool isExplicit() const { return explicitness == QStringLiteral("explicit"); }
    static CategoryEpisodeItem fromJson(const nlohmann::json &object);
};

struct SearchShowItem
{
    QString showId;
    QString title;
    QString author;
    QString coverUrl;
    std::optional<QString> cefrLevel;
    std::optional<QString> explicitness;
    std::optional<qint64> collectionId;
    std::optional<QString> country;

    static SearchShowItem fromJson(const nlohmann::json &object);
    // A result of the public catalogue search; none unless it has a positive integer collectionId
    // and a feed address.
    static std::optional<SearchShowItem> fromApple(const nlohmann::json &result, const QString &country);
};

struct AuthorShowItem
{
    QString showId;
    QString title;
    QString coverUrl;
    std::optional<QString> explicitness;

    bool isExplicit() const { return explicitness == QStringLiteral("explicit"); }
    static AuthorShowItem fromJson(const nlohmann::json &object);
};

struct TakedownList
{
    QString version;
    QSet<QString> showIds;
    QSet<qint64> appleCollectionIds;
    // Show id, one NUL character, RSS guid.
    QSet<QString> episodeKeys;

    static QString episodeKey(const QString &showId, const QString &rssGuid);
    bool isEmpty() const
    {
        return version.isEmpty() && showIds.isEmpty() && appleCollectionIds.isEmpty() && episodeKeys.isEmpty();
    }
    // "version", "show_ids", "apple_collection_ids", "episodes" ({"show_id", "rss_guid"}), each list
    // sorted so that the same list always writes the same text.
    nlohmann::ordered_json toJson() const;
    // Throws std::invalid_argument when show_ids or apple_collection_ids is present but no list.
    static TakedownList fromJson(const nlohmann::json &object);
    bool operator==(const TakedownList &) const = default;
};

enum class PodcastSearchSource
{
    apple,
    server
};

namespace PodcastSearchSources {
PodcastSearchSource fromRuntimeExtras(const nlohmann::json &extras);
// apple without a runtime configuration.
PodcastSearchSource current(const std::optional<nlohmann::json> &runtimeExtras);
} // namespace PodcastSearchSources

struct PodcastCategory
{
    QString genreId;
    // Locale key to name, in the order given.
    QList<std::pair<QString, QString>> names;

    // None when the extras hold no usable category, so the caller uses its built-in list.
    static std::optional<QList<PodcastCategory>> parseRemote(const nlohmann::json &extras);
    // "zh" gives "zh-Hans", "ja" gives "ja", everything else "en".
    static QString localeKey(const QString &languageCode);
    QString localizedName(const QString &languageCode) const;
};
