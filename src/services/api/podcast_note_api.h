// The user's notes on the server.
#pragma once

#include "models/note_records.h"
#include "platform/future.h"

#include <memory>

// Describes a note to be created and the calls that list, read, create, change and delete notes. A
// caller fills a NoteDraft and passes it to create(), which sends the result of its toJson(); the
// calls return futures.
class ApiClient;

struct NoteDraft
{
    QString annotation;
    QString episodeId;
    QString sentence;
    qint64 startMs = 0;
    // With none, toJson() leaves out target_type; whether targetText is written depends on its own
    // emptiness, not on this value.
    ExplainTarget target = ExplainTarget::none;
    QString targetText;
    QString sessionId;
    QList<ExplainMessage> snapshot;

    nlohmann::ordered_json toJson() const;
};

class PodcastNoteApi
{
public:
    static constexpr int kPageSize = 50;

    explicit PodcastNoteApi(std::shared_ptr<ApiClient> client);

    qk::Future<NotePage> list(const QString &cursor = {});
    qk::Future<QList<PodcastNote>> listByEpisode(const QString &episodeId);
    qk::Future<NoteSaveResult> create(const NoteDraft &draft);
    qk::Future<PodcastNote> get(const QString &id);
    // An empty annotation clears it.
    qk::Future<void> updateAnnotation(const QString &id, const QString &annotation);
    qk::Future<void> deleteNote(const QString &id);

private:
    std::shared_ptr<ApiClient> m_client;
};
