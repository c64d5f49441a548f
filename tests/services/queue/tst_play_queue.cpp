// The play queue and the temporary playlist on a real playback database, over the playback service
// with an engine the test drives: heads, the end-of-episode hand-off (with the sleep timer), the
// refusals, the playlist's stored form and feed loads, and the listening history.
#include "services/queue/queue_test_support.h"

#include "models/record_episode.h"
#include "platform/registry.h"
#include "services/logger/app_logger.h"
#include "services/takedown/takedown_service.h"
#include "support/standin_server.h"

#include <QTemporaryDir>
#include <QTest>

using namespace queue_test;

namespace {
const QString kShow = QStringLiteral("show-a");
const QString kOther = QStringLiteral("show-b");
const QString kFeed = QStringLiteral("https://feeds.example/show-a.xml");

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

QStringList guids(const QList<RssEpisode> &list)
{
    QStringList out;
    for (const auto &e : list)
        out << e.guid;
    return out;
}
} // namespace

// Every test function and data row gets a fresh `Profile` on its own database file. The engine and
// the feeds complete inside the call unless a test holds them, so the checks follow the actions
// directly with no waiting. Time moves only when a test advances the fake clock.
class TstPlayQueue : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared before `m_p`, so it is destroyed after the profile whose services read the time
    // from it.
    qk::FakeClock m_clock;
    std::unique_ptr<Profile> m_p;
    // Numbers the database files, so no run sees rows left by an earlier one.
    int m_serial = 0;

    // A later moment, so that every change has an update time of its own.
    void later() { m_clock.advance(1000); }

    // Plays each queued entry's record so that the first named is playing and at the head.
    void startHead(const QString &guid)
    {
        m_p->play(kShow, episode(guid));
        QCOMPARE(m_p->playingGuid(), guid);
    }

    // Listens up to a position: the player saves it when the episode changes.
    void setProgress(const QString &guid, qint64 positionMs)
    {
        // The guid is only a precondition: the seek applies to whatever is playing. The new
        // position lives in the player until something makes it save, such as another episode
        // starting or `onAppPaused()`.
        QCOMPARE(m_p->playingGuid(), guid);
        QVERIFY(!m_p->player->seekTo(positionMs).hasError());
        QCOMPARE(m_p->player->position(), positionMs);
    }

    // `feedGuids` is in feed order, newest first, whatever the direction. For oldest first only
    // the displayed list is reversed, as a page would show it, and the first displayed episode is
    // the one that starts: {n3, n2, n1} with false starts n1.
    void enterPlaylist(const QStringList &feedGuids, bool newestFirst = true)
    {
        QList<RssEpisode> list;
        for (const QString &g : feedGuids)
            list << episode(g);
        m_p->feed = list;
        QList<RssEpisode> display = list;
        if (!newestFirst)
            std::reverse(display.begin(), display.end());
        const auto f =
            m_p->playlist->enterAndPlay(display, kFeed, newestFirst, std::nullopt, kShow, S("Show A"));
        QVERIFY(f.isReady() && !f.hasError());
    }

private slots:
    void initTestCase()
    {
        // Must come before the first profile is built, since its services and the records take
        // their times from this instance.
        qk::Clock::setInstance(&m_clock);
        QVERIFY(m_dir.isValid());
    }
    void cleanupTestCase()
    {
        // The profile goes before the clock is taken away, so its teardown still runs under the
        // fake clock.
        m_p.reset();
        qk::Clock::setInstance(nullptr);
    }
    void init()
    {
        // Closes the old profile before the new one is built. Assignment alone would construct the
        // new one while the old one was still alive.
        m_p.reset();
        m_p = std::make_unique<Profile>(m_dir.filePath(QStringLiteral("q%1.db").arg(++m_serial)));
        m_p->user = S("learner-1");
        // The constructor initialised the services while `user` was still empty, so the queue and
        // the playlist have to be read again for this user.
        m_p->queue->reload();
        m_p->playlist->reload();
    }

    void recordsPlayAsFeedEpisodes()
    {
        PlaybackRecord r = record(kShow, S("g1"));
        // The record's cover travels as the episode's image. On the way back that image wins over
        // the fallback cover, which is why the text "unused" must not appear. Sort key, played
        // mark and position are not carried by an episode, so they start empty.
        r.coverUrl = S("https://img.example/c.png");
        const RssEpisode e = r.toEpisode();
        QCOMPARE(e.guid, S("g1"));
        QVERIFY(!e.guidIsFallback);
        QVERIFY(e.description.isEmpty());
        QVERIFY(!e.publishedAt);
        QCOMPARE(e.imageUrl, r.coverUrl);
        const PlaybackRecord back = PlaybackRecord::fromEpisode(e, kShow, r.showTitle, S("unused"), 5);
        QCOMPARE(back.coverUrl, r.coverUrl);
        QVERIFY(!back.sortKey && !back.played && back.positionMs == 0);
    }

    void startedEpisodeTakesTheHead_data()
    {
        QTest::addColumn<qint64>("oldHeadPosition");
        QTest::addColumn<QStringList>("queueAfter");
        QTest::addColumn<QStringList>("historyAfter");
        // With a length of 600000 ms, 576000 is 96% and 540000 is 90%, so the two rows lie on
        // either side of the share at which a replaced head counts as played.
        QTest::newRow("old head at 96% is marked played")
            << qint64(576000) << QStringList{S("new")} << QStringList{S("old")};
        QTest::newRow("old head at 90% stays queued behind")
            << qint64(540000) << QStringList{S("new"), S("old")} << QStringList{};
    }
    void startedEpisodeTakesTheHead()
    {
        QFETCH(qint64, oldHeadPosition);
        QFETCH(QStringList, queueAfter);
        QFETCH(QStringList, historyAfter);
        startHead(S("old"));
        // The position is still unsaved when the new episode starts. The outcome therefore also
        // depends on the old position being taken into account during the change of episode.
        setProgress(S("old"), oldHeadPosition);
        later();
        m_p->play(kShow, episode(S("new")));
        QCOMPARE(m_p->queueGuids(), queueAfter);
        QCOMPARE(m_p->historyGuids(), historyAfter);
    }

    void restartingTheHeadKeepsItsPosition()
    {
        startHead(S("h"));
        setProgress(S("h"), 120000);
        later();
        // Pausing the app makes the player save, so the stored row holds 120000 before the head is
        // started again.
        m_p->player->onAppPaused();
        const double oldKey = *m_p->store.pending(m_p->user).first().sortKey;
        later();
        // Calls the handler directly, without a new load, so only the queue's own write is tested.
        // Moving to the head takes a key 1024 below the smallest one, even for the entry already
        // there, and lower keys sort first. The stored position must survive that write.
        QVERIFY(!m_p->queue->handleEpisodeStarted(m_p->player->nowPlaying()).hasError());
        const auto head = m_p->store.pending(m_p->user).first();
        QCOMPARE(head.rssGuid, S("h"));
        QCOMPARE(*head.sortKey, oldKey - 1024.0);
        QCOMPARE(head.positionMs, qint64(120000));
    }

    void anEpisodeIsItsShowAndGuid()
    {
        // The same guid in another show is another episode: it takes the head, the first stays.
        startHead(S("same"));
        later();
        m_p->play(kOther, episode(S("same")));
        QCOMPARE(m_p->queue->queue().size(), 2);
        QCOMPARE(m_p->queue->queue()[0].showId, kOther);
        QCOMPARE(m_p->queue->queue()[1].showId, kShow);
    }

    void endOfEpisode_data()
    {
        QTest::addColumn<bool>("sleepAtEnd");
        QTest::addColumn<QStringList>("queued");
        QTest::addColumn<QString>("playingAfter");
        QTest::addColumn<QStringList>("queueAfter");
        // In all three rows the finished episode leaves the queue and enters the history. The
        // sleep timer only prevents the next start; it does not keep the finished episode queued.
        QTest::newRow("next queued episode starts")
            << false << QStringList{S("b")} << S("b") << QStringList{S("b")};
        QTest::newRow("last episode ends: playback stops")
            << false << QStringList{} << S("a") << QStringList{};
        QTest::newRow("sleep timer at the end: nothing starts")
            << true << QStringList{S("b")} << S("a") << QStringList{S("b")};
    }
    void endOfEpisode()
    {
        QFETCH(bool, sleepAtEnd);
        QFETCH(QStringList, queued);
        QFETCH(QString, playingAfter);
        QFETCH(QStringList, queueAfter);
        startHead(S("a"));
        for (const QString &g : queued) {
            later();
            const auto added = m_p->queue->playNext(record(kShow, g));
            QVERIFY(added.isReady() && added.result());
        }
        if (sleepAtEnd)
            m_p->sleepTimer->startEndOfEpisode();
        // Taken after the setup, so the later difference counts only loads caused by the ending:
        // one when b starts, none when a stays loaded.
        const int loads = int(m_p->engine->loads.size());
        later();
        m_p->engine->finish();
        QCOMPARE(m_p->endChecks, 1);
        QCOMPARE(m_p->playingGuid(), playingAfter);
        QCOMPARE(int(m_p->engine->loads.size()), loads + (playingAfter == u"a" ? 0 : 1));
        QCOMPARE(m_p->queueGuids(), queueAfter);
        QCOMPARE(m_p->historyGuids(), QStringList{S("a")});
        // The sleep timer's request is used up by the ending it stopped. If it stayed set, it
        // would stop the next episode as well.
        QVERIFY(!m_p->sleepTimer->endOfEpisode());
    }

    void playlistEndOfEpisode_data()
    {
        QTest::addColumn<bool>("sleepAtEnd");
        QTest::addColumn<QString>("endingGuid");
        QTest::addColumn<QString>("playingAfter");
        QTest::addColumn<bool>("parkedAfter");
        // The list is p1, p2, p3. Ending p1 moves on to p2, while ending p3 leaves nothing to
        // follow, so the playlist is parked and control goes back to the queue, whose head is q. A
        // stop by the sleep timer parks nothing: p1 stays the current episode.
        QTest::newRow("plays the show on") << false << S("p1") << S("p2") << false;
        QTest::newRow("last one parks and the queue head plays") << false << S("p3") << S("q") << true;
        QTest::newRow("sleep timer stops it") << true << S("p1") << S("p1") << false;
    }
    void playlistEndOfEpisode()
    {
        QFETCH(bool, sleepAtEnd);
        QFETCH(QString, endingGuid);
        QFETCH(QString, playingAfter);
        QFETCH(bool, parkedAfter);
        // A queue entry waits behind the playlist.
        later();
        QVERIFY(!m_p->store.moveToHead(m_p->user, record(kOther, S("q"))).hasError());
        // The row was written straight to the store, which the queue in memory does not notice
        // until it reloads.
        m_p->queue->reload();
        enterPlaylist({S("p1"), S("p2"), S("p3")});
        QVERIFY(m_p->playlist->isActive());
        // Entering the playlist already started p1, so only another ending episode has to be
        // started here.
        if (endingGuid != u"p1") {
            const auto f = m_p->playlist->playEpisode(episode(endingGuid));
            QVERIFY(f.isReady() && !f.hasError());
        }
        QCOMPARE(m_p->playingGuid(), endingGuid);
        // The playlist does not touch the queue.
        QCOMPARE(m_p->queueGuids(), QStringList{S("q")});
        if (sleepAtEnd)
            m_p->sleepTimer->startEndOfEpisode();
        later();
        m_p->engine->finish();
        // The queue's check also runs for an episode of the playlist, and only once, so one sleep
        // timer request cannot be asked for by both services.
        QCOMPARE(m_p->endChecks, 1);
        QCOMPARE(m_p->playingGuid(), playingAfter);
        QCOMPARE(m_p->playlist->playlist()->parked, parkedAfter);
        QCOMPARE(m_p->historyGuids(), QStringList{endingGuid});
        // After parking, the playing episode is q, which is not in the playlist, so the two can be
        // compared only while the playlist still leads.
        if (!parkedAfter)
            QCOMPARE(m_p->playlist->playlist()->currentGuid, playingAfter);
        QVERIFY(!m_p->sleepTimer->endOfEpisode());
    }

    void playNextRefusals_data()
    {
        QTest::addColumn<QString>("guid");
        QTest::addColumn<QString>("audioUrl");
        QTest::addColumn<QString>("showId");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("another episode") << S("n") << S("https://feeds.example/n.mp3") << kShow << true;
        QTest::newRow("empty guid") << S("") << S("https://feeds.example/n.mp3") << kShow << false;
        QTest::newRow("empty audio address") << S("n") << S("") << kShow << false;
        // An entry is refused as the current episode only when both show and guid match. The next
        // row has the same guid under another show and is accepted.
        QTest::newRow("the episode playing now")
            << S("a") << S("https://feeds.example/a.mp3") << kShow << false;
        QTest::newRow("its guid in another show")
            << S("a") << S("https://feeds.example/a.mp3") << kOther << true;
    }
    void playNextRefusals()
    {
        QFETCH(QString, guid);
        QFETCH(QString, audioUrl);
        QFETCH(QString, showId);
        QFETCH(bool, accepted);
        startHead(S("a"));
        later();
        // With z already waiting, an accepted entry has to land between the head and z, which
        // shows that it goes directly behind the head and not to the end.
        QVERIFY(m_p->queue->playNext(record(kShow, S("z"))).result());
        const qint64 revision = m_p->queue->queueRevision();
        PlaybackRecord r = record(showId, guid);
        r.audioUrl = audioUrl;
        const auto f = m_p->queue->playNext(r);
        QVERIFY(f.isReady());
        QCOMPARE(f.result(), accepted);
        if (accepted) {
            QCOMPARE(m_p->queueGuids(), (QStringList{S("a"), guid, S("z")}));
            // In the row with the repeated guid both entries read "a", so only the show id tells
            // which one was inserted.
            QCOMPARE(m_p->queue->queue()[1].showId, showId);
        } else {
            QCOMPARE(m_p->queueGuids(), (QStringList{S("a"), S("z")}));
            // A refusal must leave the revision alone, since every change of it makes the linked
            // history reload.
            QCOMPARE(m_p->queue->queueRevision(), revision);
        }
    }

    void removeAt_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("headIsCurrent");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("queueAfter");
        // The head is protected because it is the current episode, not because sound is playing:
        // pausing changes nothing, while loading something else makes it removable. Indexes
        // outside the list, here 2 and -1 for two entries, are ignored.
        QTest::newRow("playing head stays") << false << true << 0 << QStringList{S("a"), S("b")};
        QTest::newRow("paused head stays") << true << true << 0 << QStringList{S("a"), S("b")};
        QTest::newRow("a head that is not current goes") << false << false << 0 << QStringList{S("b")};
        QTest::newRow("second entry goes") << false << true << 1 << QStringList{S("a")};
        QTest::newRow("out of range") << false << true << 2 << QStringList{S("a"), S("b")};
        QTest::newRow("negative") << false << true << -1 << QStringList{S("a"), S("b")};
    }
    void removeAt()
    {
        QFETCH(bool, paused);
        QFETCH(bool, headIsCurrent);
        QFETCH(int, index);
        QFETCH(QStringList, queueAfter);
        startHead(S("a"));
        later();
        QVERIFY(m_p->queue->playNext(record(kShow, S("b"))).result());
        if (paused)
            QVERIFY(!m_p->player->pause().hasError());
        if (!headIsCurrent) {
            // Something outside the queue is loaded: a record played through the playlist.
            enterPlaylist({S("x")});
            QVERIFY(m_p->playlist->isActive());
        }
        later();
        QVERIFY(m_p->queue->removeAt(index).isReady());
        QCOMPARE(m_p->queueGuids(), queueAfter);
    }

    void skipping()
    {
        // One queue entry and no history: neither direction does anything.
        startHead(S("a"));
        // The playing guid alone would not reveal a restart of the same episode, so the loads are
        // counted as well.
        const int loads = int(m_p->engine->loads.size());
        QVERIFY(m_p->queue->skipToNext().isReady());
        QVERIFY(m_p->queue->skipToPrevious().isReady());
        QCOMPARE(int(m_p->engine->loads.size()), loads);
        QCOMPARE(m_p->playingGuid(), S("a"));

        // Two entries: next plays the second.
        later();
        QVERIFY(m_p->queue->playNext(record(kShow, S("b"))).result());
        later();
        QVERIFY(!m_p->queue->skipToNext().hasError());
        QCOMPARE(m_p->playingGuid(), S("b"));
    }

    void skipToPreviousReadsTheHistory_data()
    {
        QTest::addColumn<bool>("minorMode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("latest played that is not playing") << false << S("explicit");
        QTest::newRow("minor mode skips explicit ones") << true << S("clean");
    }
    void skipToPreviousReadsTheHistory()
    {
        QFETCH(bool, minorMode);
        QFETCH(QString, expected);
        m_p->minorMode = minorMode;
        for (const auto &[guid, isExplicit] :
             {std::pair{S("clean"), false}, std::pair{S("explicit"), true}, std::pair{S("now"), false}}) {
            // Each pass advances the clock, so the played times rise from clean to explicit to
            // now. Read from the newest, now is skipped as the playing one, and explicit comes
            // next unless minor mode rules it out, which leaves clean.
            later();
            QVERIFY(
                !m_p->store.upsertProgress(m_p->user, record(kShow, guid, 600000, isExplicit)).hasError());
            // These writes go to the store directly, and the progress row is written first so that
            // there is a row to mark as played.
            QVERIFY(!m_p->store.markPlayed(m_p->user, kShow, guid, m_clock.nowMs()).hasError());
        }
        // The newest played episode is the one playing: it is skipped.
        later();
        m_p->play(kShow, episode(S("now")));
        later();
        QVERIFY(!m_p->queue->skipToPrevious().hasError());
        QCOMPARE(m_p->playingGuid(), expected);
    }

    void reorderAndRemoveExplicit()
    {
        startHead(S("a"));
        // Each addition goes directly behind the head, so adding d, c, b gives a, b, c, d. Only c
        // is explicit.
        for (const char *g : {"d", "c", "b"}) {
            later();
            QVERIFY(m_p->queue->playNext(record(kShow, S(g), 600000, QByteArray(g) == "c")).result());
        }
        QCOMPARE(m_p->queueGuids(), (QStringList{S("a"), S("b"), S("c"), S("d")}));
        later();
        // Index 3 is d. Target 0 belongs to the head, so d lands at 1 and pushes b and c back by
        // one.
        QVERIFY(!m_p->queue->reorder(3, 0).hasError());
        // The head is fixed: the target is clamped behind it.
        QCOMPARE(m_p->queueGuids(), (QStringList{S("a"), S("d"), S("b"), S("c")}));
        later();
        QVERIFY(!m_p->queue->removeExplicit().hasError());
        QCOMPARE(m_p->queueGuids(), (QStringList{S("a"), S("d"), S("b")}));
    }

    void startingFromTheQueueParksThePlaylist()
    {
        later();
        QVERIFY(!m_p->store.moveToHead(m_p->user, record(kOther, S("q"))).hasError());
        m_p->queue->reload();
        enterPlaylist({S("p1"), S("p2")});
        QVERIFY(m_p->playlist->isActive());
        later();
        // The playlist did not enter the queue, so q is the only entry and the index is 0.
        // Starting it through the queue is what parks the playlist.
        const int at = int(m_p->queueGuids().indexOf(S("q")));
        QVERIFY(!m_p->queue->playAt(at).hasError());
        QCOMPARE(m_p->playingGuid(), S("q"));
        QVERIFY(m_p->playlist->hasPlaylist());
        QVERIFY(!m_p->playlist->isActive());
        // Kept across a restart, parked, and resumable at its episode.
        m_p->playlist->reload();
        QVERIFY(m_p->playlist->playlist()->parked);
        later();
        QVERIFY(!m_p->playlist->resumeParked().hasError());
        QVERIFY(m_p->playlist->isActive());
        QCOMPARE(m_p->playingGuid(), S("p1"));
    }

    void playlistOrderAndEntry()
    {
        // Nothing without episodes or a feed address.
        QVERIFY(m_p->playlist->enterAndPlay({}, kFeed, true, std::nullopt, kShow, std::nullopt).isReady());
        // Both refused calls still return completed futures, so a refusal shows only in the
        // missing playlist and the untouched player.
        QVERIFY(m_p->playlist->enterAndPlay({episode(S("x"))}, S(""), true, std::nullopt, kShow, std::nullopt)
                    .isReady());
        QVERIFY(!m_p->playlist->hasPlaylist());
        QVERIFY(!m_p->player->nowPlaying());

        // Oldest first: the display list arrives reversed, the canonical list stays newest first.
        enterPlaylist({S("n3"), S("n2"), S("n1")}, false);
        // `episodes()` follows the playing direction, not the stored order, so the same list reads
        // n1, n2, n3 here and the reverse once the direction is switched.
        QCOMPARE(guids(m_p->playlist->episodes()), (QStringList{S("n1"), S("n2"), S("n3")}));
        QCOMPARE(m_p->playingGuid(), S("n1"));
        QVERIFY(!m_p->playlist->setDirection(true).hasError());
        QCOMPARE(guids(m_p->playlist->episodes()), (QStringList{S("n3"), S("n2"), S("n1")}));
        // The started episode has a row at once, so it shows in the history as soon as it ends.
        QVERIFY(m_p->store.find(m_p->user, kShow, S("n1")));
        QVERIFY(!m_p->playlist->exit().hasError());
        // Leaving removes the stored entry altogether, unlike parking, which keeps it for a later
        // resume.
        QVERIFY(!m_p->store.readMeta(m_p->user, S("temp_list")));
        QVERIFY(m_p->playlist->episodes().isEmpty());
    }

    void storedForm_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("newestFirst");
        QTest::addColumn<bool>("parked");
        // The braces are left out so that each row can append its own fields before the object is
        // closed.
        const QString base = S("\"show_id\":\"show-a\",\"feed_url\":\"https://feeds.example/"
                               "show-a.xml\",\"current_guid\":\"p1\"");
        // The explicit return type makes the result a real `QString`. Where Qt's string builder is
        // enabled, `+` yields a proxy that refers to its operands, and the temporary from
        // `S(extra)` would be gone after the return.
        auto form = [base](const char *extra) -> QString { return u'{' + base + S(extra) + u'}'; };
        QTest::newRow("no newest_first plays newest first") << form("") << true << true << false;
        QTest::newRow("newest_first false") << form(",\"newest_first\":false") << true << false << false;
        QTest::newRow("newest_first 0 is not exactly false")
            << form(",\"newest_first\":0") << true << true << false;
        // Both flags need a real JSON boolean to leave their defaults: only false turns
        // `newest_first` off and only true turns `parked` on. A missing field, a number or a text
        // keeps the default.
        QTest::newRow("parked true") << form(",\"parked\":true") << true << true << true;
        QTest::newRow("parked text is not exactly true")
            << form(",\"parked\":\"true\"") << true << true << false;
        QTest::newRow("numeric show id is text")
            << S("{\"show_id\":7,\"feed_url\":\"f\",\"current_guid\":\"p1\"}") << true << true << false;
        // Without a current guid there is nothing to resume, so the form counts as no playlist.
        // For the rows that are not present, the last two columns are never checked.
        QTest::newRow("no current guid")
            << S("{\"show_id\":\"s\",\"feed_url\":\"f\"}") << false << true << false;
        QTest::newRow("not JSON") << S("{oops") << false << true << false;
        QTest::newRow("not an object") << S("[1,2]") << false << true << false;
    }
    void storedForm()
    {
        QFETCH(QString, stored);
        QFETCH(bool, present);
        QFETCH(bool, newestFirst);
        QFETCH(bool, parked);
        // Written past the service, as a form left by an earlier run would be; the reload then has
        // to parse it.
        QVERIFY(!m_p->store.writeMeta(m_p->user, S("temp_list"), stored).hasError());
        m_p->playlist->reload();
        QCOMPARE(m_p->playlist->hasPlaylist(), present);
        if (present) {
            QCOMPARE(m_p->playlist->playlist()->newestFirst, newestFirst);
            QCOMPARE(m_p->playlist->playlist()->parked, parked);
            // The written form reads back the same.
            const auto again = TempPlaylist::fromJson(m_p->playlist->playlist()->toJson());
            QCOMPARE(again, m_p->playlist->playlist());
        } else {
            // An unreadable form stays stored until the next write.
            QCOMPARE(m_p->store.readMeta(m_p->user, S("temp_list")), std::optional<QString>(stored));
        }
    }

    void feedLoads()
    {
        TempPlaylist p;
        p.showId = kShow;
        p.feedUrl = kFeed;
        p.currentGuid = S("p2");
        QVERIFY(!m_p->store.writeMeta(m_p->user, S("temp_list"), p.toJson()).hasError());

        // A failed load is logged, clears loading and lets a later call load again; meanwhile the
        // playlist accepts any episode of its show.
        m_p->feedError = true;
        // Reading a stored playlist starts a feed load by itself, because the stored form names
        // the feed but holds no episodes. That is the first of the two loads counted below.
        m_p->playlist->reload();
        QCOMPARE(m_p->feedLoads.size(), 1);
        QVERIFY(!m_p->playlist->loading());
        QVERIFY(m_p->playlist->containsEpisode(kShow, S("anything")));
        QVERIFY(!m_p->playlist->containsEpisode(kOther, S("p2")));
        const auto logged = AppLogger::instance().records();
        // The logger is shared by the whole process and may hold records of other tests, so the
        // message is searched for instead of being expected at a fixed place.
        QVERIFY(std::any_of(logged.cbegin(), logged.cend(), [](const AppLogRecord &r) {
            return r.text().contains(S("Temp playlist feed load failed show=show-a"));
        }));
        // The retry loads again; a taken-down episode stays out of the list.
        qk::KeyValueStore takedownSettings(m_dir.filePath(QStringLiteral("takedowns%1.json").arg(m_serial)));
        auto *takedowns = qk::Registry::instance().put<TakedownService>(std::make_unique<TakedownService>(
            [](const QString &) { return qk::Future<std::optional<TakedownList>>::ready(std::nullopt); },
            &takedownSettings));
        TakedownList hidden;
        hidden.episodeKeys.insert(TakedownList::episodeKey(kShow, S("p1")));
        // Set directly, since the service's own loader returns no list here. The playlist finds
        // the service through the registry.
        takedowns->list.set(hidden);
        m_p->feedError = false;
        m_p->feed = {episode(S("p4")), episode(S("p3")), episode(S("p2")), episode(S("p1"))};
        QVERIFY(!m_p->playlist->ensureEpisodes().hasError());
        // Removed before `takedownSettings` goes out of scope, because the service keeps using it.
        // The checks below still miss p1, so the filter was applied when the feed was loaded and
        // not when the list is read.
        qk::Registry::instance().remove<TakedownService>();
        QCOMPARE(m_p->feedLoads.size(), 2);
        QCOMPARE(guids(m_p->playlist->episodes()), (QStringList{S("p4"), S("p3"), S("p2")}));
        // With the list known, membership is exact: the unknown guid that was accepted after the
        // failed load is now refused, and so is the hidden p1.
        QVERIFY(!m_p->playlist->containsEpisode(kShow, S("anything")));
        QVERIFY(!m_p->playlist->containsEpisode(kShow, S("p1")));

        // One load at a time, and a load that outlived a reset is dropped.
        m_p->holdFeed = true;
        m_p->playlist->reload();
        QVERIFY(m_p->playlist->loading());
        // Joins the load already running, so the number of held promises stays at 1. The next
        // reload abandons that load and opens a second one.
        const auto second = m_p->playlist->ensureEpisodes();
        QCOMPARE(m_p->heldFeeds.size(), 1);
        m_p->playlist->reload();
        QCOMPARE(m_p->heldFeeds.size(), 2);
        // Completing the abandoned load releases the caller waiting on it but must not fill the
        // list or clear `loading`, which now belongs to the second load. Only the second value
        // counts.
        m_p->heldFeeds[0].setValue({episode(S("stale"))});
        QVERIFY(second.isReady());
        QVERIFY(m_p->playlist->episodes().isEmpty());
        QVERIFY(m_p->playlist->loading());
        m_p->heldFeeds[1].setValue({episode(S("p2"))});
        QCOMPARE(guids(m_p->playlist->episodes()), QStringList{S("p2")});
        QVERIFY(!m_p->playlist->loading());
    }

    void historyLimitAndMinorMode()
    {
        // 201 played episodes, the newest an explicit one: the limit comes first, then the filter.
        for (int i = 0; i < 201; ++i) {
            // Gives every row its own played time, so h200 is the newest and h0 the oldest.
            m_clock.advance(10);
            const QString g = QStringLiteral("h%1").arg(i);
            QVERIFY(!m_p->store.upsertProgress(m_p->user, record(kShow, g, 600000, i == 200)).hasError());
            QVERIFY(!m_p->store.markPlayed(m_p->user, kShow, g, m_clock.nowMs()).hasError());
        }
        m_p->history->reload();
        QCOMPARE(m_p->history->played().size(), 200);
        QCOMPARE(m_p->history->played().first().rssGuid, S("h200"));
        m_p->minorMode = true;
        m_p->history->reload();
        // The limit first keeps h1 to h200, then the filter drops h200, which leaves 199.
        // Filtering first would have left h0 to h199, a full 200.
        QCOMPARE(m_p->history->played().size(), 199);
        QCOMPARE(m_p->history->played().first().rssGuid, S("h199"));
        // Played again: back on top.
        m_p->minorMode = false;
        later();
        // h5 still has its single row; only its played time moves, and that alone brings it to the
        // top.
        QVERIFY(!m_p->store.markPlayed(m_p->user, kShow, S("h5"), m_clock.nowMs()).hasError());
        QVERIFY(m_p->history->onUserChanged().isReady());
        QCOMPARE(m_p->history->played().first().rssGuid, S("h5"));
        // The guest sees the guest's rows only.
        m_p->user.reset();
        m_p->history->reload();
        QVERIFY(m_p->history->played().isEmpty());
    }

    void closedQueueNoLongerFollowsEnds()
    {
        startHead(S("a"));
        later();
        QVERIFY(m_p->queue->playNext(record(kShow, S("b"))).result());
        // After closing, an ending must not reach the queue at all: the sleep timer is not even
        // asked, and b does not start although it is waiting.
        m_p->queue->onClose();
        later();
        m_p->engine->finish();
        QCOMPARE(m_p->endChecks, 0);
        QCOMPARE(m_p->playingGuid(), S("a"));
    }

    void tearDownWhileAHandOffWaits()
    {
        // The playlist's last feed load is still out when the episode ends and the services close.
        enterPlaylist({S("p1"), S("p2")});
        m_p->holdFeed = true;
        // The reload drops the episodes known so far and starts a load that stays open. p1 can
        // still be played below, because an unknown list accepts any episode of its show.
        m_p->playlist->reload();
        QVERIFY(!m_p->playlist->playEpisode(episode(S("p1"))).hasError());
        later();
        m_p->engine->finish();
        // The ending needs the list to find what follows, and it waits for the open load instead
        // of starting another.
        QCOMPARE(m_p->heldFeeds.size(), 1);
        // Copies of a promise share one result, so completing this one completes the load the
        // hand-off waits for.
        auto held = m_p->heldFeeds.first();
        const int loads = int(m_p->engine->loads.size());
        m_p->queue->onClose();
        // The queue refers to the playlist, so it goes first. Both are gone before the feed
        // arrives, and the late result must neither reach them nor load anything.
        m_p->queue.reset();
        m_p->playlist.reset();
        held.setValue({episode(S("p2")), episode(S("p1"))});
        QCOMPARE(int(m_p->engine->loads.size()), loads);
        QCOMPARE(m_p->playingGuid(), S("p1"));
    }
};

// Runs the tests under a `QCoreApplication`, so no display is needed.
QTEST_GUILESS_MAIN(TstPlayQueue)
#include "tst_play_queue.moc"
