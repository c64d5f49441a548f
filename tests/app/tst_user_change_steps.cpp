// The steps run on a change of signed-in user: the temporary playlist and the play queue reload in
// the same turn; the listening history reloads only after the frame, and the queue sync runs once
// that reload has completed.
#include "app/app_binding.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/queue/queue_sync_service.h"
#include "services/queue/queue_test_support.h"

#include <QTemporaryDir>
#include <QTest>

using namespace queue_test;

class TstUserChangeSteps : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    qk::FakeClock m_clock;

private slots:
    void initTestCase() { qk::Clock::setInstance(&m_clock); }
    void cleanupTestCase() { qk::Clock::setInstance(nullptr); }

    void reloadsNowThenHistoryThenSync()
    {
        Profile p(m_dir.filePath(QStringLiteral("user-change.db")));
        const UserId next = QStringLiteral("learner-2");
        // The next user's stored playlist, queue and history.
        TempPlaylist stored;
        stored.showId = QStringLiteral("show-a");
        stored.feedUrl = QStringLiteral("https://feeds.example/a.xml");
        stored.currentGuid = QStringLiteral("p1");
        QVERIFY(!p.store.writeMeta(next, QStringLiteral("temp_list"), stored.toJson()).hasError());
        QVERIFY(
            !p.store.moveToHead(next, record(QStringLiteral("show-a"), QStringLiteral("queued"))).hasError());
        QVERIFY(!p.store.upsertProgress(next, record(QStringLiteral("show-a"), QStringLiteral("done")))
                     .hasError());
        QVERIFY(!p.store.markPlayed(next, QStringLiteral("show-a"), QStringLiteral("done"), 5).hasError());

        // The history's own links to queue changes are not under test here.
        for (auto &link : p.links)
            link.cancel();
        QStringList steps;
        auto &registry = qk::Registry::instance();
        // The registry takes the services over; the guest of the moment never syncs.
        registry.put<QueueSyncService>(
            std::make_unique<QueueSyncService>([&p] { return p.user; }, [] { return true; }, [] {}, p.store,
                                               [&steps](const QList<PlaybackRecord> &, qint64 since) {
                                                   steps << QStringLiteral("sync");
                                                   QueueSyncResult r;
                                                   r.nextSinceMs = since;
                                                   return qk::Future<QueueSyncResult>::ready(r);
                                               }));
        qk::ever(p.history->played, p.history.get(), [&steps] { steps << QStringLiteral("history"); });
        registry.put<TempPlaylistService>(std::move(p.playlist));
        registry.put<PlayQueueService>(std::move(p.queue));
        registry.put<ListeningHistoryController>(std::move(p.history));
        QVERIFY(steps.isEmpty());

        p.user = next;
        AppBinding::onUserChanged();
        QVERIFY(TempPlaylistService::to()->hasPlaylist());
        QCOMPARE(PlayQueueService::to()->queue().size(), 1);
        QVERIFY(steps.isEmpty());
        QVERIFY(ListeningHistoryController::to()->played().isEmpty());

        qk::Scheduler::instance().drain();
        QCOMPARE(ListeningHistoryController::to()->played().size(), 1);
        QCOMPARE(steps, (QStringList{QStringLiteral("history"), QStringLiteral("sync")}));
        registry.remove<ListeningHistoryController>();
        registry.remove<PlayQueueService>();
        registry.remove<TempPlaylistService>();
        registry.remove<QueueSyncService>();
    }
};

QTEST_GUILESS_MAIN(TstUserChangeSteps)
#include "tst_user_change_steps.moc"
