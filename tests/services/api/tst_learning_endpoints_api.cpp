// Every endpoint of the corrections, moderation, queue, proxy, transcription, bootstrap,
// dictionary, vocabulary, notes, favourites and account clients against the stand-in server: its
// real reply, a refused envelope, a malformed reply and a cut connection.
#include "services/api/api_client.h"
#include "services/api/app_version_api.h"
#include "services/api/podcast_correction_api.h"
#include "services/api/podcast_debug_api.h"
#include "services/api/podcast_dict_api.h"
#include "services/api/podcast_fave_api.h"
#include "services/api/podcast_note_api.h"
#include "services/api/podcast_proxy_api.h"
#include "services/api/podcast_queue_api.h"
#include "services/api/podcast_transcription_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/api/user_api.h"
#include "support/standin_server.h"
#include "support/standin_token_provider.h"

#include <QTest>
#include <qcoro/qcorotask.h>

#include <map>

using nlohmann::json;

namespace {
// Decodes the literal as UTF-8 and returns a QString, so table text, ids and expected values all
// have the one type that QCOMPARE and the client calls take.
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

template<typename T>
QCoro::Task<T> await(qk::Future<T> f)
{
    co_return co_await f;
}

// One entry of the endpoint table: the request a fault should hit, and a coroutine that makes the
// call and boils its reply down to a short text.
struct Endpoint
{
    // Matched together with faultPath, because entries share paths: a fault on GET corrections
    // must leave alone the POST to the same path that prepares the data.
    QByteArray method;
    // Exact, or a prefix ending in "*".
    std::string faultPath;
    // Each invocation starts a new coroutine. The stored lambdas reach `this` through their
    // closure object, even after a suspension, so the Endpoint must stay in the map until the
    // returned task has finished.
    std::function<QCoro::Task<QString>()> call;
};
} // namespace

// Table-driven test of the API clients. initTestCase() starts the server, builds the clients and
// fills m_endpoints; init() puts the server back to a known state before each row;
// everyEndpoint_data() crosses each endpoint with six scenarios; everyEndpoint() plants the
// matching fault, runs the call through outcome() and compares one string. A second test checks
// how ids are placed in request paths.
class TstLearningEndpointsApi : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    // Shared by every API object except the queue's. It has no token provider, and the expected
    // 403 for user.softDelete depends on that.
    std::shared_ptr<ApiClient> m_client;
    // Queue sync answers signed-in users only: its client carries a session.
    std::shared_ptr<ApiClient> m_signedInClient;
    std::unique_ptr<PodcastCorrectionApi> m_corrections;
    std::unique_ptr<PodcastDebugApi> m_debug;
    std::unique_ptr<PodcastQueueApi> m_queue;
    std::unique_ptr<PodcastProxyApi> m_proxy;
    std::unique_ptr<PodcastTranscriptionApi> m_transcription;
    std::unique_ptr<AppVersionApi> m_version;
    std::unique_ptr<PodcastDictApi> m_dict;
    std::unique_ptr<PodcastVocabApi> m_vocab;
    std::unique_ptr<PodcastNoteApi> m_notes;
    std::unique_ptr<PodcastFaveApi> m_faves;
    std::unique_ptr<UserApi> m_user;
    // Keyed by the same names that open the rows in everyEndpoint_data(). It is filled once and
    // only read afterwards, so references into it stay valid during a call.
    std::map<QString, Endpoint> m_endpoints;

    // Builds a correction in which only the guid varies. Callers pass different guids, so
    // corrections.list can ask for its own guid and expect exactly one result.
    CorrectionSubmission submission(const QString &guid) const
    {
        CorrectionSubmission s;
        s.showId = S("show-slow-english");
        s.rssGuid = guid;
        s.scope = SubtitleCorrectionScope::episode;
        s.segIdx = 2;
        s.lang = S("origin");
        s.k = S("fix");
        s.v = S("mend");
        s.startMs = 1200;
        s.contextText = S("a fix here");
        return s;
    }

    // Saves a fixed word and returns the id the server gave it, for entries that need an existing
    // word to read, review or delete.
    QCoro::Task<QString> addWord()
    {
        // A named value: GCC 12 mishandles braced temporaries inside a co_await expression.
        const VocabAddition addition{S("lighthouse"), S("zh-Hans"), S("ep-1"), 1500, S("The lighthouse.")};
        const PodcastVocabItem item = co_await m_vocab->addVocab(addition);
        co_return item.id;
    }

    // Saves a fixed note and returns its id. The id is empty when the reply's note is not an
    // object, which is what notes.create reports as "no id".
    QCoro::Task<QString> addNote()
    {
        NoteDraft d;
        d.episodeId = S("ep-ses-001");
        d.sentence = S("The lighthouse stood tall.");
        // The map is complete before any test runs, so this offset is the same on each call: 37
        // entries give 4037.
        d.startMs = 4000 + qint64(m_endpoints.size());
        d.target = ExplainTarget::word;
        d.targetText = S("lighthouse");
        const NoteSaveResult saved = co_await m_notes->create(d);
        co_return saved.note.id;
    }

    // The lambdas read the API members only when they are called, so those need to exist by then,
    // not here. Each summary shows the fields whose parsing the malformed rows put to the test;
    // changing a summary means changing the expected texts in everyEndpoint_data() as well.
    void defineEndpoints()
    {
        auto &e = m_endpoints;
        // Submits first so that there is something to list; the fault is on GET and leaves that
        // POST alone. Of the four malformed items only "b" survives, without a value or a mine
        // mark, which gives "1 b>". The items with scope "line", with a text seg_idx and the bare
        // 7 are dropped.
        e[S("corrections.list")] = {
            "GET", "/api/v1/podcast/corrections", [this]() -> QCoro::Task<QString> {
                co_await m_corrections->submitCorrection(submission(S("matrix-guid")));
                const auto list =
                    co_await m_corrections->listCorrections(S("show-slow-english"), S("matrix-guid"));
                co_return QString::number(list.size()) + u' ' +
                    (list.isEmpty()
                         ? QString()
                         : list[0].k + u'>' + list[0].v + (list[0].minePending ? S(" mine") : S("")));
            }};
        // The call yields no value to summarise, so "ok" means only that nothing was thrown. A
        // malformed data member gives "ok" too, because an accepted envelope is enough here.
        e[S("corrections.submit")] = {"POST", "/api/v1/podcast/corrections",
                                      [this]() -> QCoro::Task<QString> {
                                          co_await m_corrections->submitCorrection(submission(S("ses-001")));
                                          co_return S("ok");
                                      }};
        // In the malformed reply the bare 1 and the "podcast" kind are dropped, while the episode
        // entry stays with its numeric show_id read as text. The result is "1 5", with no date.
        e[S("debug.listTakedowns")] = {
            "GET", "/api/v1/internal/podcast/takedowns", [this]() -> QCoro::Task<QString> {
                const auto list = co_await m_debug->listTakedowns();
                co_return QString::number(list.size()) +
                    (list.isEmpty() ? S("")
                                    : u' ' + list[0].showId + (list[0].createdAt ? S(" dated") : S("")));
            }};
        e[S("debug.createTakedown")] = {
            "POST", "/api/v1/internal/podcast/takedowns", [this]() -> QCoro::Task<QString> {
                co_await m_debug->createTakedown(TakedownKind::episode, S("spam"), S("dns-002"),
                                                 S("show-daily-news"), S("Science Corner"));
                co_return S("ok");
            }};
        e[S("debug.deleteTakedown")] = {
            "DELETE", "/api/v1/internal/podcast/takedowns", [this]() -> QCoro::Task<QString> {
                co_await m_debug->deleteTakedown(TakedownKind::episode, S("dns-002"), S("show-daily-news"));
                co_return S("ok");
            }};
        // Reads the last group and dereferences its episode and duration, so the reply must hold
        // at least one group with both. The malformed reply therefore still carries an episode;
        // its title is absent, hence the two spaces in "x  0".
        e[S("debug.listCorrectionGroups")] = {
            "GET", "/api/v1/internal/podcast/corrections", [this]() -> QCoro::Task<QString> {
                co_await m_corrections->submitCorrection(submission(S("ses-002")));
                const auto groups = co_await m_debug->listCorrectionGroups(SubtitleCorrectionStatus::pending);
                const auto &last = groups.last();
                co_return last.k + u' ' + last.episode->title + u' ' +
                    QString::number(*last.episode->durationMs);
            }};
        // The trailing "*" confines the fault to the review request, since the submission posts to
        // another path. Under the malformed fault the canned reply stands in for the review, so
        // the correction never changes state and the last rejected one has another id: "not
        // rejected". That comparison needs the rejected list to be non-empty.
        e[S("debug.reviewCorrection")] = {
            "POST", "/api/v1/internal/podcast/corrections/*", [this]() -> QCoro::Task<QString> {
                co_await m_corrections->submitCorrection(submission(S("review-guid")));
                const auto groups = co_await m_debug->listCorrectionGroups(SubtitleCorrectionStatus::pending);
                co_await m_debug->reviewCorrection(groups.last().id, false);
                const auto rejected =
                    co_await m_debug->listCorrectionGroups(SubtitleCorrectionStatus::rejected);
                co_return rejected.last().id == groups.last().id ? S("rejected") : S("not rejected");
            }};
        // The malformed reply shows how counts are read: the text "5" becomes 0, 2.7 is cut to 2,
        // and an absent automatic state prints "?".
        e[S("debug.getShowDai")] = {
            "GET", "/api/v1/internal/podcast/shows/show-late-night/dai", [this]() -> QCoro::Task<QString> {
                const ShowDaiTag t = co_await m_debug->getShowDai(S("show-late-night"));
                co_return t.title + u' ' + QString::number(t.yesUsers) + u'/' + QString::number(t.noUsers) +
                    (t.autoState == ShowDaiState::yes ? S(" yes") : S(" ?"));
            }};
        e[S("debug.setShowDai")] = {
            "PUT", "/api/v1/internal/podcast/shows/show-daily-news/dai", [this]() -> QCoro::Task<QString> {
                const ShowDaiTag t = co_await m_debug->setShowDai(S("no"), S("show-daily-news"));
                co_return S("override=") + t.override;
            }};
        // A numeric language is turned into text, so the malformed reply gives "7||" and not an
        // error; the two absent fields stay empty.
        e[S("debug.getShowLang")] = {
            "GET", "/api/v1/internal/podcast/shows/show-late-night/lang", [this]() -> QCoro::Task<QString> {
                const ShowLangTag t = co_await m_debug->getShowLang(S("show-late-night"));
                co_return t.language + u'|' + t.langTarget + u'|' + t.langFrom;
            }};
        // The summary order is language, target, source. Setting "en" and "zh" yields "en|zh|en",
        // and data that is a plain string leaves all three empty without throwing.
        e[S("debug.setShowLang")] = {
            "PUT", "/api/v1/internal/podcast/shows/show-daily-news/lang", [this]() -> QCoro::Task<QString> {
                const ShowLangTag t = co_await m_debug->setShowLang(S("en"), S("zh"), S("show-daily-news"));
                co_return t.language + u'|' + t.langTarget + u'|' + t.langFrom;
            }};
        e[S("debug.translate")] = {"POST", "/api/v1/internal/podcast/episodes/ep-ses-001/translate",
                                   [this]() -> QCoro::Task<QString> {
                                       co_return co_await m_debug->triggerEpisodeTranslation(S("ep-ses-001"));
                                   }};
        // Sends one record and reads it back from the reply. Unlike the lenient parsers around it,
        // this one rejects a position given as text: "1000" in quotes raises an ApiException with
        // neither status nor code.
        e[S("queue.sync")] = {"POST", "/api/v1/podcast/queue/sync", [this]() -> QCoro::Task<QString> {
                                  PlaybackRecord r;
                                  r.showId = S("show-slow-english");
                                  r.rssGuid = S("ses-001");
                                  r.title = S("The Lighthouse");
                                  r.positionMs = 3000;
                                  r.sortKey = 2.5;
                                  r.updatedAtMs = 1719820800123;
                                  QList<PlaybackRecord> records;
                                  records.append(r);
                                  const QueueSyncResult res = co_await m_queue->sync(records, 0);
                                  // The sort key is dereferenced without a check, which holds
                                  // because the record sent above carries 2.5. The last word tells
                                  // whether the reply moved the sync position beyond the 0 passed
                                  // in.
                                  co_return QString::number(res.rows.size()) + u' ' +
                                      (res.rows.isEmpty()
                                           ? QString()
                                           : QString::number(res.rows[0].record.positionMs) + u' ' +
                                                 QString::number(*res.rows[0].record.sortKey)) +
                                      (res.nextSinceMs > 0 ? S(" advanced") : S(" same"));
                              }};
        // The space and slashes in the audio address show that it is fully percent-encoded into
        // one path segment. In the malformed reply the first proxy_url is empty, and the client
        // throws instead of going on to the second.
        e[S("proxy.resolve")] = {"POST", "/api/v1/podcast/proxy-urls", [this]() -> QCoro::Task<QString> {
                                     const QString url =
                                         co_await m_proxy->resolveAudioUrl(S("https://cdn.example/a b.mp3"));
                                     // Drops the server's base address, so the expected text does
                                     // not depend on where the server listens.
                                     co_return url.mid(m_server.baseUrl().size());
                                 }};
        e[S("transcription.request")] = {
            "POST", "/api/v1/podcast/transcriptions", [this]() -> QCoro::Task<QString> {
                const TranscriptStatus s =
                    co_await m_transcription->requestTranscription(S("show-daily-news"), S("dns-002"));
                co_return s == TranscriptStatus::queued ? S("queued")
                : s == TranscriptStatus::none           ? S("none")
                                                        : S("other");
            }};
        // The malformed reply has the wrong type for both sections, and the client falls back to
        // its defaults: status "none", 86400 seconds and no fallback addresses.
        e[S("app.bootstrap")] = {"GET", "/api/v1/app/bootstrap", [this]() -> QCoro::Task<QString> {
                                     const AppBootstrapPayload p = co_await m_version->bootstrap();
                                     co_return p.versionPolicy.status + u' ' +
                                         QString::number(p.runtimeConfig.ttlSeconds) + u' ' +
                                         QString::number(p.versionPolicy.fallbackUrls.size());
                                 }};
        // Asks with the offline source, yet the summary prints the source named in the reply,
        // which is the online one. In the malformed reply the upper-case "ECDICT" is not
        // recognised and ends up as "llm", and content that is a string gives 0 senses.
        e[S("dict.lookup")] = {
            "GET", "/api/v1/podcast/dict/ran", [this]() -> QCoro::Task<QString> {
                const DictEntry d =
                    co_await m_dict->lookup(S("zh-Hans"), DictSource::ecdictOffline, S("ran"));
                co_return d.word + u' ' + (d.source == DictSource::ecdictOnline ? S("online") : S("llm")) +
                    u' ' + QString::number(d.senses.size()) + (d.hasBaseForm() ? S(" based") : S(""));
            }};
        // The reply groups words by status and the client joins the groups, skipping a group that
        // is not a list and entries that are not objects. The last word is "b" because the
        // mastered group comes after the learning one.
        e[S("vocab.list")] = {"GET", "/api/v1/podcast/vocab", [this]() -> QCoro::Task<QString> {
                                  co_await addWord();
                                  const auto list = co_await m_vocab->listVocab(S("zh-Hans"));
                                  co_return list.isEmpty() ? S("empty") : list.last().word;
                              }};
        // Sends an empty language and an empty sentence along with a timestamp. In the malformed
        // reply "abc" is no number, so the timestamp is absent and prints as -1, and an empty
        // review date counts as none.
        e[S("vocab.add")] = {"POST", "/api/v1/podcast/vocab", [this]() -> QCoro::Task<QString> {
                                 const VocabAddition addition{S("pouch"), S(""), S("ep-2"), 1500, S("")};
                                 const PodcastVocabItem item = co_await m_vocab->addVocab(addition);
                                 co_return item.word + u' ' + QString::number(item.timestampMs.value_or(-1)) +
                                     (item.nextReviewAt ? S(" due") : S(""));
                             }};
        // An object where the list should be reads as an empty list, not as a failure.
        e[S("vocab.due")] = {"GET", "/api/v1/podcast/vocab/due", [this]() -> QCoro::Task<QString> {
                                 co_await addWord();
                                 const auto list = co_await m_vocab->dueVocab(S("zh-Hans"));
                                 co_return list.isEmpty() ? S("empty") : S("some");
                             }};
        // A context sentence of blanks only is treated as absent, so the malformed reply prints
        // "-" in its place.
        e[S("vocab.get")] = {"GET", "/api/v1/podcast/vocab/*", [this]() -> QCoro::Task<QString> {
                                 const QString id = co_await addWord();
                                 const PodcastVocabItem item = co_await m_vocab->getVocab(id, S("zh-Hans"));
                                 co_return item.word + u' ' + item.contextSentence.value_or(S("-"));
                             }};
        // The malformed reply keeps only the day whose date can be parsed, and a streak given as
        // the text "9" reads as 0, hence "1 0".
        e[S("vocab.activity")] = {"GET", "/api/v1/podcast/vocab/activity", [this]() -> QCoro::Task<QString> {
                                      co_await addWord();
                                      const VocabActivity a = co_await m_vocab->activity(-300);
                                      co_return QString::number(a.days.size()) + u' ' +
                                          QString::number(a.longestStreak);
                                  }};
        e[S("vocab.review")] = {"POST", "/api/v1/podcast/vocab/*", [this]() -> QCoro::Task<QString> {
                                    const QString id = co_await addWord();
                                    const PodcastVocabItem item =
                                        co_await m_vocab->reviewVocab(id, ReviewRating::known);
                                    co_return item.wordStatus.value_or(S("-"));
                                }};
        e[S("vocab.delete")] = {"DELETE", "/api/v1/podcast/vocab/*", [this]() -> QCoro::Task<QString> {
                                    const QString id = co_await addWord();
                                    co_await m_vocab->deleteVocab(id);
                                    co_return S("ok");
                                }};
        e[S("notes.list")] = {"GET", "/api/v1/podcast/notes", [this]() -> QCoro::Task<QString> {
                                  co_await addNote();
                                  const NotePage page = co_await m_notes->list();
                                  co_return page.items.isEmpty() ? S("empty") : page.items.last().targetText;
                              }};
        // Has the same verb and path as notes.list, so a fault cannot tell the two apart; what
        // differs is the client method and its parsing. The malformed reply keeps the object,
        // reads its numeric id as "9" and drops the string.
        e[S("notes.listByEpisode")] = {"GET", "/api/v1/podcast/notes", [this]() -> QCoro::Task<QString> {
                                           co_await addNote();
                                           const auto items =
                                               co_await m_notes->listByEpisode(S("ep-ses-001"));
                                           co_return items.isEmpty() ? S("empty") : items.last().episodeId;
                                       }};
        e[S("notes.create")] = {"POST", "/api/v1/podcast/notes", [this]() -> QCoro::Task<QString> {
                                    const QString id = co_await addNote();
                                    co_return id.isEmpty() ? S("no id") : S("created");
                                }};
        e[S("notes.get")] = {"GET", "/api/v1/podcast/notes/*", [this]() -> QCoro::Task<QString> {
                                 const QString id = co_await addNote();
                                 const PodcastNote n = co_await m_notes->get(id);
                                 co_return n.sentence;
                             }};
        e[S("notes.updateAnnotation")] = {"PATCH", "/api/v1/podcast/notes/*",
                                          [this]() -> QCoro::Task<QString> {
                                              const QString id = co_await addNote();
                                              co_await m_notes->updateAnnotation(id, S("tall"));
                                              co_return S("ok");
                                          }};
        e[S("notes.delete")] = {"DELETE", "/api/v1/podcast/notes/*", [this]() -> QCoro::Task<QString> {
                                    const QString id = co_await addNote();
                                    co_await m_notes->deleteNote(id);
                                    co_return S("ok");
                                }};
        // Adds a favourite with a snapshot first, then lists. In the malformed reply the blank
        // title gives way to the snapshot's, and the snapshot's duration "70" is taken over the
        // outer 9, which gives "Snap 70".
        e[S("faves.list")] = {
            "GET", "/api/v1/podcast/faves", [this]() -> QCoro::Task<QString> {
                EpisodeSnapshot snap{S("The Lighthouse"), S("https://a/1.mp3"), 6000, std::nullopt, true};
                co_await m_faves->addFave(S("show-slow-english"), FaveTargetType::episode, S("ses-001"),
                                          snap);
                const auto items = co_await m_faves->listFaves(FaveTargetType::episode);
                co_return items.isEmpty()
                    ? S("empty")
                    : items.last().title + u' ' + QString::number(items.last().durationMs.value_or(-1)) +
                          (items.last().isExplicit() ? S(" explicit") : S(""));
            }};
        // The malformed reply says "false" as text, which is not accepted as a boolean, so the
        // result falls back to what the call asked for: true here and, the other way round, false
        // for faves.remove.
        e[S("faves.add")] = {"POST", "/api/v1/podcast/faves", [this]() -> QCoro::Task<QString> {
                                 const bool faved =
                                     co_await m_faves->addFave(S("show-daily-news"), FaveTargetType::show);
                                 co_return faved ? S("true") : S("false");
                             }};
        e[S("faves.remove")] = {"DELETE", "/api/v1/podcast/faves", [this]() -> QCoro::Task<QString> {
                                    const bool faved = co_await m_faves->removeFave(S("show-daily-news"),
                                                                                    FaveTargetType::show);
                                    co_return faved ? S("true") : S("false");
                                }};
        // Neither malformed field is accepted: 1.5 is not a whole number of milliseconds and reads
        // as 0, and the text "true" does not mark the account as deleted.
        e[S("user.status")] = {"GET", "/api/v1/user/status", [this]() -> QCoro::Task<QString> {
                                   const AccountStatus s = co_await m_user->fetchAccountStatus();
                                   co_return QString::number(s.reactivatedAtMs) +
                                       (s.isDeleted ? S(" deleted") : S(""));
                               }};
        e[S("user.reactivate")] = {"POST", "/api/v1/user/reactivate", [this]() -> QCoro::Task<QString> {
                                       co_await m_user->reactivateAccount();
                                       co_return S("ok");
                                   }};
        e[S("user.avatar")] = {"POST", "/api/v1/user/avatar", [this]() -> QCoro::Task<QString> {
                                   // The length is passed explicitly and counts the hex escape as
                                   // one byte, so exactly six bytes are uploaded.
                                   const QString url = co_await m_user->uploadAvatar(
                                       QByteArray("\x89PNG\r\n", 6), S("image/png"), S("me.png"));
                                   co_return url.mid(m_server.baseUrl().size());
                               }};
        // The success row expects the server's 403, so both flags are seen only in the malformed
        // row. There the text "true" is not taken as a boolean, and the summary is "- -".
        e[S("user.softDelete")] = {"DELETE", "/api/v1/user/account", [this]() -> QCoro::Task<QString> {
                                       const ProviderRevocationResult r = co_await m_user->softDeleteAccount(
                                           std::nullopt, S("standin-deletion-token"));
                                       co_return (r.appleManualRevokeRequired ? S("apple") : S("-")) +
                                           (r.googleManualRevokeRequired ? S(" google") : S(" -"));
                                   }};
    }

    // The outcome of one call: "ok: <summary>", the ApiException's text form, or "http: <kind>".
    QString outcome(const Endpoint &endpoint)
    {
        // QCoro::waitFor never returns from a coroutine that throws, so wait on the future instead.
        const qk::Future<QString> f = qk::toFuture(endpoint.call());
        // The result is read only after the future has finished. No row expects "timed out", so a
        // stuck call fails its row with a clear text.
        if (!waitReady(f))
            return S("timed out");
        // result() rethrows what the coroutine threw. Only these two exception types are turned
        // into text; anything else leaves this method and is reported by the test framework.
        try {
            return S("ok: ") + f.result();
        } catch (const ApiException &e) {
            return e.toString();
        } catch (const HttpFailure &f) {
            // A connection failure is shortened to a fixed word because its full text can vary.
            // Other failures keep theirs, which user.softDelete compares in full, including the
            // status 403.
            return S("http: ") +
                   (f.kind() == HttpFailure::Kind::connectionError ? S("connection") : f.toString());
        }
    }

private slots:
    // Runs once for the whole class. The server has to be started first, because its base address
    // goes into both client configurations and the token provider.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        m_client = std::make_shared<ApiClient>(config, [] { return S("open"); });
        m_corrections = std::make_unique<PodcastCorrectionApi>(m_client);
        m_debug = std::make_unique<PodcastDebugApi>(m_client, [] { return S("standin-debug-token"); });
        auto tokens = std::make_shared<StandinTokenProvider>(m_server.baseUrl());
        // The two token strings must match the session that init() registers; otherwise the queue
        // client would not count as signed in.
        tokens->signIn(S("queue-token"), S("queue-refresh"), std::numeric_limits<qint64>::max() / 2);
        // A copy, so that the token provider is set for the queue's client alone.
        ApiClientConfig signedIn = config;
        signedIn.tokenProvider = tokens;
        m_signedInClient = std::make_shared<ApiClient>(signedIn, [] { return S("open"); });
        m_queue = std::make_unique<PodcastQueueApi>(m_signedInClient);
        m_proxy = std::make_unique<PodcastProxyApi>(m_client);
        m_transcription = std::make_unique<PodcastTranscriptionApi>(m_client);
        m_version = std::make_unique<AppVersionApi>(m_client);
        m_dict = std::make_unique<PodcastDictApi>(m_client);
        m_vocab = std::make_unique<PodcastVocabApi>(m_client, [] { return false; });
        m_notes = std::make_unique<PodcastNoteApi>(m_client);
        m_faves = std::make_unique<PodcastFaveApi>(m_client);
        m_user = std::make_unique<UserApi>(m_client);
        defineEndpoints();
    }

    // Qt Test calls this before each data row, not just before each test function. Starting from a
    // reset server keeps the item counts and the request log of one row free of what earlier rows
    // did. The session is registered after the reset so that it is in place for the row.
    void init()
    {
        m_server.reset();
        m_server.addSession(S("queue-token"), S("queue-refresh"), S("queue-user"));
    }

    // Produces six rows for each table entry, so 37 endpoints give 222 rows. An endpoint added to
    // defineEndpoints() is not tested until it has an entry here too.
    void everyEndpoint_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("scenario");
        // The fault's data member for a malformed reply; null for the other scenarios.
        QTest::addColumn<QString>("malformedData");
        QTest::addColumn<QString>("expected");

        // Mirrors the refused fault in everyEndpoint(): HTTP status 200, code 7, message
        // "refused". Change both together.
        const QString refused = S("ApiException(200, 7, refused)");
        // Only fills the column: everyEndpoint() checks transport rows by their own rule and
        // returns before it compares this value.
        const QString cut = S("transport");
        const QString notEnvelope =
            S("ApiException(200, -2101, The reply was not the server's answer (HTTP 200))");
        // Both expected texts are complete outcome() strings, with the "ok: " prefix or the
        // exception's text. The malformed data is JSON for the envelope's data member only.
        struct Row
        {
            const char *endpoint;
            const char *success;
            const char *malformedData;
            const char *malformed;
        };
#ifndef Q_MOC_RUN // moc cannot read raw string literals
        // Most malformed replies expect "ok", because the parsers drop or default bad fields.
        // Three expect an exception: queue.sync, proxy.resolve and user.avatar.
        const Row rows[] = {
            {"corrections.list", "ok: 1 fix>mend mine",
             R"({"items":[{"scope":"line","seg_idx":1,"lang":"origin","source":0,"k":"a"},{"scope":"show","seg_idx":"3","lang":"origin","source":0,"k":"a"},{"scope":"show","seg_idx":3.9,"lang":"zh","source":2,"k":"b"},7]})",
             "ok: 1 b>"},
            {"corrections.submit", "ok: ok", R"("not an object")", "ok: ok"},
            {"debug.listTakedowns", "ok: 1 show-taken-down dated",
             R"({"items":[1,{"kind":"podcast"},{"kind":"episode","show_id":5}]})", "ok: 1 5"},
            {"debug.createTakedown", "ok: ok", R"([])", "ok: ok"},
            {"debug.deleteTakedown", "ok: ok", R"([])", "ok: ok"},
            {"debug.listCorrectionGroups", "ok: fix A Walk in the Rain 6000",
             R"({"items":[{"k":"x","episode":{"duration_ms":0}}]})", "ok: x  0"},
            {"debug.reviewCorrection", "ok: rejected", R"([])", "ok: not rejected"},
            {"debug.getShowDai", "ok: Late Night Talk 3/1 yes", R"({"yes_users":"5","no_users":2.7})",
             "ok:  0/2 ?"},
            {"debug.setShowDai", "ok: override=no", R"({"override":null})", "ok: override="},
            {"debug.getShowLang", "ok: en||", R"({"language":7})", "ok: 7||"},
            {"debug.setShowLang", "ok: en|zh|en", R"("x")", "ok: ||"},
            {"debug.translate", "ok: queued", R"({})", "ok: "},
            {"queue.sync", "ok: 1 3000 2.5 advanced",
             R"({"records":[{"show_id":"a","rss_guid":"b","client_updated_at_ms":1,"position_ms":"1000"}]})",
             R"(ApiException(null, null, "position_ms" is not a number: "1000"))"},
            {"proxy.resolve", "ok: /proxy/https%3A%2F%2Fcdn.example%2Fa%20b.mp3",
             R"({"items":[{"proxy_url":""},{"proxy_url":"http://second"}]})",
             "ApiException(200, null, proxy_url missing)"},
            {"transcription.request", "ok: queued", R"({"status":"done"})", "ok: none"},
            {"app.bootstrap", "ok: optional 7200 1", R"({"version_policy":"x","runtime_config":[]})",
             "ok: none 86400 0"},
            {"dict.lookup", "ok: ran online 1 based", R"({"word":"ran","source":"ECDICT","content":"x"})",
             "ok: ran llm 0"},
            {"vocab.list", "ok: lighthouse",
             R"({"new":"x","learning":[{"word":"a"},3],"mastered":[{"word":"b"}]})", "ok: b"},
            {"vocab.add", "ok: pouch 1500 due",
             R"({"word":"pouch","timestamp_ms":"abc","next_review_at":""})", "ok: pouch -1"},
            {"vocab.due", "ok: some", R"({"items":{"a":1}})", "ok: empty"},
            {"vocab.get", "ok: lighthouse The lighthouse.", R"({"word":"w","context_sentence":"  "})",
             "ok: w -"},
            {"vocab.activity", "ok: 1 1",
             R"({"days":[{"date":"nope"},{"date":"2024-01-02","added":"3"}],"longest_streak":"9"})",
             "ok: 1 0"},
            {"vocab.review", "ok: learning", R"({"word_status":5})", "ok: 5"},
            {"vocab.delete", "ok: ok", R"("x")", "ok: ok"},
            {"notes.list", "ok: lighthouse", R"({"items":"x","next_cursor":3})", "ok: empty"},
            {"notes.listByEpisode", "ok: ep-ses-001", R"({"items":[{"episode_id":9},"x"]})", "ok: 9"},
            {"notes.create", "ok: created", R"({"note":"x"})", "ok: no id"},
            {"notes.get", "ok: The lighthouse stood tall.", R"({"sentence":12})", "ok: 12"},
            {"notes.updateAnnotation", "ok: ok", R"([])", "ok: ok"},
            {"notes.delete", "ok: ok", R"([])", "ok: ok"},
            {"faves.list", "ok: The Lighthouse 6000 explicit",
             R"({"items":[{"title":" ","snapshot":{"title":"Snap","duration_ms":"70"},"duration_ms":9}]})",
             "ok: Snap 70"},
            {"faves.add", "ok: true", R"({"faved":"false"})", "ok: true"},
            {"faves.remove", "ok: false", R"({"faved":"true"})", "ok: false"},
            {"user.status", "ok: 1719820800000", R"({"is_deleted":"true","reactivated_at_ms":1.5})", "ok: 0"},
            {"user.reactivate", "ok: ok", R"("x")", "ok: ok"},
            {"user.avatar", "ok: /files/avatars/me.png", R"("not an object")",
             "ApiException(200, null, The avatar reply's data is not an object)"},
            // Without a bearer, a token the server never accepted is refused.
            {"user.softDelete", "http: HttpFailure(403, The server replied with status 403)",
             R"({"apple_manual_revoke_required":"true"})", "ok: - -"},
        };
#else
        // Moc needs only the class's declarations, so an empty table will do for it. The compiler
        // does not define Q_MOC_RUN and sees the full table.
        const Row rows[] = {};
#endif
        for (const Row &r : rows) {
            const QString name = S(r.endpoint);
            QTest::addRow("%s success", r.endpoint) << name << S("success") << QString() << S(r.success);
            QTest::addRow("%s refused", r.endpoint) << name << S("refused") << QString() << refused;
            QTest::addRow("%s malformed", r.endpoint)
                << name << S("malformed") << S(r.malformedData) << S(r.malformed);
            QTest::addRow("%s transport", r.endpoint) << name << S("transport") << QString() << cut;
            // A captive portal's page or a proxy's empty 200 in the server's place is no answer.
            QTest::addRow("%s portal page", r.endpoint) << name << S("html") << QString() << notEnvelope;
            QTest::addRow("%s empty body", r.endpoint) << name << S("empty") << QString() << notEnvelope;
        }
    }

    void everyEndpoint()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, scenario);
        QFETCH(QString, malformedData);
        QFETCH(QString, expected);
        // at() would throw on an unknown name; this check fails the row first and prints the name,
        // which catches a typo between the two tables.
        QVERIFY2(m_endpoints.count(endpoint), qPrintable(endpoint));
        const Endpoint &e = m_endpoints.at(endpoint);
        json fault{{"path", e.faultPath}, {"method", e.method.toStdString()}};
        // A refusal travels in the envelope: the HTTP status is still 200 and only the non-zero
        // code marks it. The malformed fault uses code 0, so the client accepts the envelope and
        // goes on to parse the bad data.
        if (scenario == u"refused")
            fault.update({{"status", 200}, {"code", 7}, {"message", "refused"}, {"data", json::object()}});
        else if (scenario == u"malformed")
            fault.update({{"status", 200}, {"code", 0}, {"data", json::parse(malformedData.toStdString())}});
        else if (scenario == u"html" || scenario == u"empty")
            fault.update({{"not_envelope", scenario.toStdString()}});
        else if (scenario == u"transport")
            // The network manager resends once on a fresh connection, so the fault holds for a few attempts.
            fault.update({{"cut_after", 30}, {"times", 3}});
        // A success row plants no fault and gets the server's own reply. The fault has to be in
        // place before the call starts.
        if (scenario != u"success")
            m_server.addFault(fault);

        const QString got = outcome(e);
        // The text of a cut connection is not fixed, so only its beginning is checked: an
        // ApiException with null status and null code.
        if (scenario == u"transport") {
            // The account endpoints pass the HTTP client's failure on; all others normalise it.
            const bool account = endpoint.startsWith(u"user.");
            QVERIFY2(account ? got == u"http: connection" : got.startsWith(u"ApiException(null, null, "),
                     qPrintable(got));
            return;
        }
        QCOMPARE(got, expected);
    }

    // An empty sentPath means that the id must be refused without any request. Otherwise it is the
    // exact path expected for the notes call.
    void idsAreOneSegmentAndEmptyOnesRefused_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("sentPath");
        // The slash becomes %2F and the space %20, so the id stays a single segment and does not
        // address a deeper path.
        QTest::newRow("slash and space") << S("a/b c") << S("/api/v1/podcast/notes/a%2Fb%20c");
        // Dot segments are resolved away in a URL, so "notes/.." would point at the parent path.
        // Percent-encoding does not help, since an encoded dot is treated the same, and refusal is
        // the only way out.
        QTest::newRow("dot dot") << S("..") << QString();
        QTest::newRow("dot") << S(".") << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void idsAreOneSegmentAndEmptyOnesRefused()
    {
        QFETCH(QString, id);
        QFETCH(QString, sentPath);
        // One call from each of four clients that put an id into the path. The order matters: the
        // checks below expect the notes request at index 0 and the dictionary request at index 3.
        const std::vector<std::function<qk::Future<void>()>> calls = {
            [&] { return m_notes->deleteNote(id); },
            [&] { return m_vocab->deleteVocab(id); },
            [&] { return m_debug->reviewCorrection(id, true); },
            [&] {
                auto f = m_dict->lookup(S("zh"), DictSource::llm, id);
                // Turns the typed future into a void one so that it fits the list, while still
                // passing on its exception. The future is a parameter and not a capture because
                // the lambda is a temporary: parameters are copied into the coroutine frame,
                // captures would die with the closure.
                return qk::toFuture([](qk::Future<DictEntry> f) -> QCoro::Task<void> { co_await f; }(f));
            },
        };
        for (const auto &call : calls) {
            const auto f = call();
            // Waiting here before the next call starts keeps the request log in the order of the
            // list.
            QVERIFY(waitReady(f));
            // Refused before sending; the odd ids reach the server, which knows none but the word.
            if (sentPath.isEmpty())
                QVERIFY(f.hasError());
        }
        const json seen = m_server.requests(S("/api/v1/"));
        if (sentPath.isEmpty()) {
            QCOMPARE(seen.size(), size_t(0));
        } else {
            // Exactly one request per call. A failed QCOMPARE leaves the function, so the indexing
            // below happens only when all four entries are there.
            QCOMPARE(seen.size(), size_t(4));
            QCOMPARE(QString::fromStdString(seen[0]["path"].get<std::string>()), sentPath);
            QCOMPARE(QString::fromStdString(seen[3]["path"].get<std::string>()),
                     S("/api/v1/podcast/dict/a%2Fb%20c"));
        }
    }
};

// Runs the tests under a QCoreApplication, which gives the network code an event loop without
// needing a display. The .moc include must follow because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TstLearningEndpointsApi)
#include "tst_learning_endpoints_api.moc"
