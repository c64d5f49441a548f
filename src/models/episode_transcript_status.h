// The server's answer about one episode's transcript: its state, the files it offers (transcript,
// translations by language and source, reference fingerprint) and whether the show inserts ads.
#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

enum class TranscriptStatus
{
    queued,
    processing,
    ready,
    none
};
enum class ShowDaiState
{
    yes,
    no,
    unknown
};

TranscriptStatus parseTranscriptStatus(const nlohmann::json &value);
ShowDaiState parseShowDaiState(const nlohmann::json &value);

struct TranslationSourceUrl
{
    int source = 0;
    QString url;

    // Lower is better: sources 3, 1, 2 first, then every other id in numeric order.
    static int rankOf(int source);

    bool operator==(const TranslationSourceUrl &) const = default;
};

struct EpisodeTranscriptStatus
{
    QString showId;
    QString rssGuid;
    TranscriptStatus status = TranscriptStatus::none;
    std::optional<QString> episodeId;
    std::optional<QString> transcriptUrl;
    // Older form: language to one address, counting as source 1.
    std::optional<QMap<QString, QString>> translationUrls;
    // Language to its sources, best first; never an empty list.
    std::optional<QMap<QString, QList<TranslationSourceUrl>>> translations;
    qint64 transcriptAudioDurationMs = 0;
    std::optional<QString> fingerprintUrl;
    ShowDaiState daiState = ShowDaiState::unknown;

    static EpisodeTranscriptStatus fromJson(const nlohmann::json &object);
    static EpisodeTranscriptStatus none(const QString &showId, const QString &rssGuid);

    // Languages of translations, then those only in translationUrls, in that order.
    QStringList translationLangs() const;
    QList<TranslationSourceUrl> translationSourcesOf(const QString &lang) const;
    QStringList translationCandidates(const QString &lang) const;

    bool operator==(const EpisodeTranscriptStatus &) const = default;
};

// The server's episode id of a status: its own when set, else the path segment after "transcripts"
// in the transcript address; none when neither gives one.
std::optional<QString> resolveEpisodeId(const EpisodeTranscriptStatus &status);
