// The internal moderation endpoints used by developer-mode tools. Every call carries the debug
// token, asked anew per call; the request log never shows headers, so the token is not logged.
#pragma once

#include "models/correction_records.h"
#include "models/moderation_records.h"
#include "platform/future.h"
#include "services/api/http_types.h"

#include <functional>
#include <memory>

class ApiClient;

class PodcastDebugApi
{
public:
    static inline const QByteArray kDebugTokenHeader = "X-Internal-Debug-Token";

    PodcastDebugApi(std::shared_ptr<ApiClient> client, std::function<QString()> debugTokenSource);

    qk::Future<QList<TakedownItem>> listTakedowns();
    qk::Future<void> createTakedown(TakedownKind kind, const QString &reason, const QString &rssGuid,
                                    const QString &showId, const QString &title);
    qk::Future<void> deleteTakedown(TakedownKind kind, const QString &rssGuid, const QString &showId);
    qk::Future<QList<SubtitleCorrectionGroup>> listCorrectionGroups(SubtitleCorrectionStatus status);
    qk::Future<void> reviewCorrection(const QString &id, bool approve);
    qk::Future<ShowDaiTag> getShowDai(const QString &showId);
    // override: empty (automatic), "yes" or "no".
    qk::Future<ShowDaiTag> setShowDai(const QString &override, const QString &showId);
    qk::Future<ShowLangTag> getShowLang(const QString &showId);
    qk::Future<ShowLangTag> setShowLang(const QString &langFrom, const QString &langTarget,
                                        const QString &showId);
    qk::Future<QString> triggerEpisodeTranslation(const QString &episodeId);

private:
    template<typename T>
    qk::Future<T> call(std::function<HttpRequest()> build, std::function<T(const HttpResponse &)> read);

    std::shared_ptr<ApiClient> m_client;
    std::function<QString()> m_debugTokenSource;
};
