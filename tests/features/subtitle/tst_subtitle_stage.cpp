// The subtitle pane's choice of face from the controller's state, the settings and the transcription
// stores, and the retry chip and missing-translation hint that go with them.
#include "../player/subtitle_controller_harness.h"
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/subtitle/subtitle_stage.h"
#include "features/subtitle/transcription_views.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/subtitle/subtitle_settings_service.h"
#include "services/transcription/show_transcribable_store.h"
#include "services/transcription/transcription_controller.h"
#include "widgets/app_snackbar.h"

#include <QTemporaryDir>
#include <QTest>

using namespace subtitle_test;

// Builds a real SubtitleStage over a harness-driven SubtitleController and checks which face it
// settles on for each combination of load flags, display mode and show. The settings service, the
// show store and the transcription controller live in the process-wide registry for the whole run,
// so state written by one test is still there in the next. Each test that needs a subtitle
// controller makes its own Harness, starts it, lets loading settle and then overrides the
// controller's observable flags by hand. The last test leaves the stage out and drives
// TranscriptionRequestView straight from the transcription controller's fields.
Q_DECLARE_METATYPE(SubtitleFace)
Q_DECLARE_METATYPE(SubtitleDisplayMode)

class TestSubtitleStage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void faces_data();
    void faces();
    void retryChipRetriesOncePerTap();
    void requestViewShowsProgressAndEachFailureOnce();

private:
    // Declared first so that it is destroyed last: the key-value store's file lives inside this
    // directory.
    QTemporaryDir m_dir;
    std::unique_ptr<qk::KeyValueStore> m_kv;
    // Holds a raw pointer to m_kv, so it has to stay below it; members are destroyed in reverse
    // order.
    std::unique_ptr<KeyValuePendingTranscriptionStore> m_pending;
    // Shared by all tests through the transcription controller, which is given its address; a test
    // sets it to the episode it is about.
    qk::Rx<NowPlayingPtr> m_nowPlaying;
};

void TestSubtitleStage::initTestCase()
{
    // The toast text is compared with an English literal later, so the language is pinned instead
    // of following the machine's locale.
    AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
    m_kv = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("kv.json")));
    m_pending = std::make_unique<KeyValuePendingTranscriptionStore>(m_kv.get());
    auto &registry = qk::Registry::instance();
    registry.put<SubtitleSettingsService>(std::make_unique<SubtitleSettingsService>(m_kv.get()));
    // Answers at once with a ready future, and every show is transcribable except the one with id
    // "late". The last row of faces_data relies on that id.
    registry.put<ShowTranscribableStore>(std::make_unique<ShowTranscribableStore>([](const QString &id) {
        Show show;
        show.id = id;
        show.transcribable = id != QStringLiteral("late");
        return qk::Future<Show>::ready(show);
    }));
    TranscriptionController::Deps deps;
    deps.nowPlaying = &m_nowPlaying;
    deps.currentUser = [] { return std::optional<QString>(QStringLiteral("u")); };
    deps.pending = m_pending.get();
    registry.put<TranscriptionController>(std::make_unique<TranscriptionController>(std::move(deps)));
}

// Services in the registry keep raw pointers to m_kv, m_pending and m_nowPlaying. Clearing it here
// destroys them while those members still exist.
void TestSubtitleStage::cleanupTestCase()
{
    qk::Registry::instance().clear();
}

// Values in a row are streamed in the order the columns are added, so a new column needs a value
// at the same position in every row.
void TestSubtitleStage::faces_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("translated");
    QTest::addColumn<bool>("loading");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("aligning");
    QTest::addColumn<SubtitleDisplayMode>("mode");
    QTest::addColumn<QString>("show");
    QTest::addColumn<SubtitleFace>("face");
    QTest::addColumn<QString>("overlay"); // the basic face's ring or chip, or the rows' hint

    const auto bi = SubtitleDisplayMode::bilingual;
    QTest::newRow("rows") << true << true << false << false << false << bi << "show-1" << SubtitleFace::rows
                          << "";
    // Same flags as the first row minus the translation: in bilingual mode the rows still appear,
    // with the hint added.
    QTest::newRow("rows without translation get the hint")
        << true << false << false << false << false << bi << "show-1" << SubtitleFace::rows
        << "subtitle-degrade-hint";
    QTest::newRow("original mode needs no translation")
        << true << false << false << false << false << SubtitleDisplayMode::original << "show-1"
        << SubtitleFace::rows << "";
    QTest::newRow("aligning hides loaded rows") << true << true << false << false << true << bi << "show-1"
                                                << SubtitleFace::aligning << "subtitle-aligning-chip";
    QTest::newRow("off shows the bare artwork")
        << true << true << false << false << false << SubtitleDisplayMode::off << "show-1"
        << SubtitleFace::basic << "";
    QTest::newRow("loading") << false << false << true << false << false << bi << "show-1"
                             << SubtitleFace::basic << "subtitle-loading-ring";
    // Both isLoading and loadFailed are true, as could happen while a retry runs; only the ring
    // may show.
    QTest::newRow("the ring wins over the chip") << false << false << true << true << false << bi << "show-1"
                                                 << SubtitleFace::basic << "subtitle-loading-ring";
    QTest::newRow("failed") << false << false << false << true << false << bi << "show-1"
                            << SubtitleFace::basic << "subtitle-retry-chip";
    QTest::newRow("no transcript: request") << false << false << false << false << false << bi << "show-1"
                                            << SubtitleFace::transcriptionRequest << "";
    // Differs from the row above only in the show id, so the store's answer alone decides between
    // request and unsupported.
    QTest::newRow("no transcript, show not transcribable")
        << false << false << false << false << false << bi << "late" << SubtitleFace::transcriptionUnsupported
        << "";
}

// Runs once per row. The settings service outlives the row, so the mode is set before the stage is
// built and put back to bilingual at the end.
void TestSubtitleStage::faces()
{
    QFETCH(bool, loaded);
    QFETCH(bool, translated);
    QFETCH(bool, loading);
    QFETCH(bool, failed);
    QFETCH(bool, aligning);
    QFETCH(SubtitleDisplayMode, mode);
    QFETCH(QString, show);
    QFETCH(SubtitleFace, face);
    QFETCH(QString, overlay);

    Harness h;
    QList<Sentence> sentences = lines(5);
    if (translated)
        for (Sentence &s : sentences)
            s.translation = QStringLiteral("t");
    // Without this call the harness has no transcript for g1 and the sentence list stays empty.
    if (loaded)
        h.serve(QStringLiteral("g1"), sentences);
    h.player.nowPlaying.set(episode(QStringLiteral("g1"), show));
    // The player and the transcription controller hold separate now-playing values; both must name
    // the same episode.
    m_nowPlaying.set(h.player.nowPlaying());
    h.start();
    SubtitleController &c = *h.controller;
    // For loaded rows this waits until the sentences have arrived, so the load is less likely to
    // overwrite the flags forced below.
    QTRY_COMPARE(c.sentences().isEmpty(), !loaded);
    c.hasTranslation.set(translated);
    c.isLoading.set(loading);
    c.loadFailed.set(failed);
    c.aligning.set(aligning);
    (void)SubtitleSettingsService::maybe()->setMode(mode);

    SubtitleStage stage(&h.player.nowPlaying, &c);
    stage.resize(420, 700);
    stage.show();
    QTRY_COMPARE(stage.face(), face);
    if (!overlay.isEmpty())
        QVERIFY(stage.findChild<QWidget *>(overlay));
    // Checks absence as well as presence. In the "loading" row, for example, the ring must exist
    // while the retry chip and the hint must not. The aligning chip is not in this list.
    for (const char *other : {"subtitle-loading-ring", "subtitle-retry-chip", "subtitle-degrade-hint"})
        if (overlay != QLatin1String(other))
            QVERIFY2(!stage.findChild<QWidget *>(QLatin1String(other)), other);
    // Switching the mode back and forth keeps the same list.
    if (face == SubtitleFace::rows) {
        SubtitleList *list = stage.list();
        (void)SubtitleSettingsService::maybe()->setMode(SubtitleDisplayMode::translation);
        // Gives the event loop a turn, so a rebuild queued by the mode change would have happened
        // before the pointers are compared.
        QTest::qWait(10);
        QCOMPARE(stage.list(), list);
    }
    (void)SubtitleSettingsService::maybe()->setMode(SubtitleDisplayMode::bilingual);
}

void TestSubtitleStage::retryChipRetriesOncePerTap()
{
    Harness h;
    h.player.nowPlaying.set(episode(QStringLiteral("g1")));
    h.start();
    SubtitleController &c = *h.controller;
    // The first load has to finish before loadFailed is forced, otherwise its own status calls
    // could be counted as the tap's.
    QTRY_VERIFY(!c.isLoading());
    c.loadFailed.set(true);
    SubtitleStage stage(&h.player.nowPlaying, &c);
    stage.resize(420, 700);
    stage.show();
    QWidget *chip = nullptr;
    // The assignment sits inside the polled condition, so chip holds the widget as soon as the
    // stage has created it.
    QTRY_VERIFY((chip = stage.findChild<QWidget *>(QStringLiteral("subtitle-retry-chip"))));
    // The initial load may already have asked for the status, so the tap is measured against this
    // count, not against zero.
    const int asked = int(h.statusCalls.size());
    QTest::mouseClick(chip, Qt::LeftButton);
    QTRY_COMPARE(int(h.statusCalls.size()), asked + 1);
}

// Walks one view through its action states in order: request, sending, processing and back to
// request. The controller comes from the registry, so what is set here would otherwise reach later
// tests.
void TestSubtitleStage::requestViewShowsProgressAndEachFailureOnce()
{
    auto *controller = TranscriptionController::maybe();
    m_nowPlaying.set(episode(QStringLiteral("g9")));
    // A reason set while no view exists is never shown.
    controller->requestError.set(TranscriptionRequestError::generic);
    QWidget window;
    window.resize(420, 700);
    // The window owns the view, and being on the stack it destroys the view when the test returns.
    auto *view = new TranscriptionRequestView(controller, &window);
    view->resize(window.size());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    // The queue may not exist yet, since false asks for it without creating one; either no queue
    // or an empty one passes.
    QVERIFY(!ToastQueue::of(&window, false) || !ToastQueue::of(&window, false)->current());
    QCOMPARE(view->actionState(), QStringLiteral("request"));

    controller->requestError.set(TranscriptionRequestError::notSupported);
    // There is no wait here: the view must consume the reason during set() and reset it to
    // nullopt. That reset is what keeps one failure from being shown twice.
    QCOMPARE(controller->requestError(), std::nullopt);
    auto *queue = ToastQueue::of(&window, false);
    QVERIFY(queue && queue->current());
    QCOMPARE(queue->current()->message(), QStringLiteral("Subtitles are not available for this show yet"));

    controller->requesting.set(TranscriptRef{QStringLiteral("show-1"), QStringLiteral("g9")});
    QCOMPARE(view->actionState(), QStringLiteral("sending"));
    // Cleared before a status is set, so the next state can only come from requestStatuses.
    controller->requesting.set(std::nullopt);
    controller->requestStatuses.set(
        {{TranscriptRef{QStringLiteral("show-1"), QStringLiteral("g9")}, TranscriptStatus::processing}});
    QCOMPARE(view->actionState(), QStringLiteral("processing"));
    // The same guid in another show is another episode.
    controller->requestStatuses.set(
        {{TranscriptRef{QStringLiteral("show-2"), QStringLiteral("g9")}, TranscriptStatus::queued}});
    QCOMPARE(view->actionState(), QStringLiteral("request"));
    // Empties the shared map so no status outlives this test.
    controller->requestStatuses.set({});
}

QTEST_MAIN(TestSubtitleStage)
#include "tst_subtitle_stage.moc"
