// The user's saved words on the server: lists, adding, due words, detail, reviews, deletion and
// the study calendar.
#pragma once

#include "models/vocab_records.h"
#include "platform/future.h"
#include "services/api/http_types.h"

#include <functional>
#include <memory>

class ApiClient;

struct VocabAddition
{
    QString word;
    QString lang;
    std::optional<QString> episodeId;
    std::optional<qint64> timestampMs;
    std::optional<QString> contextSentence;
};

class PodcastVocabApi
{
public:
    static constexpr int kActivityDays = 371;

    // enhancedSource says, per request, whether the enhanced lookup is on.
    PodcastVocabApi(std::shared_ptr<ApiClient> client, std::function<bool()> enhancedSource);

    // New words first, then learning, then mastered.
    qk::Future<QList<PodcastVocabItem>> listVocab(const std::optional<QString> &lang = std::nullopt);
    qk::Future<PodcastVocabItem> addVocab(const VocabAddition &addition);
    qk::Future<QList<PodcastVocabItem>> dueVocab(const std::optional<QString> &lang = std::nullopt);
    qk::Future<PodcastVocabItem> getVocab(const QString &id,
                                          const std::optional<QString> &lang = std::nullopt);
    // tzOffsetMinutes: local offset from UTC, negative west of UTC.
    qk::Future<VocabActivity> activity(int tzOffsetMinutes);
    qk::Future<PodcastVocabItem> reviewVocab(const QString &id, ReviewRating rating);
    qk::Future<void> deleteVocab(const QString &id);

    QList<QPair<QString, QString>> langQuery(const std::optional<QString> &lang) const;

private:
    bool enhanced() const { return m_enhancedSource && m_enhancedSource(); }

    std::shared_ptr<ApiClient> m_client;
    std::function<bool()> m_enhancedSource;
};
