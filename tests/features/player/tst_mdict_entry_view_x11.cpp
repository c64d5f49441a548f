// The MDict entry view in a real window: an imported dictionary's entry opens in the dictionary
// card with its style sheet and its .mdd picture; the page reaches nothing but the dictionary (a
// loopback server named every way a page can name it sees no connection); entry links look up,
// sound links play, web links reach the launcher; a missing picture brings up the notice; the card's
// sheet drags only while the page is scrolled to its top.
// Saves mdict-entry-view-<light|dark>.png when QUOKKA_VIEW_PNG_DIR is set.
#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/player/dictionary_card.h"
#include "features/player/dictionary_controller.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_dict_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/audio/audio_engine.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/dict/local_dict_store.h"
#include "services/dict/mdict/mdict_document.h"
#include "services/dict/mdict/mdict_service.h"
#include "services/language/language_settings_service.h"
#include "support/desktop_stand_ins.h"
#include "support/dictionary_harness.h"
#include "support/file_bytes.h"
#include "support/mdict_wait.h"
#include "support/mdict_writer.h"
#include "support/recording_audio_engine.h"
#include "support/single_document_host.h"
#include "support/web_test_main.h"
#include "web_module/web_module.h"
#include "widgets/overlay_host.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// Encodes a plain 6 by 4 picture in memory. The width of 6 is read back as naturalWidth in
// entryShowsWithItsStyleAndPicture, so the two have to change together.
QByteArray png(QColor colour)
{
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Every way a record can name an outside address, all pointing at the watched server.
QString runRecord(const QString &outside)
{
    // The ids (pic, sound, external, entry, javascript) are the handles the tests use to find and
    // click things. One arg() call fills the lowest-numbered marker wherever it occurs, so each %1
    // becomes the server's address. The %20 in the entry link also counts as a marker to
    // QString::arg, but a higher one, and it survives because there is just one call; a second
    // chained arg() would overwrite it.
    return S("<div class=\"hw\">run</div>"
             "<img id=\"pic\" src=\"img/run.png\">"
             "<img id=\"web\" src=\"%1/img.png\">"
             "<link rel=\"stylesheet\" href=\"%1/style.css\">"
             "<style>@import url(%1/import.css); .box{background:url(%1/url.png)}</style>"
             "<div class=\"box\" style=\"background-image:url('%1/inline.png')\">box</div>"
             // The same in CSS escapes, which a style sheet reads as the plain words.
             "<style>@\\69mport url(%1/escaped-import.css);"
             ".esc{background:\\75 rl(%1/escaped-url.png)}</style>"
             "<div class=\"esc\" style=\"background-image:\\75 rl('%1/escaped-inline.png')\">esc</div>"
             "<iframe src=\"%1/frame\"></iframe>"
             "<form action=\"%1/form\"><input name=\"q\"><button id=\"go\">go</button></form>"
             "<meta http-equiv=\"refresh\" content=\"0;url=%1/refresh\">"
             "<script>fetch('%1/fetch')</script>"
             "<p><a id=\"entry\" href=\"entry://walk%20on#sense2\">walk on</a> "
             "<a id=\"sound\" href=\"sound://run.mp3\">play</a> "
             "<a id=\"external\" href=\"https://example.org/run\">web</a> "
             "<a id=\"javascript\" href=\"javascript:location='%1/js'\">js</a></p>")
        .arg(outside);
}

} // namespace

class TstMdictEntryViewX11 : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QTcpServer m_outside;
    // Counts accepted TCP connections, not HTTP requests, so even a connection on which nothing is
    // sent would fail a test that expects 0.
    int m_outsideConnections = 0;
    // Filled by the recording engines that the createAudioPlayer option hands to the MDict
    // service. An entry is the URL of what was to be played, which linksReachTheApplication opens
    // as a local file.
    QStringList m_played;
    QList<QUrl> m_launched;
    std::unique_ptr<qk::KeyValueStore> m_prefs;
    std::shared_ptr<ApiClient> m_client;
    std::unique_ptr<PodcastDictApi> m_dictApi;
    std::unique_ptr<PodcastVocabApi> m_vocabApi;
    std::unique_ptr<QWidget> m_window;
    // Owned by the registry; this is a plain pointer that is no longer valid once cleanupTestCase
    // has cleared the registry.
    MdictService *m_mdict = nullptr;

    DictionaryController &ctl() { return DictionaryController::to(); }
    // The port is chosen by the system when the server starts listening, so this address is usable
    // only after listen() has succeeded; before that the port would read as 0.
    QString outside() const { return S("http://127.0.0.1:%1").arg(m_outside.serverPort()); }

    // Looks the view up by object name on each call instead of keeping a pointer, since a card
    // brings its own view and the window is replaced between tests. Null while there is no window
    // or no such view in it.
    QWebEngineView *webView() const
    {
        return m_window ? m_window->findChild<QWebEngineView *>(S("mdict-web-view")) : nullptr;
    }

    // Makes the asynchronous runJavaScript look like a plain call: qWaitFor runs the event loop
    // until the callback has stored the result, for at most 10 seconds. Without an answer in that
    // time the returned QVariant is invalid and converts to false, 0 or an empty string, so a
    // caller that expects a real value fails instead of hanging. The view must not be null.
    static QVariant evaluate(QWebEngineView *view, const QString &script)
    {
        QVariant out;
        bool done = false;
        view->page()->runJavaScript(script, [&](const QVariant &v) {
            out = v;
            done = true;
        });
        QTest::qWaitFor([&] { return done; }, 10000);
        return out;
    }

    // Waits until the card's page has loaded and its picture has arrived.
    bool pageShown(const QString &word)
    {
        // The cheap checks come first, so the script runs only when a view exists and the
        // controller has finished looking up this very word. Comparing the word matters after an
        // entry link, when the earlier word's page was already complete. A readyState of
        // 'complete' includes the pictures, and the QWebChannel global shows that the page's
        // channel script has run.
        return QTest::qWaitFor(
            [&] {
                QWebEngineView *view = webView();
                return view && !ctl().loading.value() && ctl().word.value() == word &&
                       evaluate(view, S("document.readyState === 'complete' && !!window.QWebChannel"))
                           .toBool();
            },
            20000);
    }

    // Drops the returned future, as its callers look at the page and not at the closing of the
    // card. sheetDragFollowsThePageTop calls showDictionaryLookup itself because it needs that
    // future.
    void open(const QString &word)
    {
        (void)showDictionaryLookup(m_window.get(), std::nullopt, std::nullopt, word, false);
    }

private slots:
    void initTestCase()
    {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(m_dir.isValid());
        QVERIFY(m_outside.listen(QHostAddress::LocalHost));
        // One signal may stand for several waiting connections, so the loop drains them until
        // nextPendingConnection() returns null. The sockets are closed unread, because the count
        // is all the tests need.
        connect(&m_outside, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_outside.nextPendingConnection()) {
                ++m_outsideConnections;
                s->close();
                s->deleteLater();
            }
        });

        // The records carry the server's port in their text, so the server has to be listening
        // before this point. "run" holds the outside addresses and the links; "walk on" is the
        // target of its entry link and names a picture that the .mdd below does not contain.
        const QList<QPair<QString, QString>> records = {
            {S("run"), runRecord(outside())},
            {S("walk on"), S("<div class=\"hw\">walk on</div><img id=\"gone\" src=\"img/none.png\">")},
        };
        QVERIFY(writeFileBytes(m_dir.filePath(S("Sample.mdx")), buildMdict(mdictTextEntries(records))));
        MdictWriterOptions resources;
        // The .mdd holds raw bytes and no text, so its writer options name no encoding.
        resources.encoding = std::nullopt;
        QVERIFY(writeFileBytes(m_dir.filePath(S("Sample.mdd")),
                               buildMdict({{S("\\img\\bg.png"), png(Qt::yellow)},
                                           {S("\\img\\run.png"), png(QColor(30, 140, 90))},
                                           {S("\\run.mp3"), QByteArray("ID3 run")}},
                                          resources)));
        // In CSS a backslash and hex digits stand for a character: \69 is the letter i and \75 the
        // letter u, the space after it ending the escape, so the sheet reads @import and url(. The
        // colour rgb(1, 2, 3) and the relative img/bg.png are what
        // entryShowsWithItsStyleAndPicture looks for in the computed style.
        QVERIFY(writeFileBytes(
            m_dir.filePath(S("Sample.css")),
            QStringLiteral("@\\69mport url(%1/sheet-escaped-import.css);"
                           ".hw{color:rgb(1, 2, 3);font-weight:bold;background-image:url(img/bg.png)}"
                           "@import url(%1/sheet-import.css);"
                           ".esc{border-image:\\75 rl(%1/sheet-escaped-url.png) 30}")
                .arg(outside())
                .toUtf8()));

        auto &registry = qk::Registry::instance();
        registry.clear();
        // No browser is started: the address is noted in m_launched and the caller is told at once
        // that opening it worked.
        registerStandIn<StandInUrlOpener>().answer = [this](const QUrl &url) {
            m_launched << url;
            return qk::Future<bool>::ready(true);
        };
        m_prefs = std::make_unique<qk::KeyValueStore>(m_dir.filePath(S("prefs.json")));
        // put() returns a plain pointer while the registry keeps the object. These pointers are
        // passed on to the MDict service and the controller below, so the order of registration
        // follows who needs whom.
        auto *language = registry.put<LanguageSettingsService>(
            std::make_unique<LanguageSettingsService>(m_prefs.get(), [] { return QLocale(S("en_US")); }));
        auto *local = registry.put<LocalDictService>(std::make_unique<LocalDictService>(
            std::make_unique<LocalDictStoreImpl>(m_dir.filePath(S("support")))));
        auto *settings = registry.put<DictionarySettingsService>(
            std::make_unique<DictionarySettingsService>(m_prefs.get()));
        MdictService::Options options;
        options.root = m_dir.filePath(S("mdict"));
        options.createAudioPlayer = [this] { return std::make_unique<RecordingAudioEngine>(&m_played); };
        options.canPlayAudio = [] { return true; };
        m_mdict = registry.put<MdictService>(std::make_unique<MdictService>(settings, options));
        m_mdict->onInit();
        mdictWait(m_mdict->reload());
        // The three files share the base name Sample and must come out as one bundle, as the next
        // check demands. Each step is awaited before the next, so the list is settled when its
        // first bundle is selected; selecting it also has to make mdict the lookup source.
        mdictWait(m_mdict->importFiles({{m_dir.filePath(S("Sample.mdx")), S("Sample.mdx")},
                                        {m_dir.filePath(S("Sample.mdd")), S("Sample.mdd")},
                                        {m_dir.filePath(S("Sample.css")), S("Sample.css")}},
                                       [](const MdictBundle &) { return qk::Future<bool>::ready(false); }));
        QCOMPARE(m_mdict->bundles.value().size(), 1);
        mdictWait(m_mdict->select(m_mdict->bundles.value().first()));
        QCOMPARE(settings->source.value(), DictSource::mdict);

        // The word and AI dictionaries are never asked: an address where nothing listens.
        ApiClientConfig config;
        config.apiBaseUrl = S("http://127.0.0.1:9");
        m_client = std::make_shared<ApiClient>(config, [] { return S("open"); });
        m_dictApi = std::make_unique<PodcastDictApi>(m_client);
        m_vocabApi = std::make_unique<PodcastVocabApi>(m_client, [] { return false; });
        registry.put<DictionaryController>(std::make_unique<DictionaryController>(
            DictPlaybackControl{[] { return false; }, [] {}, [] {}}, m_dictApi.get(), language, local,
            m_mdict, settings, m_vocabApi.get(),
            dict_test::scriptedPronouncer(std::make_shared<SpeechScript>())(settings)));
    }

    void init()
    {
        // The counters belong to the shared test object, so without this a test would start with
        // what an earlier one had played, launched or connected.
        m_outsideConnections = 0;
        m_played.clear();
        m_launched.clear();
        m_window = std::make_unique<QWidget>();
        m_window->setObjectName(S("main-window"));
        // The height is part of a later check: 46 % of 800 is the 368 pixels expected of the
        // page's box.
        m_window->resize(1280, 800);
        OverlayHost::setMainWindow(m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup()
    {
        // The lookup is ended while its card and view still exist. After the window is gone the
        // overlay host is told so, as it would otherwise keep pointing to a deleted widget.
        ctl().endLookup();
        m_window.reset();
        OverlayHost::setMainWindow(nullptr);
    }
    void cleanupTestCase()
    {
        // The registered services were given plain pointers to m_prefs, m_dictApi and m_vocabApi,
        // so they have to go first.
        qk::Registry::instance().clear();
        m_prefs.reset();
    }

    void entryShowsWithItsStyleAndPicture_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void entryShowsWithItsStyleAndPicture()
    {
        QFETCH(bool, dark);
        dict_test::applyCoralTheme(dark);
        open(S("run"));
        QVERIFY(pageShown(S("run")));
        QWebEngineView *view = webView();
        // The dictionary's own style sheet and its .mdd pictures, through the scheme.
        QTRY_COMPARE_WITH_TIMEOUT(
            evaluate(view, S("getComputedStyle(document.querySelector('.hw')).color")).toString(),
            S("rgb(1, 2, 3)"), 10000);
        // 6 is the width png() draws; a picture that failed to load would report 0.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(view, S("document.getElementById('pic').naturalWidth")).toInt(), 6,
                                  10000);
        // The sheet says img/bg.png, and the computed value is the absolute address, so this shows
        // which base the relative one was resolved against.
        QVERIFY(evaluate(view, S("getComputedStyle(document.querySelector('.hw')).backgroundImage"))
                    .toString()
                    .contains(u"mdict-resource://dictionary.quokka.invalid/"));
        // The box is 46 % of the window's height, within its bounds.
        QCOMPARE(view->parentWidget()->height(), 368);
        // The record brings a script element of its own, so if it were kept beside one that the
        // document adds, the count would be 2.
        QCOMPARE(evaluate(view, S("document.querySelectorAll('script').length")).toInt(), 1);
        // That a notice does not appear cannot be polled for, so a late one is given 300 ms. The
        // label has to exist even then; only its visibility tells whether a picture is missing.
        QTest::qWait(300);
        auto *notice = m_window->findChild<QLabel *>(S("mdict-resource-missing"));
        QVERIFY(notice && !notice->isVisible());
        QVERIFY(dict_test::saveRender(m_window.get(), S("mdict-entry-view-%1").arg(dark ? "dark" : "light")));
        dict_test::applyCoralTheme(false);
    }

    void pageReachesNothingOutside()
    {
        open(S("run"));
        QVERIFY(pageShown(S("run")));
        QWebEngineView *view = webView();
        // What a page might still try on its own, beside what the record named.
        evaluate(view, QStringLiteral(
                           "var i = new Image(); i.src = '%1/script-image.png'; document.body.appendChild(i);"
                           "fetch('%1/script-fetch').catch(function(){});"
                           "document.getElementById('javascript').click();")
                           .arg(outside()));
        // Nothing reports a request that was held back, so the page gets a fixed time for its
        // fetches, pictures and refresh. The wait also runs the event loop, without which the
        // server could not report a connection.
        QTest::qWait(1500);
        QCOMPARE(m_outsideConnections, 0);
        // The refresh and the javascript link would both have moved the view to the outside
        // address, so its URL still has to begin with the dictionary's own.
        QVERIFY(view->url().toString().startsWith(
            MdictDocument::documentUrl(m_mdict->bundles.value().first().id)));
    }

    void linksReachTheApplication()
    {
        open(S("run"));
        QVERIFY(pageShown(S("run")));
        QWebEngineView *view = webView();
        // The word's own recording played as the entry opened.
        QTRY_COMPARE_WITH_TIMEOUT(m_played.size(), 1, 10000);
        // The recording that played on opening is removed here, so the next count of 1 can only
        // come from the clicked link.
        m_played.clear();
        evaluate(view, S("document.getElementById('sound').click()"));
        QTRY_COMPARE_WITH_TIMEOUT(m_played.size(), 1, 10000);
        // The engine receives the URL of a local file, and its bytes have to equal the \run.mp3
        // record written to the .mdd.
        QFile played(QUrl(m_played.first()).toLocalFile());
        QVERIFY2(played.open(QIODevice::ReadOnly), qPrintable(m_played.first()));
        QCOMPARE(played.readAll(), QByteArray("ID3 run"));

        evaluate(view, S("document.getElementById('external').click()"));
        QTRY_COMPARE_WITH_TIMEOUT(m_launched.size(), 1, 10000);
        QCOMPARE(m_launched.first(), QUrl(S("https://example.org/run")));

        // The entry link looks up its decoded word without the fragment; its page lacks a picture.
        evaluate(view, S("document.getElementById('entry').click()"));
        QVERIFY(pageShown(S("walk on")));
        // Following one link leaves one step to go back.
        QCOMPARE(ctl().backStack.value().size(), 1);
        // The label is searched for again on each poll, because the macro evaluates its whole
        // expression anew and the label may not exist on the first try.
        QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<QLabel *>(S("mdict-resource-missing")) &&
                                     m_window->findChild<QLabel *>(S("mdict-resource-missing"))->isVisible(),
                                 10000);
        QCOMPARE(m_outsideConnections, 0);
    }

    // The sheet drags only while the entry's page is at its top: with the page scrolled down a
    // downward drag leaves the card open, back at its top the same drag closes it.
    void sheetDragFollowsThePageTop()
    {
        // The future is kept because it becomes ready when the card closes, which is how the drags
        // below are judged.
        const qk::Future<void> done =
            showDictionaryLookup(m_window.get(), std::nullopt, std::nullopt, S("run"), false);
        QVERIFY(pageShown(S("run")));
        auto *card = m_window->findChild<DictionaryCard *>();
        QVERIFY(card && !card->isFloating());
        QVERIFY(card->webAtTop());
        // Presses near the card's top edge, halfway across, and moves down 140 pixels in steps of
        // 20. Both calls make the same gesture, so the page's scroll position alone decides the
        // outcome.
        auto drag = [card] {
            const QPoint from(card->width() / 2, 6);
            QTest::mousePress(card, Qt::LeftButton, {}, from);
            for (int dy = 20; dy <= 140; dy += 20)
                QTest::mouseMove(card, from + QPoint(0, dy));
            QTest::mouseRelease(card, Qt::LeftButton, {}, from + QPoint(0, 140));
        };
        QWebEngineView *view = webView();
        // The entry is made 4000 pixels tall first, as a page that fits its box could not scroll
        // to 600. The card learns of the new position with a delay, hence the polling after both
        // scrolls.
        evaluate(view, S("document.body.style.minHeight = '4000px'; window.scrollTo(0, 600);"));
        QTRY_VERIFY_WITH_TIMEOUT(!card->webAtTop(), 10000);
        drag();
        // Time in which a card that had wrongly begun to close would finish doing so.
        QTest::qWait(400);
        QVERIFY(!done.isReady());
        QCOMPARE(card->dragOffset(), 0.0);
        evaluate(view, S("window.scrollTo(0, 0);"));
        QTRY_VERIFY_WITH_TIMEOUT(card->webAtTop(), 10000);
        drag();
        QTRY_VERIFY_WITH_TIMEOUT(done.isReady(), 10000);
    }

    // The shared view on its own, with a document that has no security policy of its own: the
    // interceptor alone keeps the page in.
    void sharedViewBlocksOutsideRequests()
    {
        const WebEngineModule *module = webEngineModule();
        QVERIFY(module);
        // The same id goes to the host and into the document's address, so that the two refer to
        // one document.
        const QString id(64, u'a');
        const QString page = QStringLiteral("<html><body><img src=\"%1/plain.png\"><iframe src=\"%1/frame\">"
                                            "</iframe><script>fetch('%1/fetch');document.title='ran'</script>"
                                            "</body></html>")
                                 .arg(outside());
        auto host = std::make_shared<SingleDocumentHost>(id, page.toUtf8(), S("text/html"));
        auto *widget = module->createMdictWebView(host, QUrl(MdictDocument::documentUrl(id)), m_window.get());
        widget->setGeometry(0, 0, 400, 300);
        widget->show();
        auto *view = qobject_cast<QWebEngineView *>(widget);
        QVERIFY(view);
        // The script sets the title after calling fetch, so once the title reads 'ran' the request
        // has been attempted. Without this wait, 0 connections could just mean that the script had
        // not run.
        QTRY_COMPARE_WITH_TIMEOUT(view->title(), S("ran"), 20000);
        QTest::qWait(1000);
        QCOMPARE(m_outsideConnections, 0);
        // Deleting a child removes it from its parent, so the window does not delete it again in
        // cleanup().
        delete widget;
    }
};

QUOKKA_WEB_TEST_MAIN(TstMdictEntryViewX11)

#include "tst_mdict_entry_view_x11.moc"
