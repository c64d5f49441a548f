// Listing an episode's subtitle corrections and submitting a new one.
#pragma once

#include "models/correction_records.h"
#include "platform/future.h"

#include <memory>

class ApiClient;

struct CorrectionSubmission
{
    QString showId;
    QString rssGuid;
    SubtitleCorrectionScope scope = SubtitleCorrectionScope::sentence;
    qint64 segIdx = 0;
    QString lang;
    qint64 source = 0;
    QString k;
    QString v;
    qint64 startMs = 0;
    QString contextText;

    nlohmann::ordered_json toJson() const;
};

class PodcastCorrectionApi
{
public:
    explicit PodcastCorrectionApi(std::shared_ptr<ApiClient> client);

    qk::Future<QList<SubtitleCorrection>> listCorrections(const QString &showId, const QString &rssGuid);
    // A refusal for too many submissions arrives as code 9122.
    qk::Future<void> submitCorrection(const CorrectionSubmission &submission);

private:
    std::shared_ptr<ApiClient> m_client;
};
