// Routes of the stand-in for the learning, account and moderation endpoints, one file per area.
// State lives in memory for the life of the process.
#pragma once

#include "standin_server.h"

#include <optional>

namespace standin {
using Json = StandinServer::Json;

MiniResponse ok(const Json &data);
// The same answer around data already serialised as JSON.
MiniResponse okSerialised(const QByteArray &dataJson);
MiniResponse fail(int status, int code, const QString &message);
// The request body as JSON; discarded when it is none.
Json body(const MiniRequest &request);
// A percent-decoded path capture.
QString segment(const QRegularExpressionMatch &match, int index);
std::string toStd(const QString &text);
QString text(const Json &object, const char *key);
// The caller's user key: the user id of its session, or "guest" without a bearer token.
QString userKey(const MiniRequest &request);
qint64 nowMs();
// Whether the caller follows the show.
bool isShowFaved(const MiniRequest &request, const QString &showId);
// The record of a show whose feed the stand-in writes itself, none for other ids.
std::optional<Json> feedShowJson(const StandinServer &server, const MiniRequest &request, const QString &id);
// The generated discover catalogue (standin_routes_discover.cpp): a genre's chart, its picked
// episodes, an author's shows, server search results, a show's record, a collection's show id.
Json generatedChart(const StandinServer &server, const QString &genre, const QString &storefront);
Json generatedPicked(const StandinServer &server, const QString &genre);
Json generatedAuthorShows(const StandinServer &server, const QString &author);
Json generatedSearch(const StandinServer &server, const QString &query);
std::optional<Json> generatedShowJson(const StandinServer &server, const MiniRequest &request,
                                      const QString &id);
std::optional<QString> generatedShowForCollection(qint64 collectionId);
// Spends a captcha proof the stand-in issued for that provider ("qk_slider_captcha" tickets,
// "turnstile" tokens); false for an unknown, spent or expired one.
bool consumeCaptchaToken(const QString &provider, const QString &token);
// Whether the AI source has an entry for the word cached (it was once looked up with "llm").
bool llmHasCached(const QString &word);
void rememberLlmLookup(const QString &word);
// The providers of the user's identities, in its order (standin_routes_auth.cpp).
QStringList identityProviders(const QString &userId);
// Sets this app's status ("deleted", ...) in the user's metadata.
void setAppAccountStatus(const QString &userId, const QString &status);
} // namespace standin

void registerCorrectionRoutes(StandinServer &server);
void registerModerationRoutes(StandinServer &server);
void registerQueueRoutes(StandinServer &server);
// Forgets every synced row and restores the page of 200 rows.
void resetQueueState();
void setQueuePageSize(int rows);
void registerDictRoutes(StandinServer &server);
void registerVocabRoutes(StandinServer &server);
void registerNoteRoutes(StandinServer &server);
// Forgets every user's favourites.
void resetFaves();
void registerExplainRoutes(StandinServer &server);
void registerUserRoutes(StandinServer &server);
void registerFeedRoutes(StandinServer &server);
void registerDiscoverRoutes(StandinServer &server);
void registerAuthRoutes(StandinServer &server);
void registerCaptchaRoutes(StandinServer &server);
void registerFeedbackRoutes(StandinServer &server);
void registerAvatarRoutes(StandinServer &server);

// All of the above.
void registerAccountAndLearningRoutes(StandinServer &server);
