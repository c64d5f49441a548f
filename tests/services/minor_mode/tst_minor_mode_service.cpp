// Minor mode over a real key-value store file: the PIN and its hash, what the store may hold (and
// how odd values read), the lock-out ladder for wrong PINs on a fake clock, and the launch prompt.
#include "platform/clock.h"
#include "platform/key_value_store.h"
#include "services/minor_mode/minor_mode_service.h"
#include "support/standin_server.h"

#include <QTemporaryDir>
#include <QTest>

using Status = MinorModeDisableAttemptStatus;

// Every test starts from no settings file and a new fake clock. A restart is played by reopen()
// followed by service(), so only what reached the file can carry over.
class TstMinorModeService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Services get this as a plain pointer. reopen() replaces the store, so a service made earlier
    // must not be used after it.
    std::unique_ptr<qk::KeyValueStore> m_store;
    // Installed as the process-wide clock, so it has to stay alive until cleanup() takes it out
    // again.
    std::unique_ptr<qk::FakeClock> m_clock;

    QString path() const { return m_dir.filePath(QStringLiteral("settings.json")); }

    // onInit() runs here so that a test can read the service's values as soon as it has one.
    std::unique_ptr<MinorModeService> service()
    {
        auto s = std::make_unique<MinorModeService>(m_store.get());
        s->onInit();
        return s;
    }

    // A new start: the store read back from its file.
    void reopen()
    {
        // Values still waiting to be written must reach the file before the new store reads it.
        QVERIFY(m_store->flush());
        m_store = std::make_unique<qk::KeyValueStore>(path());
    }

    static MinorModeDisableAttemptResult disable(MinorModeService &s, const QString &pin)
    {
        // Takes the result without waiting, which relies on the attempt being finished when
        // disableWithPin() returns.
        const auto done = s.disableWithPin(pin);
        return done.result();
    }

private slots:
    void init()
    {
        // The file goes before the store is made, because a new store reads what is there.
        // cleanup() has already dropped the previous store.
        QFile::remove(path());
        m_store = std::make_unique<qk::KeyValueStore>(path());
        m_clock = std::make_unique<qk::FakeClock>();
        qk::Clock::setInstance(m_clock.get());
    }

    void cleanup()
    {
        // The clock is taken out while it still exists. The next init() replaces m_clock, and a
        // pointer left installed would then refer to a destroyed object.
        qk::Clock::setInstance(nullptr);
        m_store.reset();
    }

    void pinRules_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("valid");
        // The leading zero counts, so a PIN has to be handled as text and not as a number.
        QTest::newRow("four digits") << QStringLiteral("0429") << true;
        QTest::newRow("three") << QStringLiteral("123") << false;
        QTest::newRow("five") << QStringLiteral("12345") << false;
        QTest::newRow("a letter") << QStringLiteral("12a4") << false;
        QTest::newRow("a blank") << QStringLiteral("123 ") << false;
        // These are digits in Unicode, and QChar::isDigit() accepts them. Only the characters 0 to
        // 9 may pass.
        QTest::newRow("other script's digits") << QStringLiteral("١٢٣٤") << false;
        QTest::newRow("full-width digits") << QStringLiteral("１２３４") << false;
    }

    // The store is empty for each row, so a refusal can come only from the PIN's form and not from
    // a comparison with an earlier PIN.
    void pinRules()
    {
        QFETCH(QString, pin);
        QFETCH(bool, valid);
        QCOMPARE(MinorModeService::isValidPin(pin), valid);
        auto s = service();
        QCOMPARE(s->enableWithPin(pin).result(), valid);
        QCOMPARE(s->isEnabled.value(), valid);
    }

    void enablingStoresTheHashAndSurvivesARestart()
    {
        auto s = service();
        QVERIFY(!s->hasPin.value() && !s->isEnabled.value());
        QVERIFY(s->enableWithPin(QStringLiteral("1234")).result());
        // Compared with a fixed text and not with hashPin(), so a change in how PINs are hashed
        // fails here. Such a change would also stop stored PINs from matching.
        QCOMPARE(m_store->getString(QString::fromLatin1(MinorModeService::kPinHashKey)).value_or(QString()),
                 QStringLiteral("03ac674216f3e15c761ee1a5e255f067953623c8b388b4459e13f978d7c846f4"));
        QCOMPARE(disable(*s, QStringLiteral("1234")).status, Status::success);
        // The PIN stays: enabling again needs the same one.
        QVERIFY(!s->enableWithPin(QStringLiteral("9999")).result());
        QVERIFY(!s->isEnabled.value());
        QVERIFY(s->enableWithPin(QStringLiteral("1234")).result());
        reopen();
        auto again = service();
        QVERIFY(again->hasPin.value() && again->isEnabled.value());
    }

    // What the store may hold after other versions or hand edits.
    void storeValuesRead_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("attempts");
        const QString hash = MinorModeService::hashPin(QStringLiteral("1234"));
        QTest::newRow("plain")
            << QStringLiteral(R"({"minor_mode.enabled.v1":true,"minor_mode.pin_hash.v1":"%1"})").arg(hash)
            << true << 0;
        // Blanks around the hash are trimmed before it is used, and a count stored as text is read
        // as a number. The \n stands in a raw string, so it is JSON's escape for a line break.
        QTest::newRow("hash with blanks, count as text")
            << QStringLiteral(R"({"minor_mode.enabled.v1":true,"minor_mode.pin_hash.v1":"  %1\n",)"
                              R"("minor_mode.disable_attempts.v1":"4"})")
                   .arg(hash)
            << true << 4;
        // Only the JSON value true switches the mode on; the text "true" does not.
        QTest::newRow("enabled as text is off")
            << QStringLiteral(R"({"minor_mode.enabled.v1":"true","minor_mode.pin_hash.v1":"%1"})").arg(hash)
            << false << 0;
        // Without a PIN nobody could switch the mode off again, so the enabled flag alone is not
        // enough.
        QTest::newRow("enabled without a PIN is off")
            << QStringLiteral(R"({"minor_mode.enabled.v1":true})") << false << 0;
        QTest::newRow("unreadable count")
            << QStringLiteral(R"({"minor_mode.disable_attempts.v1":"many"})") << false << 0;
    }

    void storeValuesRead()
    {
        QFETCH(QString, json);
        QFETCH(bool, enabled);
        QFETCH(int, attempts);
        // The old store is dropped before the file is written, so it cannot write over the
        // prepared text. The new one is made after close(), when the text is complete on disk.
        m_store.reset();
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(json.toUtf8());
        f.close();
        m_store = std::make_unique<qk::KeyValueStore>(path());
        auto s = service();
        QCOMPARE(s->isEnabled.value(), enabled);
        QCOMPARE(s->disableAttemptState().failedAttempts, attempts);
    }

    // Three wrong PINs count; the fourth locks for a minute, then 5, 15 and 60 minutes; the count
    // outlives a lock (and a restart) until the right PIN.
    void wrongPinsLockTheSwitch()
    {
        auto s = service();
        QVERIFY(s->enableWithPin(QStringLiteral("1234")).result());
        for (int n = 1; n <= 3; ++n) {
            const auto r = disable(*s, QStringLiteral("0000"));
            QCOMPARE(r.status, Status::incorrect);
            QCOMPARE(r.failedAttempts, n);
        }
        // Lock times in seconds for the 4th to 8th wrong PIN. The last step repeats: the 8th
        // failure locks for 3600 seconds again, not longer.
        const QList<int> ladder{60, 300, 900, 3600, 3600};
        for (int i = 0; i < ladder.size(); ++i) {
            // The fake clock moves only through advance(), so the end of the lock can be compared
            // to the millisecond: the 4th failure gives now + 60,000.
            const int64_t now = m_clock->nowMs();
            const auto r = disable(*s, QStringLiteral("0000"));
            QCOMPARE(r.status, Status::locked);
            QCOMPARE(r.failedAttempts, 4 + i);
            QVERIFY(r.lockedUntil);
            QCOMPARE(r.lockedUntil->toMSecsSinceEpoch(), now + ladder[i] * 1000);
            // While locked even the right PIN is not compared.
            m_clock->advance(ladder[i] * 1000 - 1);
            // One millisecond before the end the right PIN is still refused. The attempt is not
            // counted either, so the count stays at 4 + i.
            const auto during = disable(*s, QStringLiteral("1234"));
            QCOMPARE(during.status, Status::locked);
            QCOMPARE(during.failedAttempts, 4 + i);
            QVERIFY(s->isEnabled.value());
            if (i == 1) {
                // A restart keeps the lock.
                reopen();
                // The new service replaces the one that was given the old store. The lock it
                // reports must have come from the file.
                s = service();
                QCOMPARE(s->disableAttemptState().status, Status::locked);
            }
            // At exactly lockedUntil the lock is over. The count stays, so the next wrong PIN goes
            // straight to the following step.
            m_clock->advance(1);
            QCOMPARE(s->disableAttemptState().status, Status::ready);
            QCOMPARE(s->disableAttemptState().failedAttempts, 4 + i);
        }
        const auto ok = disable(*s, QStringLiteral("1234"));
        QCOMPARE(ok.status, Status::success);
        QCOMPARE(ok.failedAttempts, 0);
        QVERIFY(!s->isEnabled.value());
        // Success removes both keys instead of storing zeros, which leaves the store as if no
        // attempt had been made.
        QVERIFY(!m_store->contains(QString::fromLatin1(MinorModeService::kAttemptsKey)));
        QVERIFY(!m_store->contains(QString::fromLatin1(MinorModeService::kLockedUntilKey)));
    }

    // Four wrong PINs reach the first lock. Enabling with the right PIN is accepted during that
    // lock and ends it along with the count, though the mode was already on.
    void enablingClearsTheCount()
    {
        auto s = service();
        QVERIFY(s->enableWithPin(QStringLiteral("1234")).result());
        for (int n = 0; n < 4; ++n)
            (void)disable(*s, QStringLiteral("0000"));
        QCOMPARE(s->disableAttemptState().status, Status::locked);
        // A wrong PIN while enabling never counts.
        QVERIFY(!s->enableWithPin(QStringLiteral("0000")).result());
        QCOMPARE(s->disableAttemptState().failedAttempts, 4);
        QVERIFY(s->enableWithPin(QStringLiteral("1234")).result());
        QCOMPARE(s->disableAttemptState().status, Status::ready);
        QCOMPARE(s->disableAttemptState().failedAttempts, 0);
    }

    // The prompt shows only while the mode is off and the prompt has not been suppressed. Enabling
    // hides it for as long as the mode is on, whereas suppressing it is stored and still holds
    // after a restart.
    void launchPrompt()
    {
        auto s = service();
        QVERIFY(s->shouldPromptOnLaunch());
        QVERIFY(s->enableWithPin(QStringLiteral("1234")).result());
        QVERIFY(!s->shouldPromptOnLaunch());
        QCOMPARE(disable(*s, QStringLiteral("1234")).status, Status::success);
        QVERIFY(s->shouldPromptOnLaunch());
        QVERIFY(waitReady(s->setPromptSuppressed()));
        QVERIFY(!s->shouldPromptOnLaunch());
        reopen();
        QVERIFY(!service()->shouldPromptOnLaunch());
    }

    // With nothing to stop, the sweep must still finish, and without an error; otherwise a caller
    // waiting for it would never go on.
    void sweepWithNothingRegisteredCompletes()
    {
        const auto swept = sweepExplicitPlayback();
        QVERIFY(waitReady(swept));
        QVERIFY(!swept.hasError());
    }
};

QTEST_GUILESS_MAIN(TstMinorModeService)
#include "tst_minor_mode_service.moc"
