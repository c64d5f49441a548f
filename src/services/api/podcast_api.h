// The server's catalogue endpoints: takedowns, probe targets, transcript states, charts and
// category episodes, the drift report, shows, author shows, show resolution and show search.
#pragma once

#include "models/episode_transcript_status.h"
#include "models/podcast_records.h"
#include "models/transcript_ref.h"
#include "platform/future.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class ApiClient;

struct SubtitleDriftReport
{
    QString episodeId;
    qint64 playerDurationMs = 0;
    qint64 transcriptDurationMs = 0;
    qint64 deltaMs = 0;
    bool applied = false;
    QString method;
    double coverage = 0;
    std::optional<bool> dai;
};

class PodcastApi
{
public:
    static constexpr int kTranscriptBatchSize = 200;

    explicit PodcastApi(std::shared_ptr<ApiClient> client);

    // None when the server says the given version is current.
    qk::Future<std::optional<TakedownList>> getTakedowns(const QString &version = {});
    // No guard: failures arrive as the HTTP client's or the envelope's.
    qk::Future<QStringList> listNetProbeTargets();
    // One status per ref, in input order; posted in chunks of 200, one after another.
    qk::Future<QList<EpisodeTranscriptStatus>> getTranscriptStatuses(const QList<TranscriptRef> &refs);
    qk::Future<QList<CategoryEpisodeItem>> listCategoryEpisodes(const QString &category,
                                                                const std::optional<QString> &nativeLang = {},
                                                                const QString &storefront = {});
    qk::Future<QList<ChartItem>> listChart(const QString &category,
                                           const std::optional<QString> &nativeLang = {},
                                           const QString &storefront = {});
    qk::Future<void> reportSubtitleDrift(const SubtitleDriftReport &report);
    qk::Future<Show> getShow(const QString &showId);
    qk::Future<QList<AuthorShowItem>> listShowsByAuthor(const QString &author);
    qk::Future<QString> resolveShow(qint64 collectionId, const QString &storefront);
    qk::Future<QList<SearchShowItem>> searchShows(const QString &query);

private:
    QCoro::Task<QList<EpisodeTranscriptStatus>> transcriptStatuses(QList<TranscriptRef> refs);

    std::shared_ptr<ApiClient> m_client;
};
