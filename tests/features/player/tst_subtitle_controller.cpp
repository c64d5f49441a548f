// The subtitle controller over a stand-in player and recording loaders, on the fake clock: loading
// and its generation checks, corrections, translation re-checks, playback sync and loops.
#include "subtitle_controller_harness.h"

#include <QtTest>

using namespace subtitle_test;

namespace {

using OptInt = std::optional<int>;
using OptMs = std::optional<qint64>;

// Builds an already failed future, so a loader can report an error without a pending promise. The
// message is carried by a std::runtime_error, whose what() text errorText reads back.
template<typename T>
qk::Future<T> failed(const char *message)
{
    return qk::Future<T>::failed(std::make_exception_ptr(std::runtime_error(message)));
}

// The message of a failed future's error.
QString errorText(const qk::Future<void> &future)
{
    // A pending future and a successful one both give an empty string, so comparing with a message
    // also proves that the future has finished with an error.
    if (!future.isReady() || !future.hasError())
        return {};
    // result() rethrows the stored exception. Only types derived from std::exception are caught
    // here; any other type would escape into the test.
    try {
        future.result();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

// Each slot below runs between init and cleanup with its own Harness. The usual order in a test is
// to serve transcripts, set the playing episode, then call start(), which gives the controller;
// changes made afterwards go through the harness's observable values and replaceable loaders.
class TestSubtitleController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The fake clock is installed before the Harness is built, so whatever the harness creates
        // already runs on it.
        qk::Clock::setInstance(&m_clock);
        // Log records are shared by the whole process. Tests that count log lines need them
        // emptied here, or lines of an earlier test would be counted too.
        AppLogger::instance().clearRecords();
        h = std::make_unique<Harness>();
    }
    void cleanup()
    {
        // The harness goes first, while the fake clock is still installed; the other order would
        // tear it down with no instance set.
        h.reset();
        qk::Clock::setInstance(nullptr);
    }

    void loadsWhenTheEpisodeChanges()
    {
        h->serve("g1", lines(3));
        h->serve("g2", lines(5));
        h->player.nowPlaying.set(episode("g1"));
        SubtitleController &c = h->start();
        // The episode held at start is loaded once.
        QCOMPARE(c.sentences().size(), 3);
        // No event loop is run before this check: the harness's futures are ready at once, so the
        // whole load has finished when start() returns.
        QCOMPARE(c.isLoading(), false);
        QCOMPARE(c.episodeId(), std::optional<QString>("ep-g1"));
        QCOMPARE(c.currentIndex(), OptInt(0));
        QCOMPARE(c.hasWordTimings(), true);
        QCOMPARE(h->statusCalls.size(), 1);
        QCOMPARE(h->statusCalls[0], (QList<TranscriptRef>{{"show-1", "g1"}}));

        // The same episode again (a new instance) does not reload.
        h->player.nowPlaying.set(episode("g1"));
        QCOMPARE(h->statusCalls.size(), 1);

        // Another episode empties the pane before its load ends.
        qk::Promise<QList<EpisodeTranscriptStatus>> pending;
        // This fetcher answers only when the promise is set, which holds the load open between the
        // episode change and its result. It does not add to statusCalls.
        h->statusFetcher = [&](const QList<TranscriptRef> &) { return pending.future(); };
        h->player.nowPlaying.set(episode("g2"));
        QVERIFY(c.sentences().isEmpty());
        QCOMPARE(c.isLoading(), true);
        // The episode id stays empty while the load is pending, so it names the episode whose
        // lines are shown rather than the one that was asked for.
        QCOMPARE(c.episodeId(), std::optional<QString>());
        pending.setValue({h->statuses["g2"]});
        QCOMPARE(c.sentences().size(), 5);
        QCOMPARE(c.isLoading(), false);

        // The same guid under another show is another episode.
        h->statusFetcher = [&](const QList<TranscriptRef> &refs) {
            h->statusCalls << refs;
            // An empty list means that the service knows no status for the episode, so the load
            // ends without lines. Only the request itself matters here.
            return qk::Future<QList<EpisodeTranscriptStatus>>::ready({});
        };
        h->player.nowPlaying.set(episode("g2", "show-2"));
        QCOMPARE(h->statusCalls.last(), (QList<TranscriptRef>{{"show-2", "g2"}}));
        QVERIFY(c.sentences().isEmpty());

        // Nothing playing clears everything.
        h->player.nowPlaying.set(nullptr);
        QCOMPARE(c.isLoading(), false);
        c.retry();
        // Retrying with nothing playing sends no request. The two recorded calls are the one at
        // start and the one for show-2; the pending fetcher in between recorded none.
        QCOMPARE(h->statusCalls.size(), 2);
    }

    void staleResultsAreDropped()
    {
        h->serve("g1", lines(3));
        h->serve("g2", lines(5));
        // One promise for each guid, created by operator[] on the first request, so that the
        // answers can be given in a chosen order.
        QHash<QString, qk::Promise<QList<EpisodeTranscriptStatus>>> pending;
        h->statusFetcher = [&](const QList<TranscriptRef> &refs) {
            return pending[refs[0].rssGuid].future();
        };
        SubtitleController &c = h->start();
        h->player.nowPlaying.set(episode("g1"));
        h->player.nowPlaying.set(episode("g2"));
        // The answer for g1 arrives after g2 has become the playing episode. It must not fill the
        // pane, end the loading state of g2 or start a transcript load.
        pending["g1"].setValue({h->statuses["g1"]});
        QVERIFY(c.sentences().isEmpty());
        QCOMPARE(c.isLoading(), true);
        QCOMPARE(h->loaderCalls.size(), 0);
        pending["g2"].setValue({h->statuses["g2"]});
        QCOMPARE(c.sentences().size(), 5);
        QCOMPARE(c.isLoading(), false);

        // A sentence load for an episode no longer playing is dropped too.
        qk::Promise<LoadedSubtitles> slow;
        // The status for g1 is now ready at once, which moves the wait to the second stage, the
        // sentence loader. g3 has no status, so its own load ends empty and any line shown later
        // could only come from g1.
        h->statusFetcher = [&](const QList<TranscriptRef> &refs) {
            return qk::Future<QList<EpisodeTranscriptStatus>>::ready(
                refs[0].rssGuid == u"g1" ? QList<EpisodeTranscriptStatus>{h->statuses["g1"]}
                                         : QList<EpisodeTranscriptStatus>{});
        };
        h->sentenceLoader = [&](const QString &, const std::optional<QString> &, const QStringList &) {
            return slow.future();
        };
        h->player.nowPlaying.set(episode("g1"));
        h->player.nowPlaying.set(episode("g3"));
        // Nine lines match no served transcript; if they appeared, the late result would have been
        // accepted.
        slow.setValue({lines(9), std::nullopt});
        QVERIFY(c.sentences().isEmpty());
    }

    void destroyingMidLoadResumesNothing()
    {
        h->serve("g1", lines(3));
        qk::Promise<QList<EpisodeTranscriptStatus>> pending;
        h->statusFetcher = [&](const QList<TranscriptRef> &) { return pending.future(); };
        h->player.nowPlaying.set(episode("g1"));
        h->start();
        // The controller is destroyed while its status request is open. Setting the promise
        // afterwards must not continue the load, so neither the transcript nor the corrections are
        // asked for.
        h->controller.reset();
        pending.setValue({h->statuses["g1"]});
        QCOMPARE(h->loaderCalls.size(), 0);
        QCOMPARE(h->correctionCalls.size(), 0);
    }

    void statusesWithoutATranscript_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("transcriptUrl");
        // The first three rows carry a transcript address, so it is the status alone that prevents
        // the load.
        QTest::newRow("queued") << int(TranscriptStatus::queued) << true << "https://cdn.test/t.json";
        QTest::newRow("processing") << int(TranscriptStatus::processing) << true << "https://cdn.test/t.json";
        QTest::newRow("none") << int(TranscriptStatus::none) << true << "https://cdn.test/t.json";
        // With present false the other two columns are not used: g1 gets no entry in the harness's
        // statuses at all.
        QTest::newRow("no status") << int(TranscriptStatus::ready) << false << "https://cdn.test/t.json";
        QTest::newRow("ready without a transcript") << int(TranscriptStatus::ready) << true << "";
    }
    void statusesWithoutATranscript()
    {
        QFETCH(int, status);
        QFETCH(bool, present);
        QFETCH(QString, transcriptUrl);
        if (present) {
            EpisodeTranscriptStatus s = readyStatus("g1");
            s.status = TranscriptStatus(status);
            s.transcriptUrl = transcriptUrl;
            h->statuses.insert("g1", s);
        }
        h->player.nowPlaying.set(episode("g1"));
        SubtitleController &c = h->start();
        // A missing transcript is a normal outcome and not an error, so both flags are false and
        // the sentence loader is never called.
        QCOMPARE(c.isLoading(), false);
        QCOMPARE(c.loadFailed(), false);
        QVERIFY(c.sentences().isEmpty());
        QCOMPARE(h->loaderCalls.size(), 0);
    }

    // The two rows fail different stages of the load, the status request and the transcript
    // download. Both must end in the same state and be cured by the same retry.
    void failedLoadsOfferRetry_data()
    {
        QTest::addColumn<bool>("statusFails");
        QTest::newRow("status") << true;
        QTest::newRow("transcript") << false;
    }
    void failedLoadsOfferRetry()
    {
        QFETCH(bool, statusFails);
        h->serve("g1", lines(3));
        // The harness's own loaders are kept so that the retry below can succeed. Both are put
        // back, though each row replaces only one.
        auto realStatus = h->statusFetcher;
        auto realLoader = h->sentenceLoader;
        if (statusFails)
            h->statusFetcher = [](const QList<TranscriptRef> &) {
                return failed<QList<EpisodeTranscriptStatus>>("502");
            };
        else
            h->sentenceLoader = [](const QString &, const std::optional<QString> &, const QStringList &) {
                return failed<LoadedSubtitles>("404");
            };
        h->player.nowPlaying.set(episode("g1"));
        SubtitleController &c = h->start();
        QCOMPARE(c.loadFailed(), true);
        QCOMPARE(c.isLoading(), false);
        QVERIFY(c.sentences().isEmpty());
        // One failure writes exactly one log line, whichever stage failed.
        QCOMPARE(Harness::logLines("Load subtitles failed guid=g1").size(), 1);

        h->statusFetcher = realStatus;
        h->sentenceLoader = realLoader;
        // Retry runs the load again from the status request and clears the failed flag; the
        // episode does not have to change.
        c.retry();
        QCOMPARE(c.loadFailed(), false);
        QCOMPARE(c.sentences().size(), 3);
    }

    void signInAndOutReload()
    {
        h->serve("g1", lines(3));
        h->signedIn.set(false);
        h->player.nowPlaying.set(episode("g1"));
        SubtitleController &c = h->start();
        // While signed out, an episode that is playing causes no request and no loading state.
        // Signing in below then starts the load by itself.
        QCOMPARE(h->statusCalls.size(), 0);
        QCOMPARE(c.isLoading(), false);
        h->signedIn.set(true);
        QCOMPARE(c.sentences().size(), 3);
        h->signedIn.set(false);
        QVERIFY(c.sentences().isEmpty());
        QCOMPARE(c.isLoading(), false);
        // Still the single request made at sign-in: signing out empties the pane without asking
        // the service again.
        QCOMPARE(h->statusCalls.size(), 1);
    }

    void choosesTheTranslationOfTheLanguage()
    {
        h->serve("g1", lines(3));
        EpisodeTranscriptStatus &s = h->statuses["g1"];
        // The order of the list counts: the first source becomes the address to load and the rest
        // become its fallbacks.
        s.translations = QMap<QString, QList<TranslationSourceUrl>>{
            {"zh-Hans", {{3, "https://cdn.test/zh3.json"}, {1, "https://cdn.test/zh1.json"}}},
            {"ja", {{1, "https://cdn.test/ja1.json"}}}};
        // Source 3 does not answer; source 1 does.
        h->translations.insert("https://cdn.test/zh1.json", "zh");
        h->translations.insert("https://cdn.test/ja1.json", "ja");
        h->player.nowPlaying.set(episode("g1"));
        SubtitleController &c = h->start();
        QCOMPARE(h->loaderCalls[0].translationUrl, std::optional<QString>("https://cdn.test/zh3.json"));
        QCOMPARE(h->loaderCalls[0].fallbacks, QStringList{"https://cdn.test/zh1.json"});
        // This is the source that answered, not the one asked for first: source 3 was tried, and 1
        // supplied the text.
        QCOMPARE(c.translationSource(), OptMs(1));
        QCOMPARE(c.hasTranslation(), true);
        QCOMPARE(c.sentences()[2].translation, std::optional<QString>("zh2"));
        QVERIFY(c.canCorrect(false));

        // Changing the language reloads.
        h->nativeLang.set("ja");
        // A language change runs the whole load again, so the sentence loader is called a second
        // time, now with the Japanese address and its own source list.
        QCOMPARE(h->loaderCalls.size(), 2);
        QCOMPARE(h->loaderCalls[1].translationUrl, std::optional<QString>("https://cdn.test/ja1.json"));
        QCOMPARE(c.sentences()[0].translation, std::optional<QString>("ja0"));
    }

    void translationRecheck()
    {
        h->serve("g1", lines(3));
        h->statuses["g1"].translations =
            QMap<QString, QList<TranslationSourceUrl>>{{"zh-Hans", {{1, "https://cdn.test/zh1.json"}}}};
        // The episode has a translation, but only for zh-Hans. With ja chosen it counts as having
        // none, which is what makes the periodic re-check run.
        h->nativeLang.set("ja");
        h->player.nowPlaying.set(episode("g1"));
        SubtitleController &c = h->start();
        QCOMPARE(c.translationSource(), OptMs());
        QCOMPARE(c.hasTranslation(), false);
        QVERIFY(!c.canCorrect(false));
        QCOMPARE(h->statusCalls.size(), 1);

        // Moves the clock and the playback position by the same amount, as real playback would.
        // The clock goes first, so that a reaction to the new position already sees the new time.
        auto tick = [&](qint64 ms) {
            m_clock.advance(ms);
            h->player.position.set(h->player.position() + ms);
        };
        tick(59000);
        QCOMPARE(h->statusCalls.size(), 1);
        // 59 000 + 1 000 = 60 000 ms since the load: without a request from the user, the first
        // re-check comes after one minute.
        tick(1000);
        QCOMPARE(h->statusCalls.size(), 2);
        // A requested translation is looked for every 20 s.
        c.markTranslationRequested();
        // The shorter interval counts from the last check at 60 000 ms, so nothing happens at 79
        // 000 and the third request goes out at 80 000.
        tick(19000);
        QCOMPARE(h->statusCalls.size(), 2);
        tick(1000);
        QCOMPARE(h->statusCalls.size(), 3);
        // Not while the display mode hides translations.
        h->translationWanted = false;
        // At 100 000 ms a check would be due, but the count stays at 3.
        tick(20000);
        QCOMPARE(h->statusCalls.size(), 3);
        // The translation appears: a full reload picks it up.
        h->translationWanted = true;
        h->statuses["g1"].translations->insert("ja", {{1, "https://cdn.test/ja1.json"}});
        h->translations.insert("https://cdn.test/ja1.json", "ja");
        tick(20000);
        QCOMPARE(c.hasTranslation(), true);
        // Finding the translation also ends the request, so the flag does not outlive its purpose.
        QCOMPARE(c.translationRequested(), false);
    }

    void recheckIsSingleFlight()
    {
        h->serve("g1", lines(3));
        h->player.nowPlaying.set(episode("g1"));
        SubtitleController &c = h->start();
        qk::Promise<QList<EpisodeTranscriptStatus>> pending;
        int calls = 0;
        // Replaced only after start(), so the first load is already complete and calls counts
        // nothing but re-checks.
        h->statusFetcher = [&](const QList<TranscriptRef> &) {
            ++calls;
            return pending.future();
        };
        c.markTranslationRequested();
        // Each pass lets a full 20 s interval go by and then moves the position, so three checks
        // fall due. The first is still unanswered, and the other two must not be sent.
        for (int i = 1; i <= 3; ++i) {
            m_clock.advance(20000);
            h->player.position.set(i * 1000);
        }
        QCOMPARE(calls, 1);
        // An empty answer brings no translation but does end the open check, so the next one may
        // go out after another 20 s.
        pending.setValue({});
        m_clock.advance(20000);
        h->player.position.set(9000);
        QCOMPARE(calls, 2);
    }

    void correctionsEarlyAndLate()
    {
        h->serve("g1", lines(3));
        SubtitleCorrection early;
        early.scope = SubtitleCorrectionScope::episode;
        early.lang = "origin";
        early.k = "w1a";
        early.v = "one";
        h->corrections = {early};
        h->player.nowPlaying.set(episode("g1"));
        h->player.position.set(4500);
        SubtitleController &c = h->start();
        QCOMPARE(c.sentences()[1].text, QStringLiteral("one w1b"));
        QCOMPARE(c.sentences()[1].words[0].corrected, true);
        QCOMPARE(c.currentIndex(), OptInt(1));

        // Late corrections replace the lines and the word, never the current line.
        qk::Promise<QList<SubtitleCorrection>> late;
        h->correctionsLoader = [&](const QString &, const QString &) { return late.future(); };
        // The reload shows the transcript while the corrections are still pending, so the lines
        // are usable before they arrive.
        c.retry();
        h->player.position.set(6500);
        QCOMPARE(c.currentIndex(), OptInt(1));
        QCOMPARE(c.currentWordIndex(), OptInt(1));
        // A correction removing the current word.
        SubtitleCorrection drop;
        drop.scope = SubtitleCorrectionScope::sentence;
        drop.segIdx = 1;
        drop.lang = "origin";
        // The leading space belongs to the key because it is part of the word as timed. Taking it
        // out with the word leaves "w1a" without a trailing space.
        drop.k = " w1b";
        drop.v = "";
        int indexChanges = 0;
        // Listening starts before the late corrections arrive, so even a change that was set back
        // at once would be counted.
        c.currentIndex.listen(&c, [&] { ++indexChanges; });
        late.setValue({drop});
        // The text is "w1a" and not "one": the retry began again from the plain transcript, and
        // only the late list was applied to it.
        QCOMPARE(c.sentences()[1].text, QStringLiteral("w1a"));
        QCOMPARE(c.sentences()[1].words.size(), 1);
        // The current word was index 1, which no longer exists once a single word is left, so it
        // moves back to 0.
        QCOMPARE(c.currentWordIndex(), OptInt(0));
        QCOMPARE(indexChanges, 0);
        QCOMPARE(c.hasWordTimings(), true);

        // A failed corrections fetch keeps what is shown.
        h->correctionsLoader = [](const QString &, const QString &) {
            return failed<QList<SubtitleCorrection>>("500");
        };
        c.retry();
        QCOMPARE(c.sentences().size(), 3);
        QCOMPARE(Harness::logLines("Load subtitle corrections failed").size(), 1);
    }

    void submitsCorrections()
    {
        // Started with nothing playing. The submission must then come back as a failed future, not
        // as an exception thrown to the caller.
        SubtitleController &c = h->start();
        Sentence line = lines(3)[1];
        line.translation = "译文";
        qk::Future<void> none =
            c.submitCorrection("w1a", true, SubtitleCorrectionScope::sentence, line, "one");
        QCOMPARE(errorText(none), QStringLiteral("correction unavailable"));

        h->serve("g1", lines(3));
        h->player.nowPlaying.set(episode("g1"));
        // No translation shown: translation corrections are unavailable.
        QCOMPARE(errorText(c.submitCorrection("译", false, SubtitleCorrectionScope::episode, line, "译")),
                 QStringLiteral("correction unavailable"));
        QCOMPARE(h->submissions.size(), 0);

        // Counted just before sending, because a successful submission fetches the corrections
        // again; the last check of this test expects exactly one more call.
        const int loadsBefore = h->correctionCalls.size();
        const qk::Future<void> sent =
            c.submitCorrection("w1a", true, SubtitleCorrectionScope::show, line, "one");
        QVERIFY(sent.isReady() && !sent.hasError());
        QCOMPARE(h->submissions.size(), 1);
        const CorrectionSubmission &s = h->submissions[0];
        QCOMPARE(s.showId, QStringLiteral("show-1"));
        QCOMPARE(s.rssGuid, QStringLiteral("g1"));
        QCOMPARE(s.scope, SubtitleCorrectionScope::show);
        // The line's number, start time and text go along even at show scope, so the submission
        // always tells where the correction was made.
        QCOMPARE(s.segIdx, qint64(1));
        QCOMPARE(s.lang, QStringLiteral("origin"));
        // Corrections of the original text are sent with the language "origin" and source 0.
        QCOMPARE(s.source, qint64(0));
        QCOMPARE(s.k, QStringLiteral("w1a"));
        QCOMPARE(s.v, QStringLiteral("one"));
        QCOMPARE(s.startMs, qint64(4000));
        QCOMPARE(s.contextText, QStringLiteral("w1a w1b"));
        QCOMPARE(h->correctionCalls.size(), loadsBefore + 1);
    }

    void sentenceLoop()
    {
        QList<Sentence> list = lines(4, 5000);
        list[2].endMs = 14000;
        h->serve("g1", list);
        h->player.nowPlaying.set(episode("g1"));
        SubtitleController &c = h->start();
        h->player.position.set(11000);
        QCOMPARE(c.currentIndex(), OptInt(2));
        c.toggleSentenceLoop();
        QVERIFY(c.sentenceLoopOn());
        QCOMPARE(c.loopStartMs(), OptMs(10000));
        h->player.position.set(13999);
        QVERIFY(h->player.seeks.isEmpty());
        // The end is exclusive: 13 999 still plays on, while 14 000 seeks back to 10 000.
        h->player.position.set(14000);
        QCOMPARE(h->player.seeks, QList<qint64>{10000});
        // Tapping another line moves the loop with it.
        c.seekToSentence(3);
        QCOMPARE(c.loopSentenceIndex(), OptInt(3));
        QCOMPARE(c.currentIndex(), OptInt(3));
        c.toggleSentenceLoop();
        QVERIFY(!c.sentenceLoopOn());
        // Arming A-B replaces a sentence loop.
        c.toggleSentenceLoop();
        // The first press of the A-B control only marks A, so the loop is armed but not yet
        // active.
        c.cycleAbLoop();
        QVERIFY(!c.sentenceLoopOn());
        QVERIFY(c.abArmed());
    }

    void abLoop_data()
    {
        QTest::addColumn<qint64>("second");
        QTest::addColumn<OptMs>("a");
        QTest::addColumn<OptMs>("b");
        // The second press is compared with A at 30 000. 30 400 is 400 ms away, less than the 500
        // ms limit, so it counts as a new choice of A and B stays empty.
        QTest::newRow("within 500 ms moves A") << qint64(30400) << OptMs(30400) << OptMs();
        QTest::newRow("499 ms back moves A") << qint64(29501) << OptMs(29501) << OptMs();
        // The limit itself counts as far enough: exactly 500 ms sets B, whereas 499 ms in the row
        // above moves A.
        QTest::newRow("500 ms on sets B") << qint64(30500) << OptMs(30000) << OptMs(30500);
        // The distance is taken in both directions. 20 000 is 10 000 ms before A, so it sets the
        // other end, and the two are then put in order.
        QTest::newRow("B before A is swapped") << qint64(20000) << OptMs(20000) << OptMs(30000);
    }
    void abLoop()
    {
        QFETCH(qint64, second);
        QFETCH(OptMs, a);
        QFETCH(OptMs, b);
        h->serve("g1", lines(20));
        h->player.nowPlaying.set(episode("g1"));
        SubtitleController &c = h->start();
        h->player.position.set(30000);
        c.cycleAbLoop();
        QCOMPARE(c.abStartMs(), OptMs(30000));
        h->player.position.set(second);
        c.cycleAbLoop();
        QCOMPARE(c.abStartMs(), a);
        QCOMPARE(c.abEndMs(), b);
        // In the rows that only moved A there is no complete range, so there is nothing to loop or
        // to clear.
        if (!b)
            return;
        QVERIFY(c.abActive());
        // Only seeks caused by the positions below are to be judged.
        h->player.seeks.clear();
        // Before A nothing pulls; at or beyond B the loop returns to A.
        h->player.position.set(1000);
        h->player.position.set(*b - 1);
        QVERIFY(h->player.seeks.isEmpty());
        h->player.position.set(*b);
        QCOMPARE(h->player.seeks, QList<qint64>{*a});
        // The third press removes both points, which completes the cycle of A, B and off.
        c.cycleAbLoop();
        QVERIFY(!c.abActive() && !c.abArmed());
    }

    // With start and end both at 4 000 ms, the position is at the loop's end as soon as it is at
    // its start. Seeking to 4 000 from 4 000 would meet the same condition again and could repeat
    // without end, so no seek may be sent.
    void aLoopTargetAtTheCurrentTimeNeverSeeks()
    {
        QList<Sentence> list = lines(3);
        list[1].startMs = 4000;
        list[1].endMs = 4000; // an empty line: its end is its start
        h->serve("g1", list);
        h->player.nowPlaying.set(episode("g1"));
        SubtitleController &c = h->start();
        h->player.position.set(4000);
        QCOMPARE(c.currentIndex(), OptInt(1));
        c.toggleSentenceLoop();
        h->player.position.set(4000);
        h->player.position.set(4000);
        QVERIFY(h->player.seeks.isEmpty());
    }

    void seeksAreClampedAndSteps()
    {
        // The transcript is for 12 000 ms of audio. Against the player's 7 000 below, aligning the
        // ends gives an offset of 12 000 - 7 000 = 5 000 ms.
        h->serve("g1", lines(3), 12000);
        h->player.nowPlaying.set(episode("g1"));
        SubtitleController &c = h->start();
        // The player's copy is 5 s shorter: transcript = player + 5 000.
        h->player.engineDuration.set(7000);
        QCOMPARE(c.alignMethod(), SubtitleAlignMethod::endAlign);
        QCOMPARE(c.displayMs(c.sentences()[0]), qint64(-5000));
        c.seekToSentence(0);
        QCOMPARE(h->player.seeks.last(), qint64(0));
        c.seekToSentence(1);
        QCOMPARE(h->player.seeks.last(), qint64(0));
        // Indexes just outside the three lines are ignored, not clamped to the nearest line, so
        // the count of seeks stays at 2.
        c.seekToSentence(-1);
        c.seekToSentence(3);
        QCOMPARE(h->player.seeks.size(), 2);

        // Steps, at player 0 = transcript 5 000 (line 1).
        h->player.position.set(0);
        h->player.seeks.clear();
        // The next line, 2, starts at 8 000 in the transcript, and 8 000 - 5 000 = 3 000 in the
        // player. The current index follows at once, without waiting for a new position.
        c.nextSentence();
        QCOMPARE(h->player.seeks, QList<qint64>{3000});
        QCOMPARE(c.currentIndex(), OptInt(2));
        h->player.position.set(4000); // transcript 9 000, the last line
        c.nextSentence();
        QCOMPARE(h->player.seeks.size(), 1);
    }

    void nothingHappensWithoutLines()
    {
        // No transcript is served for g1, so the load ends without lines while an episode is
        // playing. The loop and step controls must then do nothing.
        h->player.nowPlaying.set(episode("g1"));
        SubtitleController &c = h->start();
        c.toggleSentenceLoop();
        h->player.position.set(5000);
        c.prevSentence();
        c.nextSentence();
        QVERIFY(h->player.seeks.isEmpty());
        QCOMPARE(c.currentIndex(), OptInt());
        QVERIFY(!c.sentenceLoopOn());
    }

    void autoFollowResumes()
    {
        h->serve("g1", lines(3));
        h->player.nowPlaying.set(episode("g1"));
        SubtitleController &c = h->start();
        h->player.isPlaying.set(true);
        c.pauseAutoFollow();
        QVERIFY(!c.autoFollow());
        m_clock.advance(2000);
        // A second pause restarts the wait of 3 000 ms. Counted from the first pause, following
        // would have resumed at 3 000; now it resumes at 2 000 + 3 000 = 5 000, and 4 999 is still
        // too early.
        c.pauseAutoFollow();
        m_clock.advance(2999);
        QVERIFY(!c.autoFollow());
        m_clock.advance(1);
        QVERIFY(c.autoFollow());

        // Paused playback stays unfollowed until it plays again.
        h->player.isPlaying.set(false);
        c.pauseAutoFollow();
        // Far longer than the 3 000 ms wait, so it is the paused playback that keeps following
        // off. Starting to play turns it on again without a further wait.
        m_clock.advance(10000);
        QVERIFY(!c.autoFollow());
        h->player.isPlaying.set(true);
        QVERIFY(c.autoFollow());
    }

private:
    // Declared before the harness pointer, so it is destroyed after it: the clock outlives a
    // harness that is still held when the test object goes away.
    qk::FakeClock m_clock;
    std::unique_ptr<Harness> h;
};

// Runs the slots with a core application only, so the tests need no display.
QTEST_GUILESS_MAIN(TestSubtitleController)
#include "tst_subtitle_controller.moc"
