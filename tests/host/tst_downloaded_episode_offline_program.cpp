// The host window and the application library in a fresh test-environment profile with no server
// answering: a downloaded episode plays from its file on disk, and its subtitles and translation come
// from the package saved beside it.
#include "app/config/app_config.h"
#include "app/main.h"
#include "features/player/subtitle_controller.h"
#include "host/app_window.h"
#include "services/audio/audio_player_service.h"
#include "services/auth/auth_controller.h"
#include "services/captcha/captcha_failover.h"
#include "services/download/episode_download_service.h"
#include "services/download/episode_download_store.h"
#include "services/playback/playback_database.h"
#include "support/file_bytes.h"
#include "support/program_home.h"
#include "support/standin_server.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The same pair names the download's folder, keys its database row and identifies the episode
// handed to the player. All three uses must agree, or the saved copy would not be found for the
// episode.
const QString kShow = QStringLiteral("show-slow-english");
const QString kGuid = QStringLiteral("ses-001");

} // namespace

class TestDownloadedEpisodeOfflineProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<AppWindow> m_window;

    // Where the episode is served in the test environment (by nothing once signed in).
    static QString audioUrl()
    {
        // Goes into both the planted row and the episode that is played, so the two describe the
        // same audio. It is built from the test1 environment, the one that the settings file
        // selects.
        return AppEnv(AppEnv::test1).apiBaseUrl() + QStringLiteral("/files/audio/") + kGuid +
               QStringLiteral(".mp3");
    }
    // The program's data directory inside the temporary home. Settings, database and downloads are
    // all planted under it before the window exists.
    QString support() const { return m_home.filePath(QStringLiteral("data/Wombeck/Quokka")); }
    QString folder() const
    {
        return support() + QStringLiteral("/episode_downloads/") +
               EpisodeDownloadService::episodeFolderName(kShow, kGuid);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips the test functions too, so a machine without sox reports no
        // failure here.
        if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())
            QSKIP("sox is not installed");
        // Comes before any other setup, so that everything opened in this process afterwards
        // belongs to the temporary profile.
        ProgramHome::enterInProcess(m_home.path());
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // The stand-in answers only while signing in; its ports are the test environment's for the
        // whole run, so the program finds no server once it has stopped.
        StandinServerProcess server;
        QVERIFY2(server.startWithAuth(), qPrintable(server.error()));
        TestEnvPorts{server.port(), server.authPort()}.enterInProcess();
        // "test1" makes the program use the environment whose ports were just set, and "ja" asks
        // for the language of the translation saved below.
        QVERIFY(
            writeFileBytes(support() + QStringLiteral("/quokka_settings.json"),
                           R"({"app_env.selected.v1": "test1", "language_settings.native_lang.v1": "ja"})"));

        // A finished download with its package, as an earlier run left it.
        QProcess sox;
        sox.start(QStringLiteral("sox"),
                  {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"), QStringLiteral("-c"),
                   QStringLiteral("1"), folder() + QStringLiteral("/audio.mp3"), QStringLiteral("synth"),
                   QStringLiteral("8"), QStringLiteral("sine"), QStringLiteral("440")});
        QDir().mkpath(folder());
        QVERIFY(sox.waitForFinished(30000) && sox.exitCode() == 0);
        // One line spans 0 to 8000 ms, the full length of the 8-second tone, so it covers every
        // position the playback can reach.
        QVERIFY(writeFileBytes(folder() + QStringLiteral("/transcript.json"),
                               R"([{"idx":0,"start_ms":0,"end_ms":8000,"text":"A tone from disk."}])"));
        // The 1 and the ja in the file name repeat the pair {"ja":1} in the row's subtitle
        // metadata. Its idx 0 matches the transcript's idx 0, which is how the text belongs to "A
        // tone from disk."
        QVERIFY(writeFileBytes(folder() + QStringLiteral("/translation.1.ja.json"),
                               R"([{"idx":0,"text":"ディスクの音"}])"));
        auto db = PlaybackDatabase::openFile(support() + QStringLiteral("/") +
                                             QString::fromLatin1(PlaybackDatabase::kFileName));
        SqliteEpisodeDownloadStore store(db);
        EpisodeDownloadRecord r;
        r.showId = kShow;
        r.rssGuid = kGuid;
        r.title = QStringLiteral("The Lighthouse");
        r.audioUrl = audioUrl();
        // Relative to the episode_downloads directory, unlike folder(), which is the absolute path
        // of the same place.
        r.audioPath = EpisodeDownloadService::episodeFolderName(kShow, kGuid) + QStringLiteral("/audio.mp3");
        r.done = true;
        // Taken from the file just made, since the size of an encoded tone is not known
        // beforehand.
        r.audioBytes = QFileInfo(folder() + QStringLiteral("/audio.mp3")).size();
        // Must agree with the planted files: 8000 ms is the 8 seconds given to sox, and ja with
        // source 1 is the translation file above.
        r.subtitleMeta = SubtitleCacheMeta::tryParse(
            R"({"episode_id":"ep-ses-001","transcript_audio_duration_ms":8000,"translations":["ja"],"translation_sources":{"ja":1}})");
        r.createdAtMs = r.updatedAtMs = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(!store.upsert(r).hasError());
        db.reset();

        qk::EngineProject project;
        project.entryPoint = [] { return app::main(); };
        // Built only after settings, files and row are on disk, so the program finds them at its
        // first start.
        m_window = std::make_unique<AppWindow>(project);
        QVERIFY(m_window->create(QStringLiteral("Quokka")));
        // The services appear some time after create() returns. Until then these lookups give
        // null, so nothing below may use them before this wait has passed.
        QVERIFY(QTest::qWaitFor(
            [] {
                return SubtitleController::maybe() && AudioPlayerService::to() &&
                       EpisodeDownloadService::to();
            },
            30000));
        // Subtitles are for signed-in users: sign in by code while the stand-in answers, then go
        // offline for the rest of the test.
        auto *auth = AuthController::to();
        QVERIFY(auth);
        const QString phone = QStringLiteral("13800138000");
        CaptchaFailover::to().recordIssued(CaptchaProvider::qkSliderCaptcha);
        const auto sent = auth->sendOtp(server.sliderTicket(), phone);
        QVERIFY(waitReady(sent) && sent.result());
        const auto verified = auth->verifyOtp(QStringLiteral("123456"), phone);
        QVERIFY(waitReady(verified) && verified.result());
        // The signed-in state is awaited separately from the verification result, because stopping
        // the server before it is reached would leave the user without subtitles.
        QVERIFY2(QTest::qWaitFor([auth] { return auth->isLoggedIn(); }, 30000), "not signed in after 30 s");
        server.stop();
    }

    void cleanupTestCase()
    {
        // This also runs when initTestCase stopped early, for example without sox, and then there
        // is no window to close.
        if (m_window)
            m_window->close();
        m_window.reset();
    }

    void playsFromDiskWithItsSubtitles()
    {
        auto *player = AudioPlayerService::to();
        // Waits until the service knows the planted download. Playing earlier could start before
        // the copy on disk is known.
        QVERIFY(QTest::qWaitFor(
            [] { return EpisodeDownloadService::to()->statusOf(kShow, kGuid).has_value(); }, 30000));
        // The guid and address repeat the planted row. With the server stopped, the address itself
        // cannot supply any audio.
        RssEpisode episode;
        episode.guid = kGuid;
        episode.title = QStringLiteral("The Lighthouse");
        episode.audioUrl = audioUrl();
        (void)player->playEpisode(episode, std::nullopt, kShow, QStringLiteral("Slow English Stories"));
        // A playing state alone could be reported before any sound is read. A position past 300 ms
        // shows that the 8-second file is really advancing.
        QVERIFY(QTest::qWaitFor([&] { return player->isPlaying() && player->position() > 300; }, 60000));
        // Confirms which file is in use, by its full path, and not merely that something plays.
        QCOMPARE(
            player->cachedAudioFilePath(true),
            std::optional<QString>(QFileInfo(folder() + QStringLiteral("/audio.mp3")).absoluteFilePath()));
        // The pointer is not null here, since initTestCase waited for the controller.
        SubtitleController &c = *SubtitleController::maybe();
        // The sentences arrive separately from the audio, so playing does not yet mean that they
        // are loaded.
        QVERIFY(QTest::qWaitFor([&] { return !c.sentences().isEmpty(); }, 60000));
        QCOMPARE(c.sentences()[0].text, QStringLiteral("A tone from disk."));
        // The translation is optional, so the expected text is wrapped to compare both presence
        // and content: a missing translation fails here even when the sentence itself is right.
        QCOMPARE(c.sentences()[0].translation, std::optional<QString>(QStringLiteral("ディスクの音")));
        (void)player->pause();
    }
};

QTEST_MAIN(TestDownloadedEpisodeOfflineProgram)
#include "tst_downloaded_episode_offline_program.moc"
