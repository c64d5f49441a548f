// The episode page's notes section: the timeline's merge order and which saved words belong to the
// episode (its show id and guid together), and the section over the stand-in server: the sign-in
// guide for guests, the episode id resolved once per run, notes and words listed in time order,
// renders in both themes and layouts (QUOKKA_VIEW_PNG_DIR keeps the PNGs for a look).
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/episode_detail/episode_notes_section.h"
#include "features/notes/note_views.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "services/api/podcast_note_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/auth/auth_controller.h"
#include "services/auth/auth_service.h"
#include "services/image/network_image_cache.h"
#include "services/logger/app_logger.h"
#include "services/notes/note_controller.h"
#include "support/session_gateway.h"
#include "support/standin_server.h"
#include "support/standin_token_provider.h"
#include "support/view_renders.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Takes a pointer, so it also works for kShow and kGuid, where QStringLiteral would need a
// literal.
QString S(const char *t)
{
    return QString::fromUtf8(t);
}
using Json = nlohmann::json;

// The id doubles as the word's text. A show or episode id that is not given stays unset rather
// than empty, which is what lets wordsOfTheEpisode() cover words saved without one.
VocabItemPtr word(const char *id, std::optional<qint64> at, const char *guid = "g",
                  const char *show = nullptr, const char *episode = nullptr)
{
    auto w = std::make_shared<PodcastVocabItem>();
    w->id = S(id);
    w->word = S(id);
    w->timestampMs = at;
    w->rssGuid = S(guid);
    if (show)
        w->showId = S(show);
    if (episode)
        w->episodeId = S(episode);
    return w;
}

PodcastNote note(const char *id, qint64 at)
{
    PodcastNote n;
    n.id = S(id);
    n.startMs = at;
    return n;
}

// Turns a timeline into tagged ids so that a failed comparison prints something readable. The tag
// keeps a note and a word with the same id apart.
QStringList order(const QList<EpisodeTimelineEntry> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << (std::holds_alternative<PodcastNote>(e) ? u"note:" + std::get<PodcastNote>(e).id
                                                       : u"word:" + std::get<VocabItemPtr>(e)->id);
    return out;
}

const char *kShow = "show-slow-english";
const char *kGuid = "ses-001";
} // namespace

// One server and one registry serve all the tests, and Qt Test runs them in the order they are
// declared. The guest test must stay ahead of those that sign in, since it checks that no
// VocabularyController exists yet, and once made it stays registered until cleanupTestCase().
class TstEpisodeNotesSection : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data, m_dir;
    // Its initialiser reads m_data's path, so the directory must be declared before it. Being
    // declared later, the server is also destroyed before the directory is removed.
    StandinServerProcess m_server{m_data.path()};
    std::shared_ptr<StandinTokenProvider> m_tokens;
    // Installed globally as a raw pointer, so cleanupTestCase() has to uninstall it before this
    // member is destroyed.
    std::unique_ptr<NetworkImageCache> m_images;
    // Owned by the registry and kept here so that the tests can sign in and out by setting its
    // session.
    SessionGateway *m_gateway = nullptr;
    AuthSessionPtr m_session;

    EpisodeDetailArguments args(const char *show = kShow, const char *guid = kGuid)
    {
        EpisodeDetailArguments a;
        a.showId = S(show);
        a.episode.guid = S(guid);
        a.episode.title = S("The Lighthouse");
        return a;
    }
    // The count covers the whole run, so compare two readings to see whether a step sent a
    // request.
    int statusRequests() { return m_server.hits(S("POST /api/v1/podcast/transcripts/batch")); }

    // The later note is seeded first, so time order cannot come from the seed order. Of the five
    // words, "keeper" and "light" have no show id, "light" has no time either, and "other" shares
    // the guid but names another show. Its time of 1 would put it at the top if it were let in by
    // mistake.
    void seed()
    {
        const std::string episode = std::string("ep-") + kGuid;
        m_server.setState(
            {{"notes_seed",
              {{"user", "user-a"},
               {"notes", Json::array({{{"id", "n60"},
                                       {"episode_id", episode},
                                       {"start_ms", 60000},
                                       {"sentence", "Later line."}},
                                      {{"id", "n10"},
                                       {"episode_id", episode},
                                       {"start_ms", 10000},
                                       {"sentence", "The keeper climbed the stairs."},
                                       {"annotation", "keeper = guardian"}}})}}},
             {"vocab_seed",
              {{"user", "user-a"},
               {"words",
                Json::array(
                    {{{"word", "stairs"},
                      {"rss_guid", kGuid},
                      {"show_id", kShow},
                      {"timestamp_ms", 30000},
                      {"context_sentence", "The keeper climbed the stairs."}},
                     {{"word", "keeper"}, {"rss_guid", kGuid}, {"timestamp_ms", 10000}},
                     {{"word", "lamp"}, {"rss_guid", kGuid}, {"show_id", kShow}, {"timestamp_ms", 5000}},
                     {{"word", "light"}, {"rss_guid", kGuid}},
                     {{"word", "other"},
                      {"rss_guid", kGuid},
                      {"show_id", "show-daily-news"},
                      {"timestamp_ms", 1}}})}}}});
    }

private slots:
    void mergeOrder_data()
    {
        QTest::addColumn<QList<PodcastNote>>("notes");
        QTest::addColumn<VocabItemList>("words");
        QTest::addColumn<QStringList>("expected");
        // At 10000 a note and a word tie, and the note goes first. The word without a time ends up
        // last.
        QTest::newRow("interleaved") << QList<PodcastNote>{note("n10", 10000), note("n60", 60000)}
                                     << VocabItemList{word("w5", 5000), word("w10", 10000),
                                                      word("w30", 30000), word("wx", std::nullopt)}
                                     << QStringList{"word:w5",  "note:n10", "word:w10",
                                                    "word:w30", "note:n60", "word:wx"};
        QTest::newRow("words only") << QList<PodcastNote>{}
                                    << VocabItemList{word("w1", 1), word("wx", std::nullopt)}
                                    << QStringList{"word:w1", "word:wx"};
        // The notes stay in the order given, 5 before 1: merge() interleaves its two lists but
        // does not sort them, so callers must pass them already ordered.
        QTest::newRow("notes only") << QList<PodcastNote>{note("a", 5), note("b", 1)} << VocabItemList{}
                                    << QStringList{"note:a", "note:b"};
        // A word without a time comes after all the notes, and it holds back the words behind it:
        // w1 at 1 still lands after the note at 100, because the words keep their own order.
        QTest::newRow("untimed word waits for the end")
            << QList<PodcastNote>{note("n", 100)} << VocabItemList{word("wx", std::nullopt), word("w1", 1)}
            << QStringList{"note:n", "word:wx", "word:w1"};
    }
    void mergeOrder()
    {
        QFETCH(QList<PodcastNote>, notes);
        QFETCH(VocabItemList, words);
        QFETCH(QStringList, expected);
        QCOMPARE(order(EpisodeNotes::merge(notes, words)), expected);
    }

    // The word "byId" has another guid and another show, so only its episode id can tie it to this
    // episode. It is missing until that id is known.
    void wordsOfTheEpisode_data()
    {
        QTest::addColumn<std::optional<QString>>("episodeId");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("before the id is known")
            << std::optional<QString>() << QStringList{"a", "c", "untimed"};
        QTest::newRow("with the id") << std::optional<QString>(S("ep-9"))
                                     << QStringList{"a", "byId", "c", "untimed"};
    }
    // The three lists come out as one, sorted by time: a at 100, byId at 200 once the id is known,
    // c at 300, then the untimed word. "otherShow" has the right guid but a different show, so it
    // is dropped.
    void wordsOfTheEpisode()
    {
        QFETCH(std::optional<QString>, episodeId);
        QFETCH(QStringList, expected);
        const VocabItemList newWords{word("c", 300, "g", "s1"), word("otherShow", 100, "g", "s2"),
                                     word("untimed", std::nullopt, "g", "s1")};
        // A word saved without a show id still matches by guid alone.
        const VocabItemList learning{word("a", 100, "g"), word("byId", 200, "h", "s3", "ep-9")};
        // The right show with the wrong guid: at 50 it would come first if the show id alone were
        // enough.
        const VocabItemList mastered{word("otherGuid", 50, "h", "s1")};
        QStringList got;
        for (const auto &w :
             EpisodeNotes::wordsOf({&newWords, &learning, &mastered}, S("s1"), S("g"), episodeId))
            got << w->id;
        QCOMPARE(got, expected);
    }

    // The server starts first because the token provider and the client both take its base URL.
    // The auth objects follow in order of need, as the service is built on the gateway and the
    // controller on the service.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        auto &r = qk::Registry::instance();
        r.put<AppLogger>(std::make_unique<AppLogger>(qEnvironmentVariableIsSet("QUOKKA_TEST_LOG")));
        m_images =
            std::make_unique<NetworkImageCache>(m_dir.filePath(S("images")), NetworkImageCache::Limits{});
        NetworkImageCache::install(m_images.get());
        m_tokens = std::make_shared<StandinTokenProvider>(m_server.baseUrl());
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        config.tokenProvider = m_tokens;
        auto client = std::make_shared<ApiClient>(config, [] { return S("open"); });
        m_gateway = static_cast<SessionGateway *>(r.put<AuthGateway>(std::make_unique<SessionGateway>()));
        auto session = std::make_shared<AuthSession>();
        session->accessToken = S("tok-a");
        session->userId = S("user-a");
        m_session = session;
        auto *service = r.put<AuthService>(std::make_unique<AuthService>(*m_gateway));
        r.put<AuthController>(std::make_unique<AuthController>(*service));
        r.put<PodcastApi>(std::make_unique<PodcastApi>(client));
        r.put<PodcastVocabApi>(std::make_unique<PodcastVocabApi>(client, [] { return false; }));
        auto *api = r.put<PodcastNoteApi>(std::make_unique<PodcastNoteApi>(client));
        r.put<NoteController>(std::make_unique<NoteController>(api));
        m_server.addSession(S("tok-a"), S("tok-a-refresh"), S("user-a"));
        // The server and the token provider must hold the same token pair. The expiry is far
        // beyond any run, and half of the maximum leaves room to add to it without overflow.
        m_tokens->signIn(S("tok-a"), S("tok-a-refresh"), std::numeric_limits<qint64>::max() / 2);
        seed();
    }
    // The registry goes first, so the services are gone before the image cache is uninstalled and
    // then destroyed with the fixture.
    void cleanupTestCase()
    {
        qk::Registry::instance().clear();
        NetworkImageCache::install(nullptr);
    }

    void guestSignsInFromTheGuide()
    {
        m_gateway->session.set(nullptr);
        QWidget window;
        window.resize(420, 700);
        auto *section = new NotesSection(args(), {}, &window);
        section->setGeometry(window.rect());
        window.show();
        QVERIFY(section->findChild<QWidget *>(S("episode-notes-guide")));
        // A guest gets the sign-in guide, not the empty state meant for an episode without notes
        // or words.
        QVERIFY(!section->findChild<QWidget *>(S("episode-notes-empty")));
        // The vocabulary store is made on demand, and a guest's page must not create it.
        QVERIFY(!qk::Registry::instance().isRegistered<VocabularyController>());
        // Signed in while the page is open: the store is made and the timeline follows.
        m_gateway->session.set(m_session);
        QTRY_VERIFY(qk::Registry::instance().isRegistered<VocabularyController>());
        QTRY_VERIFY(section->findChild<QWidget *>(S("episode-notes-list")));
    }

    void listsNotesAndWordsInTimeOrder()
    {
        m_gateway->session.set(m_session);
        QWidget window;
        window.resize(420, 900);
        QList<qint64> jumps;
        auto *section = new NotesSection(
            args(), [&jumps](qint64 ms) { jumps << ms; }, &window);
        section->setGeometry(window.rect());
        window.show();
        // The id comes from the server after the section is shown. The notes are seeded under it,
        // so the full timeline can only appear once it is known.
        QTRY_COMPARE(section->episodeId(), std::optional<QString>(S("ep-ses-001")));
        QTRY_COMPARE(section->entries().size(), 6);
        QStringList got;
        for (const auto &e : section->entries())
            got << (std::holds_alternative<PodcastNote>(e) ? std::get<PodcastNote>(e).id
                                                           : std::get<VocabItemPtr>(e)->word);
        // The two notes and the four matching words: 5000, the tie at 10000 with the note first,
        // 30000, 60000, and "light" last because it has no time. "other" is left out for its show
        // id.
        QCOMPARE(got, (QStringList{"lamp", "n10", "keeper", "stairs", "n60", "light"}));
        QTRY_VERIFY(section->findChild<QWidget *>(S("episode-note-n10")));
        auto *chip = section->findChild<NoteJumpChip *>(S("episode-note-jump-n60"));
        QVERIFY(chip);
        QTest::mouseClick(chip, Qt::LeftButton);
        // The chip passes on the start of its own note in milliseconds; the click on n60 gives
        // 60000.
        QCOMPARE(jumps, QList<qint64>{60000});
        QVERIFY(ViewRenders::keep(window, S("episode-notes-section")));

        // A second opening in this run finds the id without asking again.
        const int asked = statusRequests();
        QCOMPARE(EpisodeNotes::cachedEpisodeId(S(kShow), S(kGuid)), std::optional<QString>(S("ep-ses-001")));
        NotesSection again(args(), {});
        // Checked right after construction, before any event could run, so the id can only have
        // come from the cache.
        QCOMPARE(again.episodeId(), std::optional<QString>(S("ep-ses-001")));
        QCOMPARE(statusRequests(), asked);
        // The same guid in another show is another episode.
        QCOMPARE(EpisodeNotes::cachedEpisodeId(S("show-daily-news"), S(kGuid)), std::optional<QString>());
    }

    // Without an episode id no notes can be listed, and words match by guid alone only if they
    // were saved without a show id. That leaves "keeper" and "light", hence two entries; the
    // others name a different show.
    void failedResolutionStillListsWordsByGuid()
    {
        m_gateway->session.set(m_session);
        m_server.addFault({{"path", "/api/v1/podcast/transcripts/batch"}, {"status", 500}, {"code", 500}});
        // An episode of another show that shares nothing but words saved with its guid.
        NotesSection section(args("show-unknown", kGuid), {});
        section.resize(420, 600);
        section.show();
        QTRY_VERIFY(m_server.hits(S("POST /api/v1/podcast/transcripts/batch")) > 0);
        QTRY_COMPARE(section.entries().size(), 2);
        QVERIFY(!section.episodeId());
    }

    void renders_data() { ViewRenders::addThemeAndLayoutRows(); }
    // Each row keeps two pictures, the list and the guide, from one window: signing out switches
    // the same section over. The theme is applied before the widgets are built.
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        ViewRenders::applyCoralTheme(dark);
        m_gateway->session.set(m_session);
        // The theme and width go into the file name, so the rows do not overwrite each other's
        // pictures.
        const QString tag = QStringLiteral("%1-%2").arg(dark ? "dark" : "light", wide ? "wide" : "compact");
        QWidget window;
        window.resize(wide ? QSize(1180, 700) : QSize(420, 700));
        auto *section = new NotesSection(args(), {}, &window);
        section->setGeometry(window.rect());
        window.show();
        QTRY_VERIFY(section->findChild<QWidget *>(S("episode-notes-list")));
        QTest::qWait(50);
        QVERIFY(ViewRenders::keep(window, S("episode-notes-") + tag));
        m_gateway->session.set(nullptr);
        QTRY_VERIFY(section->findChild<QWidget *>(S("episode-notes-guide")));
        QVERIFY(ViewRenders::keep(window, S("episode-notes-guide-") + tag));
        m_gateway->session.set(m_session);
    }
};

QTEST_MAIN(TstEpisodeNotesSection)
#include "tst_episode_notes_section.moc"
