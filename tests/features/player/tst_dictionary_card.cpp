// The dictionary card on real widgets over a real controller: the stand-in server answers the word
// and AI dictionaries, the offline database is a real SQLite file. Placement and the card's text
// rules as tables; the sheet's drag with real mouse events; the error blocks and their buttons;
// renders in both themes and layouts (QUOKKA_VIEW_PNG_DIR keeps them for a look by eye).
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/player/dictionary_card.h"
#include "features/player/dictionary_card_rules.h"
#include "features/player/dictionary_controller.h"
#include "features/player/meadow_thumb.h"
#include "platform/clock.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_dict_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/auth/auth_controller.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/dict/meadow_media.h"
#include "services/image/network_image_cache.h"
#include "services/language/language_settings_service.h"
#include "services/tts/word_pronouncer.h"
#include "support/dictionary_harness.h"
#include "support/ecdict_fixture.h"
#include "support/scripted_speech_engine.h"
#include "support/session_gateway.h"
#include "support/standin_server.h"
#include "widgets/app_snackbar.h"
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Drives the card through whole lookups and reads the result from its child widgets by object
// name. A card test calls build() for fresh services and a window, open() to start a lookup and
// settled() to wait for the answer, and finally dismisses the card and waits for the future from
// open(). The server process and API clients are made once in initTestCase() and shared, while the
// registry, the store and the window are replaced by each build(). The placement and text tests
// call the rule functions directly and need no window.
QString S(const char *text)
{
    return QString::fromUtf8(text);
}
} // namespace

class TstDictionaryCard : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    // Holds the settings files and offline databases of the builds, apart from the directory the
    // server was given.
    QTemporaryDir m_dir;
    // Takes its path from m_data, which therefore has to be declared before it.
    StandinServerProcess m_server{m_data.path()};
    std::shared_ptr<ApiClient> m_client;
    // Lent to each controller as a raw pointer, like m_vocabApi, so both have to outlive the
    // controllers in the registry.
    std::unique_ptr<PodcastDictApi> m_dictApi;
    std::unique_ptr<PodcastVocabApi> m_vocabApi;
    std::unique_ptr<qk::KeyValueStore> m_store;
    std::unique_ptr<QWidget> m_window;
    std::shared_ptr<SpeechScript> m_speech;
    QString m_support;
    // Numbers the builds, so each gets files of its own: the first uses s1.json and support1, the
    // second s2.json and support2. Settings saved in one test cannot leak into the next.
    int m_n = 0;
    dict_test::RecordedPlayback m_playback;

    // Asks for the controller on every use instead of keeping a reference, because build()
    // replaces it.
    DictionaryController &ctl() { return DictionaryController::to(); }

    static void applyTheme(bool dark) { dict_test::applyCoralTheme(dark); }

    // Fresh services, a controller and a main window of the given size.
    void build(bool offlineReady, QSize size)
    {
        // The window goes before the registry is cleared, because the card inside it works with
        // the controller that clear() destroys.
        m_window.reset();
        auto &registry = qk::Registry::instance();
        registry.clear();
        ++m_n;
        // Replaces the old store only after clear(), since the services that held a raw pointer to
        // it are gone by then.
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.json").arg(m_n)));
        auto *language = registry.put<LanguageSettingsService>(
            std::make_unique<LanguageSettingsService>(m_store.get(), [] { return QLocale(S("en_US")); }));
        language->setNativeLang(S("zh-Hans"));
        m_support = m_dir.filePath(QStringLiteral("support%1").arg(m_n));
        // The database is written before the dictionary service is created over the same
        // directory, so the service finds it in place from the start.
        if (offlineReady) {
            QDir().mkpath(m_support + S("/dict"));
            EcdictFixture::writeDatabase(m_support + S("/dict/ecdict-v2.db"), EcdictFixture::sampleRows(),
                                         EcdictFixture::sampleMeadow());
        }
        auto *local = registry.put<LocalDictService>(
            std::make_unique<LocalDictService>(std::make_unique<LocalDictStoreImpl>(m_support)));
        auto *settings = registry.put<DictionarySettingsService>(
            std::make_unique<DictionarySettingsService>(m_store.get()));
        m_speech = std::make_shared<SpeechScript>();
        // Empties what the previous test left behind, so the log compared later holds this test's
        // calls alone.
        m_playback.reset();
        DictPlaybackControl player = m_playback.control();
        registry.put<DictionaryController>(std::make_unique<DictionaryController>(
            player, m_dictApi.get(), language, local, nullptr, settings, m_vocabApi.get(),
            dict_test::scriptedPronouncer(m_speech)(settings)));
        m_window = std::make_unique<QWidget>();
        m_window->setObjectName(S("main-window"));
        m_window->resize(size);
        // The overlay host has to know the window before a card can be opened in it; cleanup()
        // takes the registration back.
        OverlayHost::setMainWindow(m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Searches the window anew on each call and gives null before the card opens and once it has
    // been destroyed.
    DictionaryCard *card() const { return m_window ? m_window->findChild<DictionaryCard *>() : nullptr; }

    // Gives null when the card has no such child and also when there is no card at all. A check
    // that something is absent therefore means little unless the card is known to be there, which
    // is why tests call settled() first.
    template<typename T = QWidget>
    T *child(const char *name) const
    {
        DictionaryCard *c = card();
        return c ? c->findChild<T *>(S(name)) : nullptr;
    }

    // Waits up to 20 seconds for a card to exist and for loading to end. The comma expression then
    // runs the event loop for another 20 ms, so the card can take up the new state, and yields
    // true. On a timeout the && skips that extra wait and the result is false.
    bool settled()
    {
        return QTest::qWaitFor([this] { return card() && !ctl().loading.value(); }, 20000) &&
               (QTest::qWait(20), true);
    }

    QString headword() const
    {
        auto *l = child<QLabel>("dict-headword");
        return l ? l->text() : QString();
    }

    // Collects the labelled buttons inside the entry. Buttons without text, such as those showing
    // just an icon, are left out.
    QStringList chipTexts() const
    {
        QStringList out;
        if (auto *entry = child("dict-entry"))
            for (auto *b : entry->findChildren<QAbstractButton *>())
                if (!b->text().isEmpty())
                    out << b->text();
        return out;
    }

    void save(const QString &name)
    {
        // The real-window test owns the plain names; these renders are of the offline entries.
        QVERIFY(dict_test::saveRender(m_window.get(), QStringLiteral("dictionary-card-offline-") + name));
    }

    // The returned future becomes ready when the card has closed, or at once in effect when the
    // sign-in guard refuses. The anchor is in global coordinates; without one the tests get the
    // sheet.
    qk::Future<void> open(const QString &word, std::optional<QPointF> anchor = std::nullopt)
    {
        return showDictionaryLookup(m_window.get(), std::nullopt, std::nullopt, word, true, anchor);
    }

private slots:
    void initTestCase()
    {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        // Fixes the language to English, because the tests compare labels and messages with their
        // English texts.
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        // The server has to be running before its base URL is handed to the picture loader and the
        // API client below.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        EcdictFixture::publish(m_data.path());
        // Publishes a picture for apple alone. meadowThumb() counts on this: the picture of "go"
        // has to fail there.
        EcdictFixture::publishMeadowThumbs(m_data.path(), {S("m-apple")});
        MeadowMedia::setCdnBaseForTests(m_server.baseUrl());
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        m_client = std::make_shared<ApiClient>(config, [] { return S("open"); });
        m_dictApi = std::make_unique<PodcastDictApi>(m_client);
        m_vocabApi = std::make_unique<PodcastVocabApi>(m_client, [] { return false; });
        applyTheme(false);
    }
    // Runs before every test function and every data row, so a fault set by one row does not reach
    // the next.
    void init() { m_server.reset(); }
    // Takes things down from user to used: the window with its card, then the services, and last
    // the store to which the services hold raw pointers. It also runs after a failed test, which
    // may have left its card open.
    void cleanup()
    {
        m_window.reset();
        OverlayHost::setMainWindow(nullptr);
        qk::Registry::instance().clear();
        m_store.reset();
    }

    void placement_data()
    {
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<QPointF>("anchor");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("below");
        // The gap between the card and a window edge: measured from the top when the card opens
        // below the anchor, from the bottom when it opens above.
        QTest::addColumn<double>("edge");
        QTest::addColumn<double>("maxHeight");
        // 0.55 × 800 = 440: just above opens below, on the line opens above.
        QTest::newRow("middle, below")
            << QSizeF(1280, 800) << QPointF(640, 439) << 440.0 << 400.0 << true << 457.0 << 327.0;
        // The card's near side is 18 from the anchor: 800 - 440 + 18 = 378 from the bottom. The
        // height is what remains up to a margin of 16: 800 - 378 - 16 = 406.
        QTest::newRow("on the line, above")
            << QSizeF(1280, 800) << QPointF(640, 440) << 440.0 << 400.0 << false << 378.0 << 406.0;
        // Centred on 30 the card would start at -170, so the left margin of 16 applies. The room
        // below is 800 - 118 - 16 = 666, but the expected height is 528, which is 0.66 × 800.
        QTest::newRow("left edge") << QSizeF(1280, 800) << QPointF(30, 100) << 16.0 << 400.0 << true << 118.0
                                   << 528.0;
        // Centred on 1270 the card would end at 1470, past the window, so it is pushed back to
        // 1280 - 400 - 16 = 864.
        QTest::newRow("right edge") << QSizeF(1280, 800) << QPointF(1270, 100) << 864.0 << 400.0 << true
                                    << 118.0 << 528.0;
        // An anchor this low sends the card upwards, where 700 - 18 - 16 = 666 is free, and the
        // height is again held to 528.
        QTest::newRow("little room, at least 240")
            << QSizeF(1280, 800) << QPointF(640, 700) << 440.0 << 400.0 << false << 118.0 << 528.0;
        // Still above the 440 line, so the card opens below, at 430 + 18 = 448, with 800 - 448 -
        // 16 = 336 left for it.
        QTest::newRow("low anchor below, floor")
            << QSizeF(1280, 800) << QPointF(640, 430) << 440.0 << 400.0 << true << 448.0 << 336.0;
        // Windows whose bounds cross: the card stays inside.
        QTest::newRow("narrow window")
            << QSizeF(300, 800) << QPointF(150, 100) << 16.0 << 268.0 << true << 118.0 << 528.0;
        // The room below is just 300 - 118 - 16 = 166, yet 198 is expected, which is 0.66 × 300:
        // the height is not cut down to the remaining room here.
        QTest::newRow("short window")
            << QSizeF(1280, 300) << QPointF(640, 100) << 440.0 << 400.0 << true << 118.0 << 198.0;
    }
    void placement()
    {
        QFETCH(QSizeF, window);
        QFETCH(QPointF, anchor);
        const FloatingCardPlacement p = floatingCardPlacement(window, anchor);
        QTEST(p.left, "left");
        QTEST(p.width, "width");
        QTEST(p.below, "below");
        QTEST(p.edge, "edge");
        QTEST(p.maxHeight, "maxHeight");
        // Checked for every row on top of its numbers, so a new row also fails if its card would
        // stick out at either side.
        QVERIFY(p.left >= 0 && p.left + p.width <= window.width());
    }

    void textRules_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("slashed");
        QTest::addColumn<QString>("query");
        // Letters outside ASCII are encoded byte by byte from their UTF-8 form, so æ becomes
        // %C3%A6, while the dot stays as it is.
        QTest::newRow("plain") << S("ˈæp.əl") << S("/ˈæp.əl/") << S("%CB%88%C3%A6p.%C9%99l");
        QTest::newRow("slashes and spaces")
            << S(" / /ɡoʊ/ / ") << S("/ɡoʊ/") << S("+%2F+%2F%C9%A1o%CA%8A%2F+%2F+");
        // The phrase row shows that a space inside the text stays in the slashed form and becomes
        // a plus in the query.
        QTest::newRow("phrase") << S("look up") << S("/look up/") << S("look+up");
        // A literal plus has to become %2B, because a bare plus already stands for a space.
        QTest::newRow("reserved") << S("a&b#c+d%e") << S("/a&b#c+d%e/") << S("a%26b%23c%2Bd%25e");
    }
    void textRules()
    {
        QFETCH(QString, input);
        QTEST(phoneticInSlashes(input), "slashed");
        QFETCH(QString, query);
        // The query is made from the raw input, without the trimming that the slashed form gets:
        // in the second row the outer spaces and slashes are still there, encoded.
        QCOMPARE(encodeQueryComponent(input), query);
        QCOMPARE(icibaUrl(input), S("https://www.iciba.com/word?w=") + query);
        QCOMPARE(youdaoUrl(input), S("https://dict.youdao.com/result?word=") + query + S("&lang=en"));
    }

    // An offline entry as a sheet: header, phonetic line, tags, word forms, and a chip that
    // follows the word with a way back. Rendered in both themes and layouts.
    void offlineEntryAsSheet()
    {
        build(true, {900, 1000});
        // Set before open(), because the lookup is what pauses playback. The log is compared once
        // here and again after the card has closed.
        m_playback.playing = true;
        auto done = open(S("run"));
        QVERIFY(settled());
        QCOMPARE(m_playback.log, QStringList{S("pause")});
        QCOMPARE(card()->objectName(), S("dictionary-sheet"));
        QCOMPARE(headword(), S("run"));
        QVERIFY(child("dict-phonetics"));
        QVERIFY(child("dict-speak"));
        // A first lookup has no earlier word to return to, so there is no way back yet.
        QVERIFY(!child("dict-back"));
        const QStringList chips = chipTexts();
        QVERIFY2(chips.contains(S("ran")) && chips.contains(S("running")), qPrintable(chips.join(S(","))));
        // The sheet sits at the window's bottom, no higher than 80 % of it.
        const QRect box = card()->geometry();
        // QRect::bottom() is the last row inside the rectangle, one less than top plus height. For
        // a card that ends at the edge of this window it is 999, hence the + 1.
        QCOMPARE(box.bottom() + 1, m_window->height());
        QVERIFY(box.height() <= 800);
        for (bool dark : {false, true}) {
            applyTheme(dark);
            // Past the card's fade-in.
            QTest::qWait(250);
            save(dark ? S("dark-compact") : S("light-compact"));
        }
        // The theme belongs to the application and not to the window, so it is set back to light
        // for the steps and tests that follow.
        applyTheme(false);
        // Finds the chip by its text. The entry can be used without a null check because the chips
        // found above came from it.
        auto *ran = [&]() -> QAbstractButton * {
            for (auto *b : child("dict-entry")->findChildren<QAbstractButton *>())
                if (b->text() == S("ran"))
                    return b;
            return nullptr;
        }();
        QVERIFY(ran);
        QTest::mouseClick(ran, Qt::LeftButton);
        QVERIFY(settled());
        // Retried rather than compared once, since the label changes when the card redraws, which
        // can be later than the end of loading.
        QTRY_COMPARE(headword(), S("ran"));
        QVERIFY(ctl().isExact());
        QTRY_VERIFY(child("dict-back"));
        QTest::mouseClick(child<QAbstractButton>("dict-back"), Qt::LeftButton);
        // Going back shows the earlier word again in the same card; the future from open() is
        // still pending at this point.
        QTRY_COMPARE(headword(), S("run"));
        // The barrier closes the card and ends the lookup: playback resumes.
        OverlayRoute::of(card())->dismiss();
        QTRY_VERIFY(done.isReady());
        QCOMPARE(ctl().word.value(), std::nullopt);
        QCOMPARE(m_playback.log, (QStringList{S("pause"), S("resume")}));
    }

    // With an anchor on a wide window the floating card opens beside the word.
    void floatingBesideAnchor()
    {
        build(true, {1280, 800});
        // The lookup takes a global point while the card's geometry below is relative to the
        // window, so the anchor is converted on the way in.
        const QPoint anchor = m_window->mapToGlobal(QPoint(300, 200));
        auto done = open(S("apple"), QPointF(anchor));
        QVERIFY(settled());
        QCOMPARE(card()->objectName(), S("dictionary-floating-card"));
        QTRY_VERIFY(card()->isVisible());
        // Centred on the anchor: 300 - 400 / 2 = 100. The top checked next is 18 below the anchor,
        // 200 + 18 = 218.
        QTRY_COMPARE(card()->geometry().left(), 100);
        QCOMPARE(card()->geometry().top(), 218);
        QCOMPARE(card()->width(), 400);
        QCOMPARE(headword(), S("apple"));
        for (bool dark : {false, true}) {
            applyTheme(dark);
            // Past the card's fade-in.
            QTest::qWait(250);
            save(dark ? S("dark-wide") : S("light-wide"));
        }
        applyTheme(false);
        OverlayRoute::of(card())->dismiss();
        QTRY_VERIFY(done.isReady());
    }

    void sheetDrag_data()
    {
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<bool>("closes");
        // This row and the next one pin the limit from both sides: a pull of 71 pixels keeps the
        // sheet and 72 closes it.
        QTest::newRow("71 springs back") << QPoint(0, 71) << false;
        QTest::newRow("72 dismisses") << QPoint(0, 72) << true;
        // Moves further sideways than down, 40 against 20, and must leave the sheet open and in
        // its place.
        QTest::newRow("sideways cancels") << QPoint(40, 20) << false;
    }
    void sheetDrag()
    {
        QFETCH(QPoint, move);
        QFETCH(bool, closes);
        build(true, {900, 1000});
        auto done = open(S("apple"));
        QVERIFY(settled());
        DictionaryCard *c = card();
        // Kept so that the spring-back can be compared with the exact place the sheet had before
        // the drag.
        const QRect before = c->geometry();
        const QPoint start(c->width() / 2, 12);
        QTest::mousePress(c, Qt::LeftButton, {}, start);
        // Mouse positions are relative to the card, and the card moves with the drag, so its
        // offset is subtracted to keep the pointer on a straight path in the window. With a pull
        // of 72 the steps aim at 18, 36, 54 and 72. Once the card has followed by 36, the third
        // event is sent at start + 54 - 36, which is 54 below the start as the window sees it.
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(c, start + move * i / 4 - QPoint(0, c->dragOffset()));
        // Corrected by the offset as well; without that the release would land lower than the
        // intended end of the pull.
        QTest::mouseRelease(c, Qt::LeftButton, {}, start + move - QPoint(0, c->dragOffset()));
        if (closes) {
            QTRY_VERIFY(done.isReady());
            QCOMPARE(ctl().word.value(), std::nullopt);
        } else {
            // A fixed wait past the slide's length. Retrying would not do here: the future is not
            // ready at the start, so the check would pass before a wrong closing had time to
            // happen.
            QTest::qWait(DictionaryCard::kSlideMs + 100);
            QVERIFY(!done.isReady());
            QCOMPARE(card()->geometry(), before);
            // The sheet is still open in this branch, so it is closed here to complete the future
            // before the row ends.
            OverlayRoute::of(card())->dismiss();
            QTRY_VERIFY(done.isReady());
        }
    }

    // Each error block and its button.
    void errorBlocks()
    {
        // A miss offline: the AI dictionary answers.
        build(true, {900, 1000});
        auto done = open(S("zebra"));
        QVERIFY(settled());
        QCOMPARE(child<QLabel>("dict-error-message")->text(), S("Word not found in this dictionary"));
        // Both error blocks name their button dict-error-action, but it acts on the error shown:
        // here it asks the AI dictionary, further down it repeats the failed lookup.
        QTest::mouseClick(child<QAbstractButton>("dict-error-action"), Qt::LeftButton);
        QVERIFY(settled());
        QTRY_VERIFY(child("dict-entry"));
        // The source proves that the entry came from the AI dictionary and not from the offline
        // database.
        QCOMPARE(ctl().entry.value()->source, DictSource::llm);

        // Too many lookups, then a retry that succeeds.
        m_server.addFault({{"path", "/api/v1/podcast/dict/zebra"}, {"status", 429}, {"times", 5}});
        // Asks for the same word again although its answer is already on the card. The request has
        // to reach the server once more for the 429 to show.
        ctl().lookupWithLlm();
        QVERIFY(settled());
        QTRY_COMPARE(child<QLabel>("dict-error-message")->text(),
                     S("Too many lookups, please try again shortly"));
        // Lifts the fault before the click; otherwise the retry could meet one of the remaining
        // 429 answers.
        m_server.reset();
        QTest::mouseClick(child<QAbstractButton>("dict-error-action"), Qt::LeftButton);
        QVERIFY(settled());
        QTRY_VERIFY(child("dict-entry"));
        OverlayRoute::of(card())->dismiss();
        QTRY_VERIFY(done.isReady());
    }

    // The Word Meadow picture: loaded once and shown from the cache on the next lookup; none
    // without the image bit (the attribution stays); a failing one leaves the senses the row less
    // the gap.
    void meadowThumb()
    {
        build(true, {900, 1000});
        auto done = open(S("apple"));
        QVERIFY(settled());
        auto *thumb = child<MeadowThumb>("dict-meadow-thumb");
        QVERIFY(thumb);
        // The picture arrives after the entry, so its loading is waited for separately from
        // settled().
        QTRY_VERIFY(thumb->isLoaded());
        QCOMPARE(thumb->size(), QSize(88, 88));
        // Taken after the picture has loaded. The cache is shared by the whole process, so the
        // test compares this count with a later one instead of expecting a fixed number.
        const int requests = NetworkImageCache::instance().requestCount();
        ctl().lookupWord(S("meadow"));
        QVERIFY(settled());
        QTRY_COMPARE(headword(), S("meadow"));
        QVERIFY(!child("dict-meadow-thumb"));
        QVERIFY(child<QLabel>("dict-meadow-attribution"));
        ctl().goBack();
        QTRY_COMPARE(headword(), S("apple"));
        // Checked at once, without a retry: a picture from the cache has to be there as soon as
        // the entry is shown again.
        QVERIFY(child<MeadowThumb>("dict-meadow-thumb")->isLoaded());
        QCOMPARE(NetworkImageCache::instance().requestCount(), requests);

        ctl().lookupWord(S("go"));
        QVERIFY(settled());
        QTRY_COMPARE(headword(), S("go"));
        auto *failing = child<MeadowThumb>("dict-meadow-thumb");
        QVERIFY(failing);
        // The picture of "go" was not published in initTestCase(), so its request fails. The
        // widget still exists afterwards but is hidden.
        QTRY_VERIFY(failing->hasFailed());
        QVERIFY(!failing->isVisible());
        // The hidden picture gives up its 88 pixels, while the 12 pixel gap beside it remains. The
        // width is retried because the layout follows later.
        QTRY_COMPARE(child("dict-senses")->width(), child("dict-entry")->width() - 12);
        OverlayRoute::of(card())->dismiss();
        QTRY_VERIFY(done.isReady());
    }

    void addToVocabulary_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("toast");
        // The stand-in keeps its word list across rows: each row adds a word of its own.
        QTest::newRow("added") << S("apple") << QString() << true << QString();
        // The test looks only at whether the fault column is empty; the method that fails is fixed
        // in the test body. The word must differ from the first row's, which the server already
        // holds as saved.
        QTest::newRow("failed") << S("meadow") << S("POST") << false << S("Could not add, please retry");
    }
    // The plus waits for the saved words, turns into the checkmark once the word is added, and a
    // failure says so and leaves the button ready again.
    void addToVocabulary()
    {
        QFETCH(QString, word);
        QFETCH(QString, fault);
        build(true, {900, 1000});
        // The saved-word list is held back: the button stays disabled with its plus meanwhile.
        m_server.addFault(
            {{"path", "/api/v1/podcast/vocab"}, {"method", "GET"}, {"hold", true}, {"times", 1}});
        if (!fault.isEmpty())
            m_server.addFault({{"path", "/api/v1/podcast/vocab"}, {"method", "POST"}, {"status", 500}});
        auto done = open(word);
        QVERIFY(settled());
        auto *add = child<QAbstractButton>("dict-add-vocab");
        QVERIFY(add);
        // The lookup itself has finished, but the word list is still held, so the card cannot yet
        // tell whether the word is saved.
        QVERIFY(!add->isEnabled());
        QCOMPARE(add->toolTip(), S("Add to vocabulary"));
        m_server.release();
        QTRY_VERIFY(ctl().savedWordsLoaded.value());
        // The button is looked up again instead of using the pointer from above, which would
        // dangle if the card had rebuilt its entry meanwhile.
        QTRY_VERIFY(child<QAbstractButton>("dict-add-vocab")->isEnabled());
        QTest::mouseClick(child<QAbstractButton>("dict-add-vocab"), Qt::LeftButton);
        QTRY_VERIFY(!ctl().adding.value());
        QFETCH(bool, saved);
        QTRY_COMPARE(child<QAbstractButton>("dict-add-vocab")->toolTip(),
                     saved ? S("In vocabulary") : S("Add to vocabulary"));
        // A saved word cannot be added twice, so its button is disabled; after a failure the
        // button must be ready for another try.
        QCOMPARE(child<QAbstractButton>("dict-add-vocab")->isEnabled(), !saved);
        // The queue can be null. That counts as no message, which is what the row without a fault
        // expects.
        ToastQueue *queue = ToastQueue::of(m_window.get(), false);
        QFETCH(QString, toast);
        QTRY_COMPARE(queue && queue->current() ? queue->current()->message() : QString(), toast);
        OverlayRoute::of(card())->dismiss();
        QTRY_VERIFY(done.isReady());
    }

    // The sign-in guard refuses: nothing opens and playback goes on.
    void refusedSignIn()
    {
        build(true, {900, 1000});
        // A guest, and no sign-in page in this program: the guard answers no.
        auto &registry = qk::Registry::instance();
        // Registered after build(), which clears the registry. The service keeps to the gateway it
        // is given and the controller to the service, so they are created in this order.
        auto *gateway = registry.put<AuthGateway>(std::make_unique<SessionGateway>());
        auto *service = registry.put<AuthService>(std::make_unique<AuthService>(*gateway));
        registry.put<AuthController>(std::make_unique<AuthController>(*service));
        // With playback on, an empty log shows that the refused lookup left it alone, not that
        // there was nothing to pause.
        m_playback.playing = true;
        auto done = open(S("apple"));
        // A refusal completes the future too, so a caller waiting on it is not left hanging.
        QTRY_VERIFY(done.isReady());
        QVERIFY(!card());
        QVERIFY(m_playback.log.isEmpty());
        QCOMPARE(ctl().word.value(), std::nullopt);
        // Removed in the reverse order of creation, so that none of them goes while another one
        // built on it still exists.
        registry.remove<AuthController>();
        registry.remove<AuthService>();
        registry.remove<AuthGateway>();
    }
};

// In a widgets build this macro creates the QApplication that real windows need. The moc output is
// included below it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TstDictionaryCard)
#include "tst_dictionary_card.moc"
