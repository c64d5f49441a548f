// The host window and the application library in a fresh test-environment profile play "adb-001",
// whose served audio carries a 47.5 s ad that the transcript's audio lacks: the subtitles wait
// behind the aligning state, the host decodes the cached audio, the fingerprint round finds the
// ad, and the current line follows the audio actually heard. A second start over the same profile
// (a child process) takes the alignment from the cache and fetches no fingerprint.
// quokka-test-timeout: 600 (two starts of the program, each slow on a loaded machine)
#include "app/config/app_config.h"
#include "app/main.h"
#include "features/episode_detail/episode_detail_page.h"
#include "features/player/subtitle_controller.h"
#include "host/app_window.h"
#include "platform/key_value_store.h"
#include "services/audio/audio_player_service.h"
#include "services/auth/auth_controller.h"
#include "services/auth/hosted_auth_client.h"
#include "services/captcha/captcha_failover.h"
#include "services/logger/app_logger.h"

#include "support/program_home.h"
#include "support/standin_server.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

namespace {

using json = nlohmann::json;

const char *const kChildProfile = "QUOKKA_AD_ALIGNMENT_PROFILE";

bool logged(const QString &text)
{
    for (const AppLogRecord &r : AppLogger::instance().records())
        if (r.text().contains(text))
            return true;
    return false;
}

json readJson(const QString &path)
{
    std::ifstream in(path.toStdString());
    return json::parse(in, nullptr, false);
}

} // namespace

class TestAdAlignmentProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_home;
    bool m_child = qEnvironmentVariableIsSet(kChildProfile);
    std::optional<StandinServerProcess> m_api;
    // The parent's sign-in (access token, refresh token, user id), which the child restores.
    QStringList m_session;
    std::unique_ptr<AppWindow> m_window;
    json m_meta;
    json m_transcript;

    QString data() const { return m_home + QStringLiteral("/standin-data"); }

    SubtitleController &controller() { return *SubtitleController::maybe(); }

    // Starts the episode as the episode page starts it: through the registered playback service.
    void play()
    {
        RssEpisode episode;
        episode.guid = QStringLiteral("adb-001");
        episode.title = QStringLiteral("Three Voices");
        // The child finds the parent's stand-in through the ports it was handed.
        episode.audioUrl = AppEnv(AppEnv::test1).apiBaseUrl() + QStringLiteral("/files/audio/adb-001.mp3");
        episode.durationMs = m_meta["duration_ms"].get<qint64>();
        (void)AudioPlayerService::to()->playEpisode(episode, std::nullopt, QStringLiteral("show-ad-break"),
                                                    QStringLiteral("Stories with a Break"));
    }

    // The player time of the middle of transcript line i, before (false) or after (true) the ad.
    qint64 middleOf(int i, bool afterAd) const
    {
        const json &line = m_transcript.at(std::size_t(i));
        const qint64 mid = (line["start_ms"].get<qint64>() + line["end_ms"].get<qint64>()) / 2;
        return afterAd ? mid + m_meta["ad_ms"].get<qint64>() : mid;
    }

    // The last line that ends before the ad, and the first that starts after it (transcript time).
    std::pair<int, int> linesAroundTheAd() const
    {
        const qint64 at = m_meta["ad_start_ms"].get<qint64>();
        int before = -1;
        int after = -1;
        for (std::size_t i = 0; i < m_transcript.size(); ++i) {
            if (m_transcript[i]["end_ms"].get<qint64>() <= at)
                before = int(i);
            if (after < 0 && m_transcript[i]["start_ms"].get<qint64>() >= at)
                after = int(i);
        }
        return {before, after};
    }

    void seek(qint64 ms)
    {
        (void)AudioPlayerService::to()->seekTo(ms);
        QCOMPARE(AudioPlayerService::to()->position(), ms);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_home = m_child ? qEnvironmentVariable(kChildProfile) : m_tmp.path();
        ProgramHome::enterInProcess(m_home);
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

        if (!m_child) {
            // One stand-in on both ports: a session it issues passes its API routes. It reads its
            // files on each request, so the data is made once its port is known.
            m_api.emplace(data());
            QVERIFY2(m_api->startWithAuth(), qPrintable(m_api->error()));
            TestEnvPorts{m_api->port(), m_api->authPort()}.enterInProcess();
            QString made;
            QVERIFY2(makeStandinSampleData(data(), m_api->baseUrl(), &made), qPrintable(made));
            const QString settings = m_home + "/data/Wombeck/Quokka/quokka_settings.json";
            QDir().mkpath(QFileInfo(settings).absolutePath());
            std::ofstream(settings.toStdString()) << R"({"app_env.selected.v1": "test1"})";
        }
        m_meta = readJson(data() + "/transcripts/adb-001.meta.json");
        m_transcript = readJson(data() + "/transcripts/adb-001.json");
        QVERIFY(m_meta.is_object() && m_transcript.is_array());

        qk::EngineProject project;
        project.entryPoint = [] { return app::main(); };
        m_window = std::make_unique<AppWindow>(project);
        QVERIFY(m_window->create(QStringLiteral("Quokka")));
        QVERIFY(
            QTest::qWaitFor([] { return SubtitleController::maybe() && AudioPlayerService::to(); }, 30000));
        // Subtitles are for signed-in users: the first start signs in by code, the second finds
        // the session in the Secret Service.
        auto *auth = AuthController::to();
        QVERIFY(auth);
        if (!m_child) {
            const QString phone = QStringLiteral("13800138000");
            CaptchaFailover::to().recordIssued(CaptchaProvider::qkSliderCaptcha);
            const auto sent = auth->sendOtp(m_api->sliderTicket(), phone);
            QVERIFY(waitReady(sent) && sent.result());
            const auto verified = auth->verifyOtp(QStringLiteral("123456"), phone);
            QVERIFY(waitReady(verified) && verified.result());
            const auto session = HostedAuthClient::instance()->currentSession();
            m_session = {session->accessToken, session->refreshToken, session->userId()};
        }
        // The second start reads the session from the Secret Service and refreshes it: slow on a
        // loaded machine.
        QVERIFY2(QTest::qWaitFor([auth] { return auth->isLoggedIn(); }, 60000),
                 "not signed in after 60 s (the first start by code, the second from the Secret Service)");
    }

    void cleanupTestCase()
    {
        if (m_window)
            m_window->close();
        m_window.reset();
    }

    void firstPlayAlignsAroundTheAd()
    {
        if (m_child)
            QSKIP("the first start runs in the parent");
        SubtitleController &c = controller();
        QList<bool> aligningSeen;
        c.aligning.listen(&c, [&](const bool &v) { aligningSeen << v; });
        play();
        QVERIFY(QTest::qWaitFor([&] { return !c.sentences().isEmpty(); }, 30000));
        QCOMPARE(c.sentences().size(), int(m_transcript.size()));
        QVERIFY(c.hasTranslation());
        QVERIFY(QTest::qWaitFor([&] { return logged("Fingerprint full matched: coverage="); }, 90000));
        QVERIFY(QTest::qWaitFor([&] { return !c.aligning(); }, 30000));
        QVERIFY2(aligningSeen.size() >= 2 && aligningSeen.first() && !aligningSeen.last(),
                 qPrintable(QString::number(aligningSeen.size())));

        // The reference came from the content host, bare (a round that starts before the prefetch
        // has ended fetches it too).
        const json fetched = m_api->requests("/files/fingerprints/adb-001.qkfp");
        QVERIFY(!fetched.empty());
        for (const json &h : fetched[0]["headers"]) {
            const QString name = QString::fromStdString(h[0].get<std::string>()).toLower();
            QVERIFY2(name != u"authorization" && !name.startsWith(u"x-"), qPrintable(name));
        }

        const qint64 adAt = m_meta["ad_start_ms"].get<qint64>();
        const qint64 adMs = m_meta["ad_ms"].get<qint64>();
        const QList<AlignmentSegment> segments = c.mapper().segments();
        QVERIFY(!segments.isEmpty());
        QVERIFY2(std::llabs(segments.first().offsetMs) <= 64,
                 qPrintable(QString::number(segments.first().offsetMs)));
        QVERIFY2(std::llabs(segments.last().offsetMs + adMs) <= 64,
                 qPrintable(QString::number(segments.last().offsetMs)));
        QCOMPARE(c.adBreaks().size(), 1);
        QVERIFY2(std::llabs(c.adBreaks()[0].startMs - adAt) <= 2500,
                 qPrintable(QString::number(c.adBreaks()[0].startMs)));
        QVERIFY(std::llabs(c.adBreaks()[0].endMs - (adAt + adMs)) <= 2500);

        // The drift report of the round.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const json &r : m_api->requests("/api/v1/podcast/subtitle-drift"))
                    if (json::parse(r["body"].get<std::string>()).value("method", "") == "fingerprint")
                        return true;
                return false;
            },
            30000));
        json report;
        for (const json &r : m_api->requests("/api/v1/podcast/subtitle-drift")) {
            const json body = json::parse(r["body"].get<std::string>());
            if (body.value("method", "") == "fingerprint")
                report = body;
        }
        QCOMPARE(report["applied"].get<bool>(), true);
        QCOMPARE(report["dai"].get<bool>(), true);
        QCOMPARE(report["episode_id"].get<std::string>(), std::string("ep-adb-001"));

        // The line being spoken before the ad, none during it, the right one after it.
        const auto [before, after] = linesAroundTheAd();
        QVERIFY(before >= 0 && after > before);
        (void)AudioPlayerService::to()->pause();
        seek(middleOf(before, false));
        QCOMPARE(c.currentIndex(), std::optional<int>(before));
        seek(adAt + adMs / 2);
        QCOMPARE(c.currentIndex(), std::optional<int>());
        QCOMPARE(c.currentAdBreak(), std::optional<int>(0));
        seek(middleOf(after, true));
        QCOMPARE(c.currentIndex(), std::optional<int>(after));
        QCOMPARE(c.currentAdBreak(), std::optional<int>());

        // Playing across the ad's end.
        const qint64 breakEnd = c.adBreaks()[0].endMs;
        seek(breakEnd - 1500);
        QCOMPARE(c.currentIndex(), std::optional<int>());
        (void)AudioPlayerService::to()->resume();
        QVERIFY(
            QTest::qWaitFor([&] { return AudioPlayerService::to()->position() > breakEnd + 300; }, 60000));
        QVERIFY(c.currentIndex().has_value());
        QCOMPARE(c.currentAdBreak(), std::optional<int>());
        QVERIFY(*c.currentIndex() >= after - 1 && *c.currentIndex() <= after);
        (void)AudioPlayerService::to()->pause();
        QVERIFY(qk::KeyValueStore::settings()->flush());
    }

    // The lines spoken just before the ad keep their own times (the matcher starts the second
    // segment inside the ad), a tap on one seeks there, and a note's play chip on the episode page
    // seeks to where its line plays: after the ad, shifted by it.
    void linesAndNotesAroundTheAd()
    {
        if (m_child)
            QSKIP("the first start runs in the parent");
        SubtitleController &c = controller();
        QVERIFY(!c.mapper().isIdentity());
        const qint64 adAt = m_meta["ad_start_ms"].get<qint64>();
        const qint64 adMs = m_meta["ad_ms"].get<qint64>();
        const auto [before, after] = linesAroundTheAd();
        QVERIFY(before >= 4);
        for (int i = before - 4; i <= before; ++i) {
            const Sentence &line = c.sentences()[i];
            QVERIFY2(std::llabs(c.displayMs(line) - line.startMs) <= 64,
                     qPrintable(QStringLiteral("line %1 at %2 labelled %3")
                                    .arg(i)
                                    .arg(line.startMs)
                                    .arg(c.displayMs(line))));
        }
        c.seekToSentence(before);
        QVERIFY(QTest::qWaitFor([&] { return AudioPlayerService::to()->position() < adAt; }, 5000));
        QVERIFY(std::llabs(AudioPlayerService::to()->position() - c.sentences()[before].startMs) <= 64);
        QCOMPARE(c.currentIndex(), std::optional<int>(before));

        // A note on the first line after the ad, opened from the episode page.
        const json &line = m_transcript.at(std::size_t(after));
        const qint64 noteMs = line["start_ms"].get<qint64>();
        json note = {{"id", "n-after-ad"},
                     {"episode_id", "ep-adb-001"},
                     {"start_ms", noteMs},
                     {"sentence", line.value("text", std::string("After the break."))},
                     {"annotation", "The first line after the break."},
                     {"episode_title", "Three Voices"},
                     {"show_title", "Stories with a Break"}};
        m_api->setState(
            {{"notes_seed", {{"user", m_session[2].toStdString()}, {"notes", json::array({note})}}}});
        RssEpisode episode;
        episode.guid = QStringLiteral("adb-001");
        episode.title = QStringLiteral("Three Voices");
        episode.audioUrl = QStringLiteral("http://127.0.0.1:%1/files/audio/adb-001.mp3").arg(m_api->port());
        episode.durationMs = m_meta["duration_ms"].get<qint64>();
        // The episode's page, as the episode player opens it over the playing episode.
        EpisodeDetailArguments arguments;
        arguments.showId = QStringLiteral("show-ad-break");
        arguments.showTitle = QStringLiteral("Stories with a Break");
        arguments.episode = episode;
        QWidget holder;
        holder.resize(1180, 800);
        auto *page = new EpisodeDetailPage(arguments, nullptr, &holder);
        page->setGeometry(holder.rect());
        holder.show();
        page->goToSection(0);
        QWidget *chip = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                return (chip = page->findChild<QWidget *>(QStringLiteral("episode-note-jump-n-after-ad")));
            },
            15000));
        // The chip takes Return as it takes a click.
        chip->setFocus();
        QTest::keyClick(chip, Qt::Key_Return);
        const qint64 expected = noteMs + adMs;
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return std::llabs(AudioPlayerService::to()->position() - expected) <= 2500; }, 5000),
            qPrintable(QStringLiteral("at %1, expected about %2")
                           .arg(AudioPlayerService::to()->position())
                           .arg(expected)));
        (void)AudioPlayerService::to()->pause();
    }

    void secondStartUsesTheCache()
    {
        if (m_child)
            QSKIP("runs the child");
        m_api->reset();
        // The reset forgets sessions: the one the child restores from the Secret Service is known
        // again.
        QVERIFY(!m_session.isEmpty());
        m_api->addSession(m_session[0], m_session[1], m_session[2]);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildProfile, m_home);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("cachedAlignmentInChild")});
        QVERIFY2(child.waitForFinished(240000), "the second start did not finish within 240 s");
        const QByteArray output = child.readAll();
        QByteArray verdicts;
        for (const QByteArray &line : output.split('\n'))
            if (line.startsWith("FAIL") || line.startsWith("   Loc") || line.startsWith("PASS") ||
                line.startsWith("   Act") || line.startsWith("   Exp"))
                verdicts += line + '\n';
        QVERIFY2(child.exitCode() == 0, verdicts.constData());
        QVERIFY2(verdicts.contains("PASS   : TestAdAlignmentProgram::cachedAlignmentInChild()"),
                 verdicts.constData());
        QVERIFY(m_api->requests("/files/fingerprints/").empty());
        QVERIFY(!m_api->requests("/api/v1/podcast/transcripts/batch").empty());
    }

    void cachedAlignmentInChild()
    {
        if (!m_child)
            QSKIP("the second start runs in a child process");
        SubtitleController &c = controller();
        play();
        QVERIFY(QTest::qWaitFor([&] { return logged("Cached alignment applied provisional=false"); }, 30000));
        QCOMPARE(c.adBreaks().size(), 1);
        QVERIFY(!c.aligning());
        // The audio fills the cache; no round runs.
        QVERIFY(QTest::qWaitFor([] { return AudioPlayerService::to()->cacheProgress().value_or(0) >= 1.0; },
                                30000));
        QTest::qWait(500);
        QVERIFY(!c.fingerprintRunning());
        QVERIFY(!logged("Fingerprint "));
        (void)AudioPlayerService::to()->pause();
    }
};

QTEST_MAIN(TestAdAlignmentProgram)
#include "tst_ad_alignment_program.moc"
