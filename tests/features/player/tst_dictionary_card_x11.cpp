// The dictionary card in a real main window under X11: the shell with its tabs, a real controller
// over the stand-in server, real mouse events. The floating card beside its anchor on a wide window
// and the sheet on a tall one; the sheet's drags; the settings trip in both layouts and with a tab
// switch; each error block's button; playback paused by the lookup, resumed after it and held by
// an outside dictionary until the browser returns. Renders of a full entry with its picture go to
// QUOKKA_VIEW_PNG_DIR.
#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/routes/app_pages.h"
#include "app/theme/app_theme.h"
#include "features/main/main_shell_page.h"
#include "features/main/shell_navigation.h"
#include "features/player/dictionary_card.h"
#include "features/player/dictionary_controller.h"
#include "features/player/meadow_thumb.h"
#include "platform/key_value_store.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_dict_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/dict/meadow_media.h"
#include "services/image/network_image_cache.h"
#include "services/language/language_settings_service.h"
#include "services/tts/word_pronouncer.h"
#include "support/desktop_stand_ins.h"
#include "support/dictionary_harness.h"
#include "support/ecdict_fixture.h"
#include "support/scripted_speech_engine.h"
#include "support/standin_server.h"
#include "widgets/app_style.h"
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

namespace {
QString S(const char *text)
{
    return QString::fromUtf8(text);
}
} // namespace

// A test calls build() for a window with new services, open() to start a lookup and settled() to
// wait for its answer; it then works on the card through object names or window events. The server
// process, API clients and image cache are shared by the whole class, while the window, store and
// registered services are replaced by build() and torn down in cleanup().
class TstDictionaryCardX11 : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    QTemporaryDir m_dir;
    // Initialized from m_data.path(), so m_data has to stay declared above it; destruction runs
    // the other way, and the process object goes before its directory.
    StandinServerProcess m_server{m_data.path()};
    std::shared_ptr<ApiClient> m_client;
    std::unique_ptr<PodcastDictApi> m_dictApi;
    std::unique_ptr<PodcastVocabApi> m_vocabApi;
    // The registered services hold plain pointers to this store, so it may only be replaced or
    // reset once the registry is cleared.
    std::unique_ptr<qk::KeyValueStore> m_store;
    std::unique_ptr<NetworkImageCache> m_images;
    std::unique_ptr<QWidget> m_window;
    // Belongs to the window as its child widget; cleanup() sets it to null once the window is
    // gone.
    qk::Navigator *m_root = nullptr;
    // Counts builds and goes into the file names: the first build uses s1.json and support1, the
    // second s2.json and support2, so no settings carry over.
    int m_n = 0;
    dict_test::RecordedPlayback m_playback;
    QList<QUrl> m_browsed;
    // Answers the latest call to the URL opener. It stays pending until a test sets its value,
    // which stands for the user coming back from the browser.
    std::optional<qk::Promise<bool>> m_browser;

    // Asked for at each use, because build() registers a new controller and a kept reference would
    // still mean the old one.
    DictionaryController &ctl() { return DictionaryController::to(); }

    static void applyTheme(bool dark) { dict_test::applyCoralTheme(dark); }

    // Fresh services and the shell in a main window of the given size.
    void build(QSize size)
    {
        // The window goes before the registry, so that no card or page outlives the services it
        // works with.
        m_window.reset();
        auto &registry = qk::Registry::instance();
        registry.clear();
        ++m_n;
        // The system browser: recorded, and it "returns" when the test says so.
        registerStandIn<StandInUrlOpener>().answer = [this](const QUrl &url) {
            m_browsed << url;
            // A new promise for each opened address; its future is returned unfinished, which
            // keeps the outside lookup going.
            m_browser.emplace();
            return m_browser->future();
        };
        // The store of the previous build is destroyed by this assignment, which is why the
        // registry has been cleared by now.
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.json").arg(m_n)));
        qk::KeyValueStore::setSettings(m_store.get());
        auto *language = registry.put<LanguageSettingsService>(
            std::make_unique<LanguageSettingsService>(m_store.get(), [] { return QLocale(S("en_US")); }));
        // Onboarded, so the start page goes straight to the shell.
        const qk::Future<void> onboarded = language->completeOnboarding(S("zh-Hans"));
        QTRY_VERIFY(onboarded.isReady());
        auto *local = registry.put<LocalDictService>(std::make_unique<LocalDictService>(
            std::make_unique<LocalDictStoreImpl>(m_dir.filePath(QStringLiteral("support%1").arg(m_n)))));
        auto *settings = registry.put<DictionarySettingsService>(
            std::make_unique<DictionarySettingsService>(m_store.get()));
        auto speech = std::make_shared<SpeechScript>();
        // Drops the pauses and resumes logged under an earlier build, since tests compare the
        // whole log.
        m_playback.reset();
        DictPlaybackControl player = m_playback.control();
        registry.put<DictionaryController>(std::make_unique<DictionaryController>(
            player, m_dictApi.get(), language, local, nullptr, settings, m_vocabApi.get(),
            dict_test::scriptedPronouncer(speech)(settings)));
        m_window = std::make_unique<QWidget>();
        m_window->setObjectName(S("main-window"));
        auto *v = new QVBoxLayout(m_window.get());
        v->setContentsMargins(0, 0, 0, 0);
        m_root = new qk::Navigator(0, &AppPages::createRoute, m_window.get());
        v->addWidget(m_root);
        OverlayHost::setMainWindow(m_window.get());
        m_window->resize(size);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Pushed only after the services are registered and the window is on screen. The start
        // page moves on to /home by itself, and the shell counts as ready once it also offers a
        // pane context, which open() needs.
        m_root->pushNamed(S("/"));
        QTRY_VERIFY(m_root->top() && m_root->top()->name() == S("/home"));
        QTRY_VERIFY(AppNav::shellPaneContext());
    }

    // Searched for at each call, as the card can be removed and built again during a lookup, for
    // example by the settings trip on a wide window. Null while there is no card.
    DictionaryCard *card() const { return m_window ? m_window->findChild<DictionaryCard *>() : nullptr; }

    // Finds a part of the card by object name. Without a card the result is null rather than a
    // failure, so callers can poll it with QTRY_VERIFY.
    template<typename T = QWidget>
    T *child(const char *name) const
    {
        DictionaryCard *c = card();
        return c ? c->findChild<T *>(S(name)) : nullptr;
    }

    // Waits up to 60 s for a visible card whose controller is no longer loading. The comma
    // expression then runs the event loop for another 30 ms and yields true; after a timeout that
    // part is skipped and the result is false.
    bool settled()
    {
        return QTest::qWaitFor([this] { return card() && card()->isVisible() && !ctl().loading.value(); },
                               60000) &&
               (QTest::qWait(30), true);
    }

    // Empty if the card or its headword label does not exist, so a comparison fails instead of
    // crashing.
    QString headword() const
    {
        auto *l = child<QLabel>("dict-headword");
        return l ? l->text() : QString();
    }

    QString errorText() const
    {
        auto *l = child<QLabel>("dict-error-message");
        return l ? l->text() : QString();
    }

    void save(const QString &name)
    {
        QVERIFY(dict_test::saveRender(m_window.get(), QStringLiteral("dictionary-card-") + name));
    }

    // The returned future stays pending while the lookup lasts and is ready when it ends, so tests
    // read the end of a lookup from it. The anchor is given in window coordinates and mapped to
    // global ones here; without one the lookup gets no anchor.
    qk::Future<void> open(const QString &word, std::optional<QPoint> anchorInWindow = std::nullopt)
    {
        std::optional<QPointF> anchor;
        if (anchorInWindow)
            anchor = QPointF(m_window->mapToGlobal(*anchorInWindow));
        return showDictionaryLookup(AppNav::shellPaneContext(), std::nullopt, std::nullopt, word, true,
                                    anchor);
    }

    // Clicks the middle of the button. If it is missing, its object name becomes the failure
    // message.
    void click(const char *name)
    {
        auto *b = child<QAbstractButton>(name);
        QVERIFY2(b, name);
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Dismisses the card through its overlay route and does nothing if none is open. Callers wait
    // for the future from open() to know that the lookup has ended.
    void closeCard()
    {
        if (DictionaryCard *c = card())
            OverlayRoute::of(c)->dismiss();
    }

    // The navigator of the tab in front, so the result changes with a tab switch; a test that
    // needs the earlier tab later must keep the pointer.
    qk::Navigator *tab() const { return qobject_cast<qk::Navigator *>(AppNav::shellPaneContext()); }

private slots:
    void initTestCase()
    {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        AppStyle::install();
        // Pages change without a transition; the card's own slide still takes time, and
        // sheetDrag() waits for it.
        qk::Navigator::setAnimationsEnabled(false);
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        // The server has to be running before its base URL is handed to the picture service and
        // the API client below.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        EcdictFixture::publish(m_data.path());
        // The entry's Word Meadow picture, on the stand-in's content network.
        EcdictFixture::publishMeadowThumbs(m_data.path(), {S("m-serendipity")});
        MeadowMedia::setCdnBaseForTests(m_server.baseUrl());
        // One picture cache serves all tests. It is installed as a plain pointer, so
        // cleanupTestCase() uninstalls it before the member is destroyed.
        m_images =
            std::make_unique<NetworkImageCache>(m_dir.filePath(S("images")), NetworkImageCache::Limits{});
        NetworkImageCache::install(m_images.get());
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        m_client = std::make_shared<ApiClient>(config, [] { return S("open"); });
        m_dictApi = std::make_unique<PodcastDictApi>(m_client);
        m_vocabApi = std::make_unique<PodcastVocabApi>(m_client, [] { return false; });
        applyTheme(false);
    }
    void init()
    {
        // Clears the faults an earlier test may have left on the shared server.
        m_server.reset();
        m_browsed.clear();
    }
    void cleanup()
    {
        // Users go before what they use: first the window, then the registered services, then the
        // global settings pointer, and last the store they all refer to.
        m_window.reset();
        m_root = nullptr;
        OverlayHost::setMainWindow(nullptr);
        qk::Registry::instance().clear();
        qk::KeyValueStore::setSettings(nullptr);
        m_store.reset();
    }
    void cleanupTestCase() { NetworkImageCache::install(nullptr); }

    // The full entry beside its anchor at 1280 × 800, then as a sheet at 900 × 1000; both themes.
    void renders()
    {
        for (bool wide : {true, false}) {
            build(wide ? QSize(1280, 800) : QSize(900, 1000));
            auto done = open(S("serendipity"), wide ? std::optional<QPoint>(QPoint(300, 160)) : std::nullopt);
            QVERIFY(settled());
            QCOMPARE(card()->objectName(), wide ? S("dictionary-floating-card") : S("dictionary-sheet"));
            QCOMPARE(headword(), S("serendipity"));
            auto *thumb = child<MeadowThumb>("dict-meadow-thumb");
            QVERIFY(thumb);
            // The picture arrives over the network after the entry itself; without this wait the
            // render could be saved with an empty frame.
            QTRY_VERIFY_WITH_TIMEOUT(thumb->isLoaded(), 30000);
            QVERIFY(thumb->isVisible());
            // For the anchor (300, 160) the expected corner is 300 − 200 = 100 and 160 + 18 = 178.
            const QRect box = card()->geometry();
            if (wide) {
                // Beside the anchor: left at x − 200, top 18 below it.
                QCOMPARE(box.left(), 100);
                QCOMPARE(box.top(), 178);
            } else {
                // QRect::bottom() is the last row inside the rectangle: a sheet that ends at the
                // lower edge of a 1000 pixel window reports 999, hence the + 1.
                QCOMPARE(box.bottom() + 1, m_window->height());
            }
            for (bool dark : {false, true}) {
                applyTheme(dark);
                QTest::qWait(250);
                save(QStringLiteral("%1-%2").arg(dark ? S("dark") : S("light"),
                                                 wide ? S("wide") : S("compact")));
            }
            // build() does not choose a theme, so the light one is restored here for the next
            // layout and the tests that follow.
            applyTheme(false);
            closeCard();
            // The lookup has to be over before the next round destroys its window.
            QTRY_VERIFY(done.isReady());
        }
    }

    // The first two rows sit on both sides of the limit: 71 pixels down keeps the sheet and 72
    // closes it. The third moves twice as far across as down, which must not count as a pull.
    void sheetDrag_data()
    {
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<bool>("closes");
        QTest::newRow("71 springs back") << QPoint(0, 71) << false;
        QTest::newRow("72 dismisses") << QPoint(0, 72) << true;
        QTest::newRow("sideways cancels") << QPoint(40, 20) << false;
    }
    void sheetDrag()
    {
        QFETCH(QPoint, move);
        QFETCH(bool, closes);
        build({900, 1000});
        auto done = open(S("serendipity"));
        QVERIFY(settled());
        DictionaryCard *c = card();
        const QRect before = c->geometry();
        // Pressed on the grabber, moved in steps in window coordinates (the sheet moves under it).
        const QPoint start = c->geometry().topLeft() + QPoint(c->width() / 2, 12);
        // Events go to the native window instead of the card, so Qt finds the receiver itself and
        // positions do not shift while the sheet follows the pointer.
        QTest::mousePress(m_window->windowHandle(), Qt::LeftButton, {}, start);
        // The product is divided by 6 with rounding, so a move of 71 passes through 12, 24, 36,
        // 47, 59 and 71. The last step is the full distance, and the release comes at the same
        // point.
        for (int i = 1; i <= 6; ++i)
            QTest::mouseMove(m_window->windowHandle(), start + move * i / 6);
        QTest::mouseRelease(m_window->windowHandle(), Qt::LeftButton, {}, start + move);
        if (closes) {
            QTRY_VERIFY(done.isReady());
            QVERIFY(!card());
        } else {
            // Outlasts the slide by 150 ms. The geometry is only comparable once the sheet has
            // stopped, and a wrong dismissal would have had time to finish the future.
            QTest::qWait(DictionaryCard::kSlideMs + 150);
            QVERIFY(!done.isReady());
            QCOMPARE(card()->geometry(), before);
            closeCard();
            QTRY_VERIFY(done.isReady());
        }
    }

    // The tab switch is tried on the wide layout only: in the compact one the page goes onto the
    // root navigator, above the shell with its tabs.
    void settingsTrip_data()
    {
        QTest::addColumn<bool>("wide");
        QTest::addColumn<bool>("switchTab");
        QTest::newRow("wide: the page opens in the tab") << true << false;
        QTest::newRow("wide: another tab ends the lookup") << true << true;
        QTest::newRow("compact: the page covers the card") << false << false;
    }
    void settingsTrip()
    {
        QFETCH(bool, wide);
        QFETCH(bool, switchTab);
        build(wide ? QSize(1280, 800) : QSize(900, 1000));
        auto done = open(S("serendipity"), QPoint(300, 160));
        QVERIFY(settled());
        // Taken before anything is clicked, because tab() follows the tab in front and the page
        // must later be popped from the navigator that received it.
        qk::Navigator *pageNav = wide ? tab() : m_root;
        QVERIFY(pageNav);
        click("dict-settings");
        QTRY_VERIFY(pageNav->top() && pageNav->top()->name() == S("/settings/local-dict"));
        QVERIFY(ctl().settingsOpen());
        // The layouts differ here: the floating card is removed while the page is open, whereas
        // the sheet stays in existence and is only hidden.
        if (wide)
            QTRY_VERIFY(!card());
        else
            QVERIFY(card() && !card()->isVisible());
        if (switchTab) {
            // Picks a tab that is certainly not the current one: settings, or discover if the
            // lookup began in settings.
            const int other =
                pageNav->id() == AppNav::kSettingsNav ? AppNav::kDiscoverNav : AppNav::kSettingsNav;
            auto *shell = qk::Registry::instance().tryFind<ShellNavigation>();
            QVERIFY(shell);
            shell->switchTab(other);
            QTRY_COMPARE(tab()->id(), other);
        }
        // Pops the page from its own navigator, which after a tab switch is no longer the one in
        // front.
        QVERIFY(pageNav->pop());
        if (switchTab) {
            // Nobody closes the card here; returning from settings under another tab must end the
            // lookup and clear its word by itself.
            QTRY_VERIFY(done.isReady());
            QVERIFY(!card());
            QCOMPARE(ctl().word.value(), std::nullopt);
            return;
        }
        // The card is back on the same word, and the trip is over.
        QVERIFY(settled());
        QTRY_VERIFY(card()->isVisible());
        QCOMPARE(headword(), S("serendipity"));
        QVERIFY(!ctl().settingsOpen());
        // The card that returns must have the same form as before the trip, although an anchor was
        // passed in both layouts.
        QCOMPARE(card()->objectName(), wide ? S("dictionary-floating-card") : S("dictionary-sheet"));
        closeCard();
        QTRY_VERIFY(done.isReady());
    }

    // Each error block's button, on the real window.
    void errorBlocks()
    {
        build({900, 1000});
        auto done = open(S("zzzz"));
        QVERIFY(settled());
        QCOMPARE(errorText(), S("Word not found in this dictionary"));
        QCOMPARE(child<QAbstractButton>("dict-error-action")->text(), S("Look up with LLM"));
        click("dict-error-action");
        QVERIFY(settled());
        QTRY_VERIFY(child("dict-entry"));
        QCOMPARE(ctl().entry.value()->source, DictSource::llm);

        for (int status : {429, 503, 500}) {
            // The fault holds for five requests, so it still applies if one lookup asks more than
            // once. The reset below lifts it, and only then can the Retry button bring back an
            // entry.
            m_server.addFault({{"path", "/api/v1/podcast/dict/zzzz"}, {"status", status}, {"times", 5}});
            ctl().retry();
            QVERIFY(settled());
            QTRY_VERIFY(child<QLabel>("dict-error-message"));
            QCOMPARE(child<QAbstractButton>("dict-error-action")->text(), S("Retry"));
            m_server.reset();
            click("dict-error-action");
            QVERIFY(settled());
            QTRY_VERIFY(child("dict-entry"));
        }

        // The offline database is not there: the block's button goes to the dictionary settings.
        ctl().error.set(DictErrorKind::localNotDownloaded);
        // The error was set directly on the controller without a lookup, so this also shows that
        // the open card follows the controller's value.
        QTRY_COMPARE(errorText(), S("Local dictionary not downloaded"));
        click("dict-error-action");
        QTRY_VERIFY(m_root->top() && m_root->top()->name() == S("/settings/local-dict"));
        QVERIFY(m_root->pop());
        QTRY_VERIFY(card() && card()->isVisible());
        closeCard();
        QTRY_VERIFY(done.isReady());
    }

    // The lookup pauses playback and resumes it when the card closes; an outside dictionary holds
    // it until the browser returns.
    void playback()
    {
        build({900, 1000});
        // Has to be set before the lookup opens, since playback that is not running would be
        // neither paused nor resumed.
        m_playback.playing = true;
        auto done = open(S("serendipity"));
        QVERIFY(settled());
        QCOMPARE(m_playback.log, QStringList{S("pause")});
        closeCard();
        QTRY_VERIFY(done.isReady());
        QCOMPARE(m_playback.log, (QStringList{S("pause"), S("resume")}));

        auto again = open(S("look up"));
        QVERIFY(settled());
        // The button closes the card and finishes the lookup, but the resume now depends on the
        // browser's future.
        click("dict-iciba");
        QTRY_VERIFY(again.isReady());
        QTRY_COMPARE(m_browsed.size(), 1);
        // The space in "look up" has to arrive in the query as a plus sign.
        QCOMPARE(m_browsed[0].toString(QUrl::FullyEncoded), S("https://www.iciba.com/word?w=look+up"));
        // Gives a premature resume time to reach the log; without the pause the next comparison
        // could pass merely because it came too early.
        QTest::qWait(100);
        QCOMPARE(m_playback.log, (QStringList{S("pause"), S("resume"), S("pause")}));
        m_browser->setValue(true);
        QTRY_COMPARE(m_playback.log, (QStringList{S("pause"), S("resume"), S("pause"), S("resume")}));
    }
};

// Creates a full QApplication, which the widgets need. The moc file is included because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TstDictionaryCardX11)
#include "tst_dictionary_card_x11.moc"
