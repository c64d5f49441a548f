// The note store against the stand-in server: the paged list and its cursor, each episode's list
// loaded once, merging saves and edits into both views, deletes, failures that change nothing, the
// session watcher, and replies that arrive after a change of user.
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_note_api.h"
#include "services/auth/auth_controller.h"
#include "services/notes/note_controller.h"
#include "support/session_gateway.h"
#include "support/standin_server.h"
#include "support/standin_token_provider.h"

#include <QtTest>

namespace {
using Json = nlohmann::json;

// Literals are read as UTF-8.
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// Keeps the order of the notes, so comparing the result checks the sorting as well as the content.
QStringList ids(const QList<PodcastNote> &notes)
{
    QStringList out;
    for (const PodcastNote &n : notes)
        out << n.id;
    return out;
}

// Builds a seed entry with neither annotation nor session, so it stands for a plain sentence note.
Json note(const char *id, const char *episode, qint64 startMs, const char *sentence = "A line.")
{
    return Json{{"id", id}, {"episode_id", episode}, {"start_ms", startMs}, {"sentence", sentence}};
}
} // namespace

// The server, the API client and the sign-in objects live for the whole run, while each test gets
// a reset server and a new NoteController. Tests seed notes per user, call the store, and compare
// its two views: the paged list in notes and the per-episode lists in byEpisode. Counting the
// requests that reached the server shows when the store answered by itself, and faults set on the
// server delay, hold or fail a reply. The store follows the session in the gateway, so signing in
// as someone else is enough to empty it.
class TstNoteStore : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    // Holds the tokens for the client's requests, while m_gateway holds the session that the store
    // watches; signInAs() keeps the two in step.
    std::shared_ptr<StandinTokenProvider> m_tokens;
    std::shared_ptr<ApiClient> m_client;
    std::unique_ptr<PodcastNoteApi> m_api;
    // The registered sign-in state the store follows.
    SessionGateway *m_gateway = nullptr;
    std::unique_ptr<NoteController> m_store;

    // Takes a body such as {"count", 60} or {"notes", [...]} and adds the user to a copy. Seeds of
    // different users stand side by side, so a test can prepare both before switching.
    void seed(const Json &seedBody, const char *user = "user-a")
    {
        Json b = seedBody;
        b["user"] = user;
        m_server.setState({{"notes_seed", b}});
    }
    // Counts the paged list and the episode lists together, since both are GETs on this path.
    // Tests therefore compare it with an earlier count or know which loads they made.
    int listHits() { return m_server.hits(S("GET /api/v1/podcast/notes")); }
    void signInAs(const char *token, const char *user)
    {
        // The tokens change before the session does, so a request made in answer to the new
        // session already carries the new token. Half of the largest qint64 is an expiry that
        // never comes and leaves room for adding to it without overflow.
        m_tokens->signIn(S(token), S(token) + S("-refresh"), std::numeric_limits<qint64>::max() / 2);
        m_gateway->signIn(S(user), S(token));
    }
    // The value of a future once it finished; a future that never does fails the test.
    template<typename T>
    T await(const qk::Future<T> &f)
    {
        // QVERIFY ends in a bare return, which does not compile in a function that returns T, so a
        // timeout is reported by throwing.
        if (!waitReady(f))
            throw std::runtime_error("the future did not finish");
        return f.result();
    }
    // Only waits. It does not ask for an error, so tests look at the store's fields afterwards to
    // see whether a load worked.
    void awaitVoid(const qk::Future<void> &f)
    {
        if (!waitReady(f))
            throw std::runtime_error("the future did not finish");
    }
    template<typename T>
    bool fails(const qk::Future<T> &f)
    {
        // False both for a future that succeeded and for one that never finished, so a hanging
        // call cannot pass as a failed one.
        return waitReady(f) && f.hasError();
    }

private slots:
    void initTestCase()
    {
        // The server has to run first, because the token provider and the client take their base
        // URL from it.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        m_tokens = std::make_shared<StandinTokenProvider>(m_server.baseUrl());
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        config.tokenProvider = m_tokens;
        m_client = std::make_shared<ApiClient>(config, [] { return S("open"); });
        m_api = std::make_unique<PodcastNoteApi>(m_client);
        auto &registry = qk::Registry::instance();
        // put() hands back the AuthGateway interface; the cast recovers the test class, whose
        // signIn() and session the tests use. The service is then built on the gateway and the
        // controller on the service, in that order.
        m_gateway =
            static_cast<SessionGateway *>(registry.put<AuthGateway>(std::make_unique<SessionGateway>()));
        auto *auth = registry.put<AuthService>(std::make_unique<AuthService>(*m_gateway));
        registry.put<AuthController>(std::make_unique<AuthController>(*auth));
    }
    void init()
    {
        // The sessions are added after the reset. Two tokens belong to user-a, so that a refreshed
        // token can be told from a change of user, and one belongs to user-b.
        m_server.reset();
        m_server.addSession(S("tok-a"), S("tok-a-refresh"), S("user-a"));
        m_server.addSession(S("tok-a2"), S("tok-a2-refresh"), S("user-a"));
        m_server.addSession(S("tok-b"), S("tok-b-refresh"), S("user-b"));
        // Signed in before the store exists, so onInit() starts out with user-a rather than seeing
        // a change of user.
        signInAs("tok-a", "user-a");
        m_store = std::make_unique<NoteController>(m_api.get());
        m_store->onInit();
    }
    void cleanup()
    {
        // The gateway outlives every store, so the store is closed before it is destroyed.
        m_store->onClose();
        m_store.reset();
    }

    void pagesWithCursorAppendOnlyUnseenNotes()
    {
        // One page holds 50 notes, so 60 make a full first page and a rest of ten.
        seed({{"count", 60}});
        awaitVoid(m_store->load());
        QCOMPARE(m_store->notes.value().size(), 50);
        QVERIFY(m_store->loaded);
        QVERIFY(m_store->hasMore());
        // List pages say whether a note has a snapshot but leave the messages out.
        QVERIFY(m_store->notes.value()[0].hasSnapshot);
        QVERIFY(m_store->notes.value()[0].snapshot.isEmpty());

        // A note created elsewhere shifts the server's list: the next page repeats the last one seen.
        const QStringList firstPage = ids(m_store->notes.value());
        NoteDraft draft;
        draft.episodeId = S("ep-other");
        draft.sentence = S("Saved on another device.");
        // Created through the API and not through the store, so the store knows nothing of it.
        await(m_api->create(draft));
        int changes = 0;
        m_store->notes.listen(this, [&changes] { ++changes; });
        awaitVoid(m_store->loadMore());
        // The whole page is appended in one change, so listeners run once and not once per note.
        QCOMPARE(changes, 1);
        // The server now has 61 notes. The repeated one is dropped and ten are new, which gives
        // 60; the note from the other device lies ahead of the first page and is not fetched.
        QCOMPARE(m_store->notes.value().size(), 60);
        const QStringList all = ids(m_store->notes.value());
        QCOMPARE(all.mid(0, 50), firstPage);
        // A set drops duplicates, so an unchanged size of 60 proves that no note is listed twice.
        QCOMPARE(QSet<QString>(all.cbegin(), all.cend()).size(), 60);
        QVERIFY(!m_store->hasMore());

        // Without a cursor nothing is asked.
        const int before = listHits();
        awaitVoid(m_store->loadMore());
        QCOMPARE(listHits(), before);
    }

    void overlappingLoadsSendOneRequest()
    {
        seed({{"count", 120}});
        // The delay keeps the first request open while the second call is made; without it the
        // loads might not overlap.
        m_server.addFault({{"path", "/api/v1/podcast/notes"}, {"method", "GET"}, {"delay_ms", 150}});
        const auto first = m_store->load();
        const auto second = m_store->load();
        // A load during a load is not joined to the running one: its future is ready at once, and
        // only the first one tells when the notes are there.
        QVERIFY(second.isReady());
        awaitVoid(first);
        QCOMPARE(listHits(), 1);
        // The first load used up the earlier fault, so the further page needs a delay of its own.
        m_server.addFault({{"path", "/api/v1/podcast/notes"}, {"method", "GET"}, {"delay_ms", 150}});
        const auto more = m_store->loadMore();
        QVERIFY(m_store->loadingMore.value());
        QVERIFY(m_store->loadMore().isReady());
        awaitVoid(more);
        QCOMPARE(listHits(), 2);
        QCOMPARE(m_store->notes.value().size(), 100);
    }

    void failedPagesKeepWhatIsListed()
    {
        seed({{"count", 60}});
        awaitVoid(m_store->load());
        // Kept to show that a failed page leaves the cursor where it was, so that the next
        // loadMore() asks for the same page.
        const QString cursor = m_store->nextCursor;
        m_server.addFault(
            {{"path", "/api/v1/podcast/notes"}, {"method", "GET"}, {"status", 500}, {"code", 500}});
        awaitVoid(m_store->loadMore());
        QCOMPARE(m_store->nextCursor, cursor);
        QCOMPARE(m_store->notes.value().size(), 50);
        // loadError speaks for the first page only; a failed further page does not set it.
        QVERIFY(!m_store->loadError.value());
        QVERIFY(!m_store->loadingMore.value());
        // The same page again.
        awaitVoid(m_store->loadMore());
        QCOMPARE(m_store->notes.value().size(), 60);

        m_server.addFault(
            {{"path", "/api/v1/podcast/notes"}, {"method", "GET"}, {"status", 503}, {"code", 503}});
        awaitVoid(m_store->load());
        QVERIFY(m_store->loadError.value());
        // A failed reload keeps all 60 notes, those of the further page included.
        QCOMPARE(m_store->notes.value().size(), 60);
        QVERIFY(!m_store->loading.value());
        awaitVoid(m_store->load());
        QVERIFY(!m_store->loadError.value());
        // A reload that works replaces the list with the first page, so the count falls from 60
        // back to 50.
        QCOMPARE(m_store->notes.value().size(), 50);
    }

    void episodeListsLoadOnce()
    {
        // x2 is seeded ahead of x1 although it starts later (9000 against 1000), so the expected
        // order x1, x2 cannot come from the seed order.
        seed({{"notes",
               Json::array({note("x2", "ep-x", 9000), note("x1", "ep-x", 1000), note("y1", "ep-y", 5)})}});
        const int before = listHits();
        // An empty episode id is answered at once, without a request and without an entry in
        // byEpisode.
        QVERIFY(m_store->ensureEpisode(QString()).isReady());
        QCOMPARE(listHits(), before);
        QVERIFY(m_store->byEpisode.value().isEmpty());

        const auto a = m_store->ensureEpisode(S("ep-x"));
        // Asked while the first load is still running: no second request goes out.
        const auto b = m_store->ensureEpisode(S("ep-x"));
        awaitVoid(a);
        QVERIFY(b.isReady());
        QCOMPARE(listHits(), before + 1);
        QCOMPARE(ids(m_store->episodeNotes(S("ep-x"))), (QStringList{"x1", "x2"}));
        QVERIFY(m_store->ensureEpisode(S("ep-x")).isReady());
        QCOMPARE(listHits(), before + 1);

        // A failed episode load completes normally and loads again next time.
        m_server.addFault(
            {{"path", "/api/v1/podcast/notes"}, {"method", "GET"}, {"status", 500}, {"code", 500}});
        const auto failed = m_store->ensureEpisode(S("ep-y"));
        QVERIFY(waitReady(failed));
        QVERIFY(!failed.hasError());
        // An episode counts as loaded once it has an entry, so a failure must leave none; an empty
        // entry would stop the next call from asking.
        QVERIFY(!m_store->episodeLoaded(S("ep-y")));
        awaitVoid(m_store->ensureEpisode(S("ep-y")));
        QCOMPARE(ids(m_store->episodeNotes(S("ep-y"))), QStringList{"y1"});
    }

    void savesMergeIntoBothViews()
    {
        // Before the first page a save stays out of the list (the load brings it).
        const NoteSaveResult early = await(m_store->saveSentence(S("ep-1"), 30000, S("Third line.")));
        QVERIFY(m_store->notes.value().isEmpty());
        // An episode never loaded gets an entry of the saved note alone and is not loaded later.
        QVERIFY(m_store->episodeLoaded(S("ep-1")));
        const int before = listHits();
        awaitVoid(m_store->ensureEpisode(S("ep-1")));
        QCOMPARE(listHits(), before);

        awaitVoid(m_store->load());
        // The load brings the early note once; the save has not left a second copy.
        QCOMPARE(ids(m_store->notes.value()), QStringList{early.note.id});
        const NoteSaveResult second =
            await(m_store->saveSentence(S("ep-1"), 1000, S("First line."), S("mine")));
        // The list puts the newest save first, and the episode view shows the line at 1000 ms
        // before the one at 30000. Here both give the same order.
        QCOMPARE(ids(m_store->notes.value()), (QStringList{second.note.id, early.note.id}));
        QCOMPARE(ids(m_store->episodeNotes(S("ep-1"))), (QStringList{second.note.id, early.note.id}));
        QCOMPARE(m_store->episodeNotes(S("ep-1"))[0].annotation, S("mine"));

        // The server answers a repeated save with the note it has: it stays where it stands.
        const NoteSaveResult again = await(m_store->saveSentence(S("ep-1"), 30000, S("Third line.")));
        // The same id shows that no second note was made, and the unchanged order shows that a
        // repeated save does not move the note to the front.
        QCOMPARE(again.note.id, early.note.id);
        QCOMPARE(ids(m_store->notes.value()), (QStringList{second.note.id, early.note.id}));

        // Index 1 is the early note in both views, so one edit has to show in both. The detail
        // call below asks the server and shows that the edit was stored there too.
        awaitVoid(m_store->updateAnnotation(m_store->episodeNotes(S("ep-1"))[1], S("edited")));
        QCOMPARE(m_store->notes.value()[1].annotation, S("edited"));
        QCOMPARE(m_store->episodeNotes(S("ep-1"))[1].annotation, S("edited"));
        QCOMPARE(await(m_store->detail(early.note.id)).annotation, S("edited"));
    }

    void sentenceSavedCountsOnlySentenceNotes()
    {
        const QList<ExplainMessage> snapshot{{S("user"), S("Why?")}, {S("assistant"), S("Because.")}};
        // This note has the same episode, the same start and even a sentence target, but it
        // carries a session id, so it does not count as a saved sentence.
        await(m_store->saveSession(S("ep-2"), 4000, S("A line."), ExplainTarget::sentence, QString(),
                                   S("s-1"), snapshot));
        QVERIFY(!m_store->isSentenceSaved(S("ep-2"), 4000));
        await(m_store->saveSentence(S("ep-2"), 4000, S("A line.")));
        QVERIFY(m_store->isSentenceSaved(S("ep-2"), 4000));
        // The start must match to the millisecond.
        QVERIFY(!m_store->isSentenceSaved(S("ep-2"), 4001));
        // The detail carries the conversation.
        const QString sessionNote = m_store->episodeNotes(S("ep-2"))[0].sessionId.isEmpty()
                                        ? m_store->episodeNotes(S("ep-2"))[1].id
                                        : m_store->episodeNotes(S("ep-2"))[0].id;
        QCOMPARE(await(m_store->detail(sessionNote)).snapshot, snapshot);
    }

    void deletesLeaveUnloadedEpisodesAlone()
    {
        seed({{"notes",
               Json::array({note("a1", "ep-a", 10), note("b1", "ep-b", 20), note("b2", "ep-b", 30)})}});
        awaitVoid(m_store->load());
        awaitVoid(m_store->ensureEpisode(S("ep-b")));
        // Copied, because deleting changes the list it comes from.
        const PodcastNote a1 = m_store->notes.value()[0];
        awaitVoid(m_store->deleteNote(a1));
        QCOMPARE(ids(m_store->notes.value()), (QStringList{"b1", "b2"}));
        // The delete must not create an entry for ep-a. An entry would mark the episode as loaded,
        // and its remaining notes would never be fetched.
        QVERIFY(!m_store->episodeLoaded(S("ep-a")));
        // With a1 gone the first note is b1, whose episode is loaded, so it has to leave both
        // views.
        awaitVoid(m_store->deleteNote(m_store->notes.value()[0]));
        QCOMPARE(ids(m_store->episodeNotes(S("ep-b"))), QStringList{"b2"});
    }

    void failedChangesRaiseAndChangeNothing_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("save") << S("POST");
        QTest::newRow("edit") << S("PATCH");
        QTest::newRow("delete") << S("DELETE");
        QTest::newRow("detail") << S("GET");
    }
    void failedChangesRaiseAndChangeNothing()
    {
        QFETCH(QString, method);
        seed({{"notes", Json::array({note("k1", "ep-k", 10)})}});
        awaitVoid(m_store->load());
        awaitVoid(m_store->ensureEpisode(S("ep-k")));
        // Copies of both views from before the call, for the comparison at the end.
        const QList<PodcastNote> notes = m_store->notes.value();
        const auto byEpisode = m_store->byEpisode.value();
        // Set only after the two loads, since the GET row would otherwise fail them. The trailing
        // * covers the paths with a note id as well as the plain one.
        m_server.addFault({{"path", "/api/v1/podcast/notes*"},
                           {"method", method.toStdString()},
                           {"status", 500},
                           {"code", 500},
                           {"message", "broken"}});
        bool failed = false;
        if (method == u"POST")
            failed = fails(m_store->saveSentence(S("ep-k"), 99, S("New.")));
        else if (method == u"PATCH")
            failed = fails(m_store->updateAnnotation(notes[0], S("new")));
        else if (method == u"DELETE")
            failed = fails(m_store->deleteNote(notes[0]));
        else
            failed = fails(m_store->detail(S("k1")));
        QVERIFY(failed);
        QCOMPARE(m_store->notes.value(), notes);
        QCOMPARE(m_store->byEpisode.value(), byEpisode);
    }

    void aChangeOfUserEmptiesTheStore()
    {
        seed({{"notes", Json::array({note("a1", "ep-a", 10)})}});
        seed({{"notes", Json::array({note("b1", "ep-b", 10)})}}, "user-b");
        awaitVoid(m_store->load());
        awaitVoid(m_store->ensureEpisode(S("ep-a")));
        // A refreshed token of the same user keeps everything.
        signInAs("tok-a2", "user-a");
        // The session object and its token changed but the user id did not, so the store keeps its
        // notes and episodes.
        QCOMPARE(ids(m_store->notes.value()), QStringList{"a1"});
        QVERIFY(m_store->episodeLoaded(S("ep-a")));

        signInAs("tok-b", "user-b");
        QVERIFY(m_store->notes.value().isEmpty());
        QVERIFY(m_store->byEpisode.value().isEmpty());
        // Besides the notes the flag is reset, so the list counts as not yet loaded for the new
        // user.
        QVERIFY(!m_store->loaded);
        awaitVoid(m_store->load());
        QCOMPARE(ids(m_store->notes.value()), QStringList{"b1"});
        // Signing out empties it too.
        m_tokens->signOut();
        // A null session is how signing out looks to the store.
        m_gateway->session.set(nullptr);
        QVERIFY(m_store->notes.value().isEmpty());
    }

    void repliesAfterAChangeOfUserAreDropped()
    {
        seed({{"notes", Json::array({note("a1", "ep-a", 10)})}});
        seed({{"notes", Json::array({note("b1", "ep-b", 10)})}}, "user-b");
        // The old user's first page, further page and episode list are held until the user changed.
        m_server.addFault(
            {{"path", "/api/v1/podcast/notes"}, {"method", "GET"}, {"hold", true}, {"times", 2}});
        const auto oldPage = m_store->load();
        const auto oldEpisode = m_store->ensureEpisode(S("ep-a"));
        // Both held requests must have reached the server before the user changes. They use up the
        // two holds, so the new user's requests are answered normally.
        QVERIFY(QTest::qWaitFor([this] { return listHits() >= 2; }, 10000));
        const auto oldSave = m_store->saveSentence(S("ep-a"), 500, S("Saved by the old user."));
        // A POST is not touched by the fault on GET, so the save finishes while both loads still
        // hang.
        QVERIFY(waitReady(oldSave));
        QVERIFY(m_store->loading.value());

        signInAs("tok-b", "user-b");
        // The old load will not end before release(), so the change of user itself has to lower
        // the flags.
        QVERIFY(!m_store->loading.value());
        QVERIFY(!m_store->loadingMore.value());
        QVERIFY(m_store->byEpisode.value().isEmpty());
        // The new user's first page starts at once and is not refused by the old one.
        const auto newPage = m_store->load();
        // A refused load returns a ready future, so one that is not ready shows that a request
        // really started.
        QVERIFY(!newPage.isReady());
        awaitVoid(newPage);
        QCOMPARE(ids(m_store->notes.value()), QStringList{"b1"});

        // Only now do the old user's replies arrive, after the new user's page is already listed.
        // Their futures still finish, but nothing of them may enter the store.
        m_server.release();
        awaitVoid(oldPage);
        awaitVoid(oldEpisode);
        QCOMPARE(ids(m_store->notes.value()), QStringList{"b1"});
        // Taking in the late reply would mark ep-a as loaded with another user's notes.
        QVERIFY(!m_store->episodeLoaded(S("ep-a")));
        QVERIFY(m_store->loaded);
        // The new user's episode load is not mistaken for the dropped one.
        awaitVoid(m_store->ensureEpisode(S("ep-a")));
        // user-b has no note in ep-a: the list is empty and yet counts as loaded, which only a
        // load made for this user can bring about.
        QVERIFY(m_store->episodeNotes(S("ep-a")).isEmpty());
        QVERIFY(m_store->episodeLoaded(S("ep-a")));
    }
};

// The store needs an event loop but no widgets, so a QCoreApplication without a display is enough.
QTEST_GUILESS_MAIN(TstNoteStore)
#include "tst_note_store.moc"
