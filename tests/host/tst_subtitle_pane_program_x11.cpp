// The host window and the application library in a fresh test-environment profile, signed in at the
// stand-in: the episode page of "adb-001" opened without autoplay plays from its call to action and
// shows the subtitle pane: the aligning chip, then bilingual rows whose current line rests at the
// follow position with its word lit; during the ad no line is current and the list rests on the
// line after it; a time label plays from there. A tapped word opens the dictionary card with its AI
// Explain action, as "Look up" on a selected word does, whose AI Explain opens the explanation
// sheet. "Science Corner" offers "Request subtitles" and turns
// "Queued"; the late-night show shows the unsupported view. With QUOKKA_VIEW_PNG_DIR set it writes the pane
// in both themes and layouts.
#include "app/main.h"
#include "app/nav/app_nav.h"
#include "app/theme/app_theme.h"
#include "features/explain/explain_sheet.h"
#include "features/player/dictionary_card.h"
#include "features/player/dictionary_controller.h"
#include "features/player/subtitle_controller.h"
#include "features/subtitle/sentence_tokens.h"
#include "features/subtitle/subtitle_list.h"
#include "features/subtitle/subtitle_stage.h"
#include "features/subtitle/transcription_views.h"
#include "host/app_window.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/auth/auth_controller.h"
#include "services/transcription/transcription_controller.h"

#include "support/program_home.h"
#include "support/standin_server.h"
#include "support/visible_widgets.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fstream>

namespace {

using json = nlohmann::json;

json readJson(const QString &path)
{
    std::ifstream in(path.toStdString());
    return json::parse(in, nullptr, false);
}

RssEpisode episodeOf(const QString &baseUrl, const QString &guid, const QString &title, qint64 durationMs)
{
    RssEpisode e;
    e.guid = guid;
    e.title = title;
    e.audioUrl = baseUrl + QStringLiteral("/files/audio/%1.mp3").arg(guid);
    e.durationMs = durationMs;
    return e;
}

} // namespace

class TestSubtitlePaneProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_home;
    std::optional<StandinServerProcess> m_api;
    std::unique_ptr<AppWindow> m_window;
    json m_meta;
    json m_transcript;

    QString data() const { return m_home + QStringLiteral("/standin-data"); }
    SubtitleController &controller() { return *SubtitleController::maybe(); }

    void seek(qint64 ms)
    {
        (void)AudioPlayerService::to()->seekTo(ms);
        QTRY_COMPARE(AudioPlayerService::to()->position(), ms);
    }

    // A turnstile token as the stand-in's script hands it to the page.
    QString captchaToken()
    {
        QNetworkAccessManager nam;
        QNetworkReply *reply =
            nam.get(QNetworkRequest(QUrl(m_api->authBaseUrl() + QStringLiteral("/turnstile/v0/api.js"))));
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 30000))
            return {};
        const QString script = QString::fromUtf8(reply->readAll());
        reply->deleteLater();
        return QRegularExpression(QStringLiteral("token=\"([^\"]+)\"")).match(script).captured(1);
    }

    void saveShots(const QString &stem)
    {
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        for (bool dark : {false, true}) {
            AppThemeHost::instance().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
            for (bool wide : {false, true}) {
                m_window->resize(wide ? QSize(1280, 800) : QSize(900, 800));
                QTest::qWait(400);
                m_window->grab().save(dir +
                                      QStringLiteral("/%1-%2-%3.png")
                                          .arg(stem, dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                               wide ? QStringLiteral("wide") : QStringLiteral("compact")));
            }
        }
        AppThemeHost::instance().setThemeMode(ThemeMode::light);
        m_window->resize(1280, 800);
        QTest::qWait(300);
    }

    void closeCard()
    {
        if (DictionaryCard *card = visibleOf<DictionaryCard>())
            card->closeWith(std::nullopt);
        QVERIFY(QTest::qWaitFor([] { return visibleOf<DictionaryCard>() == nullptr; }, 10000));
    }

    static QString wordOf(const QString &text, int k)
    {
        for (const SubtitleToken &t : tokenizeSentence(text))
            if (t.isWord && k-- == 0)
                return t.text;
        return {};
    }
    static QString firstWordOf(const QString &text) { return wordOf(text, 0); }

private Q_SLOTS:
    void initTestCase()
    {
        m_home = m_tmp.path();
        ProgramHome::enterInProcess(m_home);
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

        // One stand-in on both ports, so the sessions its sign-in issues open the API too. It reads
        // its files on each request, so the data is made once its port is known.
        m_api.emplace(data());
        QVERIFY2(m_api->startWithAuth(), qPrintable(m_api->error()));
        TestEnvPorts{m_api->port(), m_api->authPort()}.enterInProcess();
        QString made;
        QVERIFY2(makeStandinSampleData(data(), m_api->baseUrl(), &made), qPrintable(made));
        const QString settings = m_home + "/data/Wombeck/Quokka/quokka_settings.json";
        QDir().mkpath(QFileInfo(settings).absolutePath());
        std::ofstream(settings.toStdString())
            << R"({"app_env.selected.v1": "test1", "onboarding.completed.v1": true})";
        m_meta = readJson(data() + "/transcripts/adb-001.meta.json");
        m_transcript = readJson(data() + "/transcripts/adb-001.json");
        QVERIFY(m_meta.is_object() && m_transcript.is_array());

        qk::EngineProject project;
        project.entryPoint = [] { return app::main(); };
        m_window = std::make_unique<AppWindow>(project);
        QVERIFY(m_window->create(QStringLiteral("Quokka")));
        QVERIFY(QTest::qWaitFor(
            [] { return SubtitleController::maybe() && AudioPlayerService::to() && AuthController::to(); },
            30000));
        m_window->resize(1280, 800);
        QVERIFY(QTest::qWaitFor([this] { return m_window->shownAfterFirstFrame(); }, 30000));
        SubtitleList::reducedMotion() = false;
    }

    void cleanupTestCase()
    {
        if (m_window)
            m_window->close();
        m_window.reset();
    }

    void signInAtTheStandin()
    {
        // Signing in through the phone code, as the sign-in page does.
        auto *auth = AuthController::to();
        const QString phone = QStringLiteral("+8613912345678");
        auto sent = auth->sendOtp(captchaToken(), phone);
        QVERIFY(QTest::qWaitFor([&] { return sent.isReady(); }, 30000));
        QVERIFY(!sent.hasError() && sent.result());
        auto verified = auth->verifyOtp(QStringLiteral("123456"), phone);
        QVERIFY(QTest::qWaitFor([&] { return verified.isReady(); }, 30000));
        QVERIFY(auth->isLoggedIn());
    }

    void theEpisodePageShowsTheLivePane()
    {
        const qint64 durationMs = m_meta["duration_ms"].get<qint64>();
        AppNav::EpisodePlayerOptions options;
        options.autoplay = false;
        (void)AppNav::openEpisodePlayer(episodeOf(m_api->baseUrl(), QStringLiteral("adb-001"),
                                                  QStringLiteral("Three Voices"), durationMs),
                                        std::nullopt, QStringLiteral("show-ad-break"),
                                        QStringLiteral("Stories with a Break"), options);
        QWidget *cta = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (cta = visible(QStringLiteral("episode-subtitle-play-cta"))); },
                                60000));
        QVERIFY(
            !AudioPlayerService::to()->isCurrent(QStringLiteral("show-ad-break"), QStringLiteral("adb-001")));
        QTest::mouseClick(cta, Qt::LeftButton);

        // Alignment holds the rows back behind the aligning chip; then the rows come.
        QList<int> faces;
        bool chipSeen = false;
        const bool settled = QTest::qWaitFor(
            [&] {
                SubtitleStage *stage = visibleOf<SubtitleStage>();
                if (!stage)
                    return false;
                if (faces.isEmpty() || faces.last() != int(stage->face()))
                    faces << int(stage->face());
                chipSeen = chipSeen || visible(QStringLiteral("subtitle-aligning-chip"));
                return stage->face() == SubtitleFace::rows && stage->list() && !controller().aligning();
            },
            150000);
        QStringList seen;
        for (int f : faces)
            seen << QString::number(f);
        const QString state = QStringLiteral("faces=%1 sentences=%2 aligning=%3 loading=%4 failed=%5")
                                  .arg(seen.join(u','))
                                  .arg(controller().sentences().size())
                                  .arg(controller().aligning())
                                  .arg(controller().isLoading())
                                  .arg(controller().loadFailed());
        QVERIFY2(settled, qPrintable(state));
        QVERIFY2(faces.contains(int(SubtitleFace::aligning)) && chipSeen, qPrintable(state));
        // The new face is laid out by the next turns of the event loop.
        QVERIFY(QTest::qWaitFor([] { return visibleOf<SubtitleStage>()->list()->viewport()->height() > 200; },
                                30000));
        QVERIFY(controller().hasTranslation());
    }

    void theCurrentLineRestsAtTheFollowPosition()
    {
        auto *stage = visibleOf<SubtitleStage>();
        QVERIFY(stage && stage->list());
        SubtitleList *list = stage->list();
        (void)AudioPlayerService::to()->pause();
        // The middle of a line after the ad, at a word of it.
        const qint64 adAt = m_meta["ad_start_ms"].get<qint64>();
        const qint64 adMs = m_meta["ad_ms"].get<qint64>();
        int after = -1;
        for (std::size_t i = 0; i < m_transcript.size(); ++i)
            if (after < 0 && m_transcript[i]["start_ms"].get<qint64>() >= adAt)
                after = int(i);
        QVERIFY(after > 0);
        const int target = std::min(after + 3, int(m_transcript.size()) - 1);
        const json &line = m_transcript.at(std::size_t(target));
        seek((line["start_ms"].get<qint64>() + line["end_ms"].get<qint64>()) / 2 + adMs);
        QCOMPARE(controller().currentIndex(), target);
        QVERIFY(controller().currentWordIndex().has_value());
        QTRY_VERIFY(!list->programmaticScroll());
        const int row = list->rows().indexOf(target);
        QCOMPARE(list->currentRow(), row);
        const RowEdges edges = list->rowEdges(row);
        QVERIFY2((edges.leading >= 0 && edges.leading <= 0.45 && edges.trailing <= 1) ||
                     list->scrollOffset() == list->verticalScrollBar()->maximum(),
                 qPrintable(QString::number(edges.leading)));
        QVERIFY(list->strip(target));

        // During the ad no line is current and the list rests on the line after it.
        SubtitleList::reducedMotion() = true;
        seek(adAt + adMs / 2);
        QCOMPARE(controller().currentIndex(), std::nullopt);
        QCOMPARE(list->currentRow(), std::nullopt);
        QCOMPARE(list->anchor(), list->rows().indexOf(controller().adBreaks()[0].resumeIndex));
        const RowEdges resting = list->rowEdges(*list->anchor());
        QVERIFY2(resting.leading >= 0 && resting.leading <= 0.45,
                 qPrintable(QString::number(resting.leading)));
        SubtitleList::reducedMotion() = false;

        // A time label plays from there.
        const int first = list->rowsInView().first();
        const Sentence &s = controller().sentences()[list->rows()[first]];
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->bandRect(first).center());
        QTRY_COMPARE(AudioPlayerService::to()->position(), controller().displayMs(s));
    }

    // A word tapped in a line opens the dictionary card for it, with its AI Explain action.
    void aTappedWordOpensTheCard()
    {
        SubtitleList *list = visibleOf<SubtitleStage>()->list();
        (void)AudioPlayerService::to()->pause();
        SubtitleList::reducedMotion() = true;
        const int row = list->rowsInView().first();
        const QRectF word = list->wordRect(row, 0);
        QVERIFY(!word.isEmpty());
        const QString expected = firstWordOf(controller().sentences()[list->rows()[row]].text);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, word.center().toPoint());
        QVERIFY(QTest::qWaitFor([] { return visibleOf<DictionaryCard>() != nullptr; }, 15000));
        QCOMPARE(DictionaryController::to().word.value(), std::optional<QString>(expected));
        QTRY_VERIFY(visible(QStringLiteral("dict-explain")));
        saveShots(QStringLiteral("subtitle-word-card"));
        closeCard();
    }

    // "Look up" on a selected word opens the same card with its AI Explain action, which opens the
    // explanation sheet for that word.
    void lookUpFromASelectionOpensTheCardWithItsExplanation()
    {
        SubtitleList *list = visibleOf<SubtitleStage>()->list();
        const int row = list->rowsInView().first();
        const QRectF word = list->wordRect(row, 1);
        QVERIFY(!word.isEmpty());
        const QString expected = wordOf(controller().sentences()[list->rows()[row]].text, 1);
        QTimer::singleShot(300, [] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()))
                for (QAction *a : menu->actions())
                    if (a->objectName() == QStringLiteral("subtitle-menu-lookup")) {
                        menu->close();
                        a->trigger();
                    }
        });
        list->openSelectionMenu(word.center().toPoint());
        QVERIFY(QTest::qWaitFor([] { return visibleOf<DictionaryCard>() != nullptr; }, 15000));
        QCOMPARE(DictionaryController::to().word.value(), std::optional<QString>(expected));
        QWidget *explain = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (explain = visible(QStringLiteral("dict-explain"))); }, 10000));
        QTest::mouseClick(explain, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([] { return visibleOf<ExplainSheet>() != nullptr; }, 15000));
        QVERIFY(!visibleOf<DictionaryCard>());
        QWidget *close = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (close = visible(QStringLiteral("explain-close"))); }, 10000));
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([] { return visibleOf<ExplainSheet>() == nullptr; }, 10000));
        QCOMPARE(qk::Registry::instance().missingRegistrations(), QStringList());
    }

    void scienceCornerOffersARequest()
    {
        AppNav::EpisodePlayerOptions options;
        options.replaceStack = true;
        (void)AppNav::openEpisodePlayer(
            episodeOf(m_api->baseUrl(), QStringLiteral("dns-002"), QStringLiteral("Science Corner"), 5000),
            std::nullopt, QStringLiteral("show-daily-news"), QStringLiteral("Daily News in Simple English"),
            options);
        // The pane rebuilds its face as the statuses arrive: the request view is looked up afresh
        // each time, never held across a turn of the event loop.
        QVERIFY(QTest::qWaitFor([] { return visibleOf<TranscriptionRequestView>(); }, 60000));
        QCOMPARE(visibleOf<TranscriptionRequestView>()->actionState(), QStringLiteral("request"));
        saveShots(QStringLiteral("subtitle-request"));
        QPointer<QWidget> request = visible(QStringLiteral("transcription-request"));
        QVERIFY(request);
        QTest::mouseClick(request, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor(
            [] {
                auto *view = visibleOf<TranscriptionRequestView>();
                return view && view->actionState() == QStringLiteral("queued");
            },
            30000));
        // The new pill shows on the next turn of the event loop.
        QVERIFY(QTest::qWaitFor([] { return visible(QStringLiteral("transcription-waiting")); }, 30000));
        QCOMPARE(visible<QLabel>(QStringLiteral("transcription-waiting-text"))->text(),
                 QStringLiteral("Queued"));
        QCOMPARE(TranscriptionController::maybe()->currentInterval(),
                 TranscriptionController::kFastIntervalMs);
    }

    void theLateNightShowCannotBeTranscribed()
    {
        AppNav::EpisodePlayerOptions options;
        options.replaceStack = true;
        (void)AppNav::openEpisodePlayer(
            episodeOf(m_api->baseUrl(), QStringLiteral("lnt-001"), QStringLiteral("Opening Night"), 4000),
            std::nullopt, QStringLiteral("show-late-night"), QStringLiteral("Late Night Talk"), options);
        QVERIFY(QTest::qWaitFor([&] { return visibleOf<TranscriptionUnsupportedView>(); }, 60000));
        saveShots(QStringLiteral("subtitle-unsupported"));
    }
};

QTEST_MAIN(TestSubtitlePaneProgram)
#include "tst_subtitle_pane_program_x11.moc"
