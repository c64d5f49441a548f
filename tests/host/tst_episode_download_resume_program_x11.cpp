// The real program against the stand-in in the test environment, with an unfinished download of a
// sample episode in its table: killed (SIGKILL) while the stand-in trickles the audio and started
// again, it resumes with a range from the partial file's length and finishes with the audio
// byte for byte, its size in the row and the subtitle package beside it. A server that closes
// early leaves the download failed with its partial file kept.
#include "services/download/episode_download_service.h"
#include "services/download/episode_download_store.h"
#include "services/playback/playback_database.h"
#include "services/playback/sql_connection.h"
#include "support/file_bytes.h"
#include "support/program_home.h"
#include "support/running_program.h"
#include "support/standin_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Part of every folder name and row here, and the first half of the key
// "show-slow-english|ses-002" that the failure log is searched for.
const QString kShow = QStringLiteral("show-slow-english");

QByteArray lines(const QString &text)
{
    return QStringLiteral(R"([{"idx":0,"start_ms":0,"end_ms":4000,"text":"%1"}])").arg(text).toUtf8();
}

} // namespace

class TestEpisodeDownloadResumeProgram : public QObject
{
    Q_OBJECT

    ProgramHome m_home;
    // Declared after m_home because its directory is taken from it. Members are destroyed in
    // reverse order, so the server object also goes before the temporary home does.
    StandinServerProcess m_standin{m_home.filePath(QStringLiteral("standin"))};

    QString support() const { return m_home.filePath(QStringLiteral("data/Wombeck/Quokka")); }
    QString folderOf(const QString &guid) const
    {
        return support() + QStringLiteral("/episode_downloads/") +
               EpisodeDownloadService::episodeFolderName(kShow, guid);
    }
    // The name of a finished download. While it is being received the audio lies beside it with
    // ".part" added, and the tests use the two names to tell the states apart.
    QString audioOf(const QString &guid) const { return folderOf(guid) + QStringLiteral("/audio.mp3"); }
    QString served(const QString &guid) const
    {
        return m_home.filePath(QStringLiteral("standin/audio/%1.mp3").arg(guid));
    }

    // Both runs of the resume test start the same way on the same home, so the second finds the
    // row and partial file that the first left.
    std::unique_ptr<RunningProgram> start()
    {
        QProcessEnvironment env;
        env.insert("QUOKKA_AUDIO_OUTPUT", "null");
        return RunningProgram::start(m_home, env);
    }

    // The unfinished download of the episode, as a run that stopped midway leaves it.
    void plantUnfinished(const QString &guid, const QString &title)
    {
        // The connection and store are local, so they are gone when this returns and before the
        // caller starts the program on the same database file.
        auto db = PlaybackDatabase::openFile(support() + QStringLiteral("/") +
                                             QString::fromLatin1(PlaybackDatabase::kFileName));
        QVERIFY(db);
        SqliteEpisodeDownloadStore store(db);
        // done is left unset, and no audio size or subtitle metadata is given. The program has to
        // supply these when it finishes the download.
        EpisodeDownloadRecord r;
        r.showId = kShow;
        r.rssGuid = guid;
        r.title = title;
        r.showTitle = QStringLiteral("Slow English Stories");
        r.audioUrl = m_standin.baseUrl() + QStringLiteral("/files/audio/%1.mp3").arg(guid);
        r.audioPath = EpisodeDownloadService::episodeFolderName(kShow, guid) + QStringLiteral("/audio.mp3");
        r.createdAtMs = r.updatedAtMs = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(!store.upsert(r).hasError());
    }

    // The row as the running program left it, read without writing (the program holds the file).
    std::optional<EpisodeDownloadRecord> recordOf(const QString &guid)
    {
        // Meant for polling: a database error, such as a file that is still locked, becomes an
        // empty result, and the caller simply asks again. A missing row gives the same empty
        // result.
        try {
            SqlConnection db(support() + QStringLiteral("/") +
                                 QString::fromLatin1(PlaybackDatabase::kFileName),
                             SqlConnection::Mode::readOnly);
            // Lets SQLite wait up to two seconds for a lock held by the program before it reports
            // the file as busy.
            db.execScript("PRAGMA busy_timeout = 2000");
            auto s = db.prepare(
                "SELECT state, audio_bytes, subtitle_meta FROM episode_downloads WHERE rss_guid = ?1");
            s.bind(1, guid);
            if (!s.step())
                return std::nullopt;
            // Only the selected columns and the guid are filled in. A NULL size reads as 0, and
            // the other fields keep their defaults, so they must not be compared.
            EpisodeDownloadRecord r;
            r.rssGuid = guid;
            r.done = s.integer(0) != 0;
            r.audioBytes = s.optInteger(1).value_or(0);
            r.subtitleMeta = SubtitleCacheMeta::tryParse(s.text(2));
            return r;
        } catch (const SqlError &) {
            return std::nullopt;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())
            QSKIP("sox is not installed");
        QVERIFY(m_home.isValid());
        // The sample show's audio (a minute of tone), transcript and its Chinese and Japanese translations.
        for (const QString &guid : {QStringLiteral("ses-001"), QStringLiteral("ses-002")}) {
            // sox does not create directories, so the target's directory has to exist first.
            QDir().mkpath(QFileInfo(served(guid)).absolutePath());
            QProcess sox;
            sox.start(QStringLiteral("sox"),
                      {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                       QStringLiteral("-c"), QStringLiteral("1"), served(guid), QStringLiteral("synth"),
                       QStringLiteral("60"), QStringLiteral("sine"), QStringLiteral("440")});
            QVERIFY(sox.waitForFinished(30000) && sox.exitCode() == 0);
            const QString transcripts = m_home.filePath(QStringLiteral("standin/transcripts/"));
            QVERIFY(writeFileBytes(transcripts + guid + QStringLiteral(".json"),
                                   lines(QStringLiteral("A tone."))));
            QVERIFY(writeFileBytes(transcripts + guid + QStringLiteral(".zh-Hans.json"),
                                   lines(QStringLiteral("一个音"))));
            QVERIFY(writeFileBytes(transcripts + guid + QStringLiteral(".ja.json"),
                                   lines(QStringLiteral("音です"))));
        }
        // At the trickle of 4096 bytes per 100 ms, 200 KB takes 50 steps, or about five seconds.
        // The kill comes at 48 KB, after 12 steps, which leaves plenty still to receive.
        QVERIFY(QFileInfo(served(QStringLiteral("ses-001"))).size() > 200 * 1024);
        QVERIFY2(m_standin.start(), qPrintable(m_standin.error()));
        m_home.setPorts({m_standin.port(), m_home.ports().auth});
    }

    void killedMidwayResumesWithARange()
    {
        m_standin.reset();
        const QString guid = QStringLiteral("ses-001");
        plantUnfinished(guid, QStringLiteral("The Lighthouse"));
        const QString part = audioOf(guid) + QStringLiteral(".part");
        // Read from the served file, as the length the encoder gives a minute of tone is not fixed
        // here.
        const qint64 total = QFileInfo(served(guid)).size();
        // About 40 KB a second, so the program is still receiving when it is killed.
        m_standin.addFault(
            {{"path", "/files/audio/ses-001.mp3"}, {"trickle_bytes", 4096}, {"trickle_interval_ms", 100}});
        {
            auto program = start();
            // Waits for a partial file of at least 48 KB, so the resume has a real offset to
            // continue from. A failure prints the program's output.
            QVERIFY2(QTest::qWaitFor([&] { return QFileInfo(part).size() >= 48 * 1024; }, 30000),
                     qPrintable(program->log + QString::fromUtf8(program->process.readAll())));
            // SIGKILL gives the program no chance to tidy up or save its state, so the second run
            // has only what was already on disk.
            program->process.kill();
            QVERIFY(program->process.waitForFinished(5000));
            // Qt reports a process ended by a signal as CrashExit. A program that had quit by
            // itself before the kill would give NormalExit and fail here.
            QCOMPARE(program->process.exitStatus(), QProcess::CrashExit);
        }
        // Measured after the process has ended, so the length can no longer grow. It is the offset
        // expected in the next run's request.
        const qint64 kept = QFileInfo(part).size();
        QVERIFY2(kept > 0 && kept < total, qPrintable(QString::number(kept)));
        // The final name must not exist for an incomplete file, or a partial download could be
        // taken for a finished one.
        QVERIFY(!QFileInfo::exists(audioOf(guid)));

        auto again = start();
        QVERIFY2(QTest::qWaitFor([&] { return recordOf(guid) && recordOf(guid)->done; }, 60000),
                 qPrintable(again->log + QString::fromUtf8(again->process.readAll())));
        const auto seen = m_standin.requests(QStringLiteral("/files/audio/ses-001.mp3"));
        // At least one request from each run. More are accepted, and the last one is the one
        // checked.
        QVERIFY(seen.size() >= 2);
        // With 53248 bytes kept, for instance, the header must be "bytes=53248-": the first
        // missing byte is at offset 53248, because offsets start at 0, and the open end asks for
        // all the rest.
        QCOMPARE(recordedHeader(seen.back(), QStringLiteral("Range")), QStringLiteral("bytes=%1-").arg(kept));
        // Comparing the content catches a gap or a repeated stretch at the joint, which a matching
        // size alone might hide.
        QCOMPARE(readFileBytes(audioOf(guid)), readFileBytes(served(guid)));
        QVERIFY(!QFileInfo::exists(part));
        const auto row = recordOf(guid);
        // The full size is expected, not just the bytes received by the second run.
        QCOMPARE(row->audioBytes, total);
        QVERIFY(row->subtitleMeta);
        // The comparison depends on order: ja comes before zh-Hans.
        QCOMPARE(row->subtitleMeta->translations,
                 (QList<QString>{QStringLiteral("ja"), QStringLiteral("zh-Hans")}));
        QCOMPARE(readFileBytes(folderOf(guid) + QStringLiteral("/transcript.json")),
                 lines(QStringLiteral("A tone.")));
        QCOMPARE(readFileBytes(folderOf(guid) + QStringLiteral("/translation.1.zh-Hans.json")),
                 lines(QStringLiteral("一个音")));
        QCOMPARE(readFileBytes(folderOf(guid) + QStringLiteral("/translation.1.ja.json")),
                 lines(QStringLiteral("音です")));
    }

    void serverClosingEarlyKeepsThePartial()
    {
        m_standin.reset();
        const QString guid = QStringLiteral("ses-002");
        plantUnfinished(guid, QStringLiteral("A Walk in the Rain"));
        // The cut comes far below the full length, as ses-002 is made by the same one-minute sox
        // command as ses-001.
        m_standin.addFault({{"path", "/files/audio/ses-002.mp3"}, {"cut_after", 30000}, {"times", 0}});
        auto program = start();
        // The log line marks the moment when the program has given up, so the files and the row
        // are looked at only after that.
        QVERIFY2(program->waitForLog(QStringLiteral("Episode download failed show-slow-english|ses-002")),
                 qPrintable(program->log));
        const qint64 kept = QFileInfo(audioOf(guid) + QStringLiteral(".part")).size();
        // Some audio must have been kept, yet less than the 30000 bytes of the cut. Zero would
        // mean that the partial file is empty or gone.
        QVERIFY2(kept > 0 && kept < 30000, qPrintable(QString::number(kept)));
        QVERIFY(!QFileInfo::exists(audioOf(guid)));
        const auto row = recordOf(guid);
        QVERIFY(row);
        // The row outlives the failure and stays unfinished.
        QVERIFY(!row->done);
    }
};

// No window is made in this process. The application object is needed for the event loop behind
// the waits and child processes, and the program under test runs separately.
QTEST_GUILESS_MAIN(TestEpisodeDownloadResumeProgram)
#include "tst_episode_download_resume_program_x11.moc"
