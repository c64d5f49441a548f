// The subtitle package of a download, its refresh and the local-aware loaders, with the package's
// files served by the stand-in server process from a folder of this test.
#include "models/rss_episode.h"
#include "services/download/episode_download_service.h"
#include "services/download/episode_download_store.h"
#include "services/logger/app_logger.h"
#include "support/file_bytes.h"
#include "support/standin_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kShow = QStringLiteral("show-1");

// One sentence covering the first second. The text goes in unescaped, so it must hold no quote or
// backslash.
QByteArray transcriptJson(const QString &text)
{
    return "[{\"idx\":0,\"start_ms\":0,\"end_ms\":1000,\"text\":\"" + text.toUtf8() + "\"}]";
}

// Carries no times: the entry belongs to the transcript sentence with the same idx, here 0.
QByteArray translationJson(const QString &text)
{
    return "[{\"idx\":0,\"text\":\"" + text.toUtf8() + "\"}]";
}

// Lists the package files alone, sorted by name, so expected lists must be in that order too.
// Hidden and system entries are included so that a leftover temporary file or a dangling link
// makes a comparison fail.
QStringList filesIn(const QString &folder)
{
    auto names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    names.removeAll(QStringLiteral("audio.mp3"));
    return names;
}

// Looks through all records held at the moment, so a test clears them first if lines from its own
// setup or an earlier test must not count.
bool logged(const QString &needle)
{
    for (const auto &r : AppLogger::instance().records())
        if (r.text().contains(needle))
            return true;
    return false;
}

// "zh=3:t.zh3.json,1:t.zh1.json;ja=1:t.ja.json" -> sources by language, each file under the stand-in.
QMap<QString, QList<TranslationSourceUrl>> sourcesFrom(const QString &layout, const QString &base)
{
    // For "zh=3:t.zh3.json,1:t.zh1.json" the key is zh and the list is source 3, then source 1.
    // The order within a language is kept because it states the server's preference; the languages
    // themselves come out sorted by the map. An empty layout gives an empty map.
    QMap<QString, QList<TranslationSourceUrl>> out;
    for (const QString &lang : layout.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString code = lang.section(QLatin1Char('='), 0, 0);
        for (const QString &entry : lang.section(QLatin1Char('='), 1).split(QLatin1Char(','))) {
            // Takes everything after the first colon, so a name may hold further colons. A name
            // starting with a slash is used as it stands instead of being put under the base
            // address.
            const QString file = entry.section(QLatin1Char(':'), 1);
            out[code].append({entry.section(QLatin1Char(':'), 0, 0).toInt(),
                              file.startsWith(QLatin1Char('/')) ? file : base + file});
        }
    }
    return out;
}

} // namespace

// Runs the real service against real files. One server process and its folder are shared by the
// tests and only read by them, while each test builds its own Fixture with a fresh database and
// download root. A test usually plants rows and files, sets the canned answers, calls make() and
// then compares the folder, the stored metadata and the returned values. Refreshes run behind the
// returned future, so the tests watch the service's revision to know when one has landed.
class TestEpisodeDownloadSubtitles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    // Empty until initTestCase has run; the helpers that build addresses dereference it without a
    // check.
    std::unique_ptr<StandinServerProcess> m_server;

    QString fileUrl(const QString &name) const
    {
        return m_server->baseUrl() + QStringLiteral("/files/") + name;
    }

    // Member order matters. The folder must exist before the database is opened in it, and the
    // database before the store is built on it. The service comes last, so it is destroyed first,
    // while the store and the fields its callbacks read are still alive.
    struct Fixture
    {
        QTemporaryDir dir;
        std::shared_ptr<PlaybackDatabase> db =
            PlaybackDatabase::openFile(dir.filePath(QStringLiteral("p.db")));
        SqliteEpisodeDownloadStore store{db};
        QString root = dir.filePath(QStringLiteral("episode_downloads"));
        // The callbacks read these canned answers and failure switches at call time, so a test can
        // go from offline to online after make() without building a new service.
        QList<EpisodeTranscriptStatus> statuses;
        bool statusesFail = false;
        QList<SubtitleCorrection> corrections;
        bool correctionsFail = false;
        int statusCalls = 0;
        std::unique_ptr<EpisodeDownloadService> service;

        // Creates and starts the service. Tests that need a finished download plant its row before
        // this call.
        void make()
        {
            EpisodeDownloadService::Options options;
            options.root = root;
            options.isCellular = [] { return false; };
            // The requested episodes are ignored and the whole canned list is returned, so a test
            // lists its statuses in the order it will ask for them. The future is already settled,
            // which leaves no network timing in this step.
            options.fetchStatuses = [this](const QList<TranscriptRef> &) {
                ++statusCalls;
                if (statusesFail)
                    return qk::Future<QList<EpisodeTranscriptStatus>>::failed(
                        std::make_exception_ptr(std::runtime_error("offline")));
                return qk::Future<QList<EpisodeTranscriptStatus>>::ready(statuses);
            };
            // Settled at once like the statuses. With nothing set it succeeds with an empty list,
            // so a refresh still gets an answer to save.
            options.fetchCorrections = [this](const QString &, const QString &) {
                if (correctionsFail)
                    return qk::Future<QList<SubtitleCorrection>>::failed(
                        std::make_exception_ptr(std::runtime_error("offline")));
                return qk::Future<QList<SubtitleCorrection>>::ready(corrections);
            };
            // The first callback hands each address back unchanged and the second never has a
            // value, so downloads go to exactly the address a test gives.
            service = std::make_unique<EpisodeDownloadService>(
                store, [](const QString &u) { return qk::Future<QString>::ready(u); },
                [](const QString &, const QString &) { return std::optional<QString>(); }, options);
            QVERIFY(!service->start().hasError());
        }
        // Uses the service's own naming function, so planted files lie where the service will look
        // for them.
        QString folder(const QString &guid) const
        {
            return QDir(root).filePath(EpisodeDownloadService::episodeFolderName(kShow, guid));
        }
        // A finished download on disk and in the table, with the package given.
        void plantDone(const QString &guid, const std::optional<SubtitleCacheMeta> &meta)
        {
            EpisodeDownloadRecord r;
            r.showId = kShow;
            r.rssGuid = guid;
            r.title = QStringLiteral("Episode ") + guid;
            r.audioUrl = QStringLiteral("http://127.0.0.1:9/") + guid + QStringLiteral(".mp3");
            // Stored relative to the download root, not as an absolute path.
            r.audioPath =
                EpisodeDownloadService::episodeFolderName(kShow, guid) + QStringLiteral("/audio.mp3");
            r.done = true;
            // Matches the four bytes of "ID3x" written below, so row and file agree on the size.
            r.audioBytes = 4;
            r.subtitleMeta = meta;
            r.createdAtMs = r.updatedAtMs = 1000;
            QVERIFY(writeFileBytes(folder(guid) + QStringLiteral("/audio.mp3"), "ID3x"));
            QVERIFY(!store.upsert(r).hasError());
        }
        // Gives nullopt both for an unknown guid and for an entry that has no package yet. It goes
        // through the service, so it needs make() to have run.
        std::optional<SubtitleCacheMeta> metaOf(const QString &guid) const
        {
            for (const auto &r : service->listEntries())
                if (r.rssGuid == guid)
                    return r.subtitleMeta;
            return std::nullopt;
        }
    };

    // A complete server answer whose files all exist on the test server unless the layout names
    // one that does not. Tests start from it and spoil single fields.
    EpisodeTranscriptStatus readyStatus(const QString &guid, const QString &translations) const
    {
        EpisodeTranscriptStatus s;
        s.showId = kShow;
        s.rssGuid = guid;
        s.status = TranscriptStatus::ready;
        s.episodeId = QStringLiteral("ep-") + guid;
        s.transcriptUrl = fileUrl(QStringLiteral("t.json"));
        s.transcriptAudioDurationMs = 61000;
        // The field stays unset when the layout is empty, which differs from being set to an empty
        // map.
        const auto sources = sourcesFrom(translations, m_server->baseUrl() + QStringLiteral("/files/"));
        if (!sources.isEmpty())
            s.translations = sources;
        s.fingerprintUrl = fileUrl(QStringLiteral("fp.bin"));
        s.daiState = ShowDaiState::no;
        return s;
    }

    // Corrections from here differ only in v, which is enough to tell saved ones from the
    // server's.
    static SubtitleCorrection correction(const QString &v)
    {
        SubtitleCorrection c;
        c.segIdx = 2;
        c.lang = QStringLiteral("origin");
        c.k = QStringLiteral("teh");
        c.v = v;
        return c;
    }

private Q_SLOTS:
    // Runs once, before the tests. The files are written first so that they are in place when the
    // server starts on their folder.
    void initTestCase()
    {
        QVERIFY(writeFileBytes(m_data.filePath(QStringLiteral("t.json")),
                               transcriptJson(QStringLiteral("Hello"))));
        // Each translation holds its own file name as text, so a saved copy reveals which source
        // it came from.
        for (const char *name : {"t.zh1.json", "t.zh2.json", "t.zh3.json", "t.ja1.json"})
            QVERIFY(writeFileBytes(m_data.filePath(QString::fromLatin1(name)),
                                   translationJson(QString::fromLatin1(name))));
        QVERIFY(writeFileBytes(m_data.filePath(QStringLiteral("fp.bin")), QByteArray("QKFP\x01\x02", 6)));
        // Downloads must begin as audio does: an MP3 frame header, then filler.
        QVERIFY(writeFileBytes(m_data.filePath(QStringLiteral("audio.mp3")),
                               QByteArray("\xFF\xFB", 2) + QByteArray(4094, 'a')));
        m_server = std::make_unique<StandinServerProcess>(m_data.path());
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    }

    // A new download saves the package when the transcript is ready; otherwise it still completes.
    void newDownloadSavesThePackage_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("files");
        // The first source listed for a language is the one saved, so zh takes 3 and leaves 1. The
        // file name carries both source and language, as in translation.3.zh.json.
        QTest::newRow("ready") << "ready"
                               << QStringList{"corrections.json", "fingerprint.bin", "transcript.json",
                                              "translation.1.ja.json", "translation.3.zh.json"};
        QTest::newRow("not ready yet") << "none" << QStringList{};
        // Losing the status must cost only the package: the audio download still has to reach
        // done.
        QTest::newRow("status fetch fails") << "fail" << QStringList{};
    }
    void newDownloadSavesThePackage()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, files);
        Fixture f;
        auto status =
            readyStatus(QStringLiteral("g1"), QStringLiteral("zh=3:t.zh3.json,1:t.zh1.json;ja=1:t.ja1.json"));
        // Replaces the prepared answer with one that has no transcript, which is a normal state
        // and must not be logged as a failure.
        if (answer == u"none")
            status = EpisodeTranscriptStatus::none(kShow, QStringLiteral("g1"));
        f.statuses = {status};
        f.statusesFail = answer == u"fail";
        f.corrections = {correction(QStringLiteral("the"))};
        f.make();
        // Cleared after the start, so the log check further down sees this download's lines only.
        AppLogger::instance().clearRecords();
        RssEpisode e;
        e.guid = QStringLiteral("g1");
        e.title = QStringLiteral("One");
        e.audioUrl = fileUrl(QStringLiteral("audio.mp3"));
        QVERIFY(!f.service->enqueue(e, std::nullopt, kShow, std::nullopt).hasError());
        // Polls for up to 15 seconds. The files and metadata are compared right afterwards without
        // another wait, so the package must be in place before the entry shows as done.
        QTRY_COMPARE_WITH_TIMEOUT(f.service->statusOf(kShow, QStringLiteral("g1")),
                                  std::optional(EpisodeDownloadStatus::done), 15000);
        QCOMPARE(filesIn(f.folder(QStringLiteral("g1"))), files);
        const auto meta = f.metaOf(QStringLiteral("g1"));
        // Metadata and files go together: an episode without package files must not claim to have
        // a package.
        QCOMPARE(meta.has_value(), !files.isEmpty());
        QCOMPARE(logged(QStringLiteral("Subtitle package download failed (will backfill later)")),
                 answer == u"fail");
        if (!meta)
            return;
        // Sorted by language code although the layout named zh first, because the statuses keep
        // languages in a map.
        QCOMPARE(meta->translations, (QList<QString>{QStringLiteral("ja"), QStringLiteral("zh")}));
        QCOMPARE(meta->translationSources.value(QStringLiteral("zh")), 3);
        QCOMPARE(meta->episodeId, std::optional<QString>(QStringLiteral("ep-g1")));
        QCOMPARE(meta->transcriptAudioDurationMs, 61000);
        QVERIFY(meta->fingerprint);
        QCOMPARE(readFileBytes(f.folder(QStringLiteral("g1")) + QStringLiteral("/translation.3.zh.json")),
                 translationJson(QStringLiteral("t.zh3.json")));
        // Parsed back instead of compared as text, so the check does not depend on how the JSON is
        // laid out.
        const auto saved = nlohmann::json::parse(
            readFileBytes(f.folder(QStringLiteral("g1")) + QStringLiteral("/corrections.json"))
                .toStdString());
        QCOMPARE(SubtitleCorrection::listFromJson(saved), f.corrections);
    }

    // A status fetch decides on a refresh; the better file replaces the saved one only once written.
    void backfill_data()
    {
        // The columns are the saved metadata, the files on disk before, the server's offer, the
        // files expected after and the sources expected after. The test takes equal file lists
        // before and after to mean that no refresh is expected, so a row that does expect one must
        // change the list.
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QStringList>("planted");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("sources");

        QTest::newRow("no package yet")
            << "" << QStringList{} << "zh=1:t.zh1.json"
            << QStringList{"corrections.json", "fingerprint.bin", "transcript.json", "translation.1.zh.json"}
            << "zh=1";
        // Source 3 is listed first and 2 is saved, so the package is out of date. The file for 2
        // must be gone afterwards, not left beside the new one.
        QTest::newRow("better source replaces the saved one")
            << R"({"translations":["zh"],"translation_sources":{"zh":2}})"
            << QStringList{"transcript.json", "translation.2.zh.json"} << "zh=3:t.zh3.json,2:t.zh2.json"
            << QStringList{"corrections.json", "fingerprint.bin", "transcript.json", "translation.3.zh.json"}
            << "zh=3";
        // What counts is the server's order, not the higher number: 3 is on offer, but 1 comes
        // first and is already saved.
        QTest::newRow("same source first: no refresh")
            << R"({"translations":["zh"],"translation_sources":{"zh":1}})"
            << QStringList{"transcript.json", "translation.1.zh.json"} << "zh=1:t.zh1.json,3:t.zh3.json"
            << QStringList{"transcript.json", "translation.1.zh.json"} << "zh=1";
        // Metadata without a source, with a file name that has none either, is treated as source
        // 1. Since 3 is now listed first, the file is replaced and the plain name disappears.
        QTest::newRow("unrecorded source counts as 1")
            << R"({"translations":["zh"]})" << QStringList{"transcript.json", "translation.zh.json"}
            << "zh=3:t.zh3.json"
            << QStringList{"corrections.json", "fingerprint.bin", "transcript.json", "translation.3.zh.json"}
            << "zh=3";
        // Only zh is on offer and moves from 2 to 3; ja keeps its file and its source 1 although
        // the server no longer mentions it.
        QTest::newRow("language the server dropped stays")
            << R"({"translations":["ja","zh"],"translation_sources":{"ja":1,"zh":2}})"
            << QStringList{"transcript.json", "translation.1.ja.json", "translation.2.zh.json"}
            << "zh=3:t.zh3.json"
            << QStringList{"corrections.json", "fingerprint.bin", "transcript.json", "translation.1.ja.json",
                           "translation.3.zh.json"}
            << "ja=1;zh=3";
        // The server has no missing.json. The failure is confined to that language: the
        // fingerprint and corrections are still added, while zh stays at source 2 in both the
        // files and the metadata.
        QTest::newRow("failed better candidate keeps the saved file")
            << R"({"translations":["zh"],"translation_sources":{"zh":2}})"
            << QStringList{"transcript.json", "translation.2.zh.json"} << "zh=3:missing.json"
            << QStringList{"corrections.json", "fingerprint.bin", "transcript.json", "translation.2.zh.json"}
            << "zh=2";
    }
    void backfill()
    {
        QFETCH(QString, previous);
        QFETCH(QStringList, planted);
        QFETCH(QString, server);
        QFETCH(QStringList, files);
        QFETCH(QString, sources);
        Fixture f;
        const QString guid = QStringLiteral("g2");
        f.plantDone(guid, previous.isEmpty() ? std::nullopt : SubtitleCacheMeta::tryParse(previous));
        // The content "old" is never served, so it later shows whether a file was left alone.
        for (const QString &name : planted)
            QVERIFY(writeFileBytes(f.folder(guid) + QLatin1Char('/') + name, "old"));
        f.statuses = {readyStatus(guid, server)};
        f.make();
        // Must be read before the fetch. Taken afterwards it could already include the refresh,
        // and the wait below would then never end in success.
        const qint64 revision = f.service->revision();
        const auto fetched = f.service->fetchStatusesLocalAware({{kShow, guid}});
        // This future covers the statuses only; the refresh it sets off may still be running when
        // it is ready.
        QVERIFY(waitReady(fetched));
        QVERIFY(!fetched.hasError());
        const bool refresh = files != planted;
        // A refresh shows as a higher revision. Its absence has no signal to wait for, so the
        // other branch gives an unwanted one 200 ms to show up.
        if (refresh)
            QTRY_VERIFY(f.service->revision() > revision);
        else
            QTest::qWait(200);
        QCOMPARE(filesIn(f.folder(guid)), files);
        const auto meta = f.metaOf(guid);
        QVERIFY(meta);
        // For "ja=1;zh=3" this becomes ja to 1 and zh to 3, which also supplies the sorted
        // language list compared further down.
        QMap<QString, qint64> expected;
        for (const QString &pair : sources.split(QLatin1Char(';')))
            expected.insert(pair.section(QLatin1Char('='), 0, 0),
                            pair.section(QLatin1Char('='), 1).toLongLong());
        QCOMPARE(meta->translationSources, expected);
        // The server's languages come first, then those only the package held.
        QList<QString> langs = meta->translations;
        // Sorted on a copy, because the stored order carries meaning and its first entry is
        // checked separately below.
        std::sort(langs.begin(), langs.end());
        QCOMPARE(langs, QList<QString>(expected.keyBegin(), expected.keyEnd()));
        QCOMPARE(meta->translations.first(), f.statuses[0].translationLangs().first());
        if (!refresh)
            QCOMPARE(readFileBytes(f.folder(guid) + QStringLiteral("/transcript.json")), QByteArray("old"));
    }

    // Codes and sources become file names and statuses name files: nothing outside the episode
    // folder is written, read or removed.
    void hostileStatusesTouchNothingOutside()
    {
        Fixture f;
        const QString guid = QStringLiteral("g3");
        f.plantDone(guid, std::nullopt);
        const QString outside = f.dir.filePath(QStringLiteral("secret.json"));
        // Valid translation content, so reading it by mistake would succeed and show up as the
        // text "secret".
        QVERIFY(writeFileBytes(outside, translationJson(QStringLiteral("secret"))));
        // Two levels above the episode folder, where "../../zh.json" would end up if it were
        // joined to that folder.
        const QString sibling = f.dir.filePath(QStringLiteral("zh.json"));
        auto status = readyStatus(guid, QString());
        QMap<QString, QList<TranslationSourceUrl>> translations;
        translations.insert(QStringLiteral("../../zh"), {{1, fileUrl(QStringLiteral("t.zh1.json"))}});
        translations.insert(QStringLiteral("a/b"), {{1, fileUrl(QStringLiteral("t.zh1.json"))}});
        // No slash or dots here, just seventeen letters; this code is expected to save nothing
        // either.
        translations.insert(QStringLiteral("abcdefghijklmnopq"),
                            {{1, fileUrl(QStringLiteral("t.zh1.json"))}});
        // Four candidates tried for one language: a negative source, a plain local path, a file
        // address and finally a served file. The first three must be passed over without giving up
        // on ja.
        translations.insert(QStringLiteral("ja"), {{-4, fileUrl(QStringLiteral("t.ja1.json"))},
                                                   {1, outside},
                                                   {2, QUrl::fromLocalFile(outside).toString()},
                                                   {1, fileUrl(QStringLiteral("t.ja1.json"))}});
        status.translations = translations;
        // Begins inside the episode folder but climbs out of it, so comparing only the start of
        // the text would let it through.
        status.fingerprintUrl = f.folder(guid) + QStringLiteral("/../../secret.json");
        f.statuses = {status};
        f.make();
        const qint64 revision = f.service->revision();
        AppLogger::instance().clearRecords();
        QVERIFY(waitReady(f.service->fetchStatusesLocalAware({{kShow, guid}})));
        QTRY_VERIFY(f.service->revision() > revision);
        QCOMPARE(filesIn(f.folder(guid)),
                 (QStringList{"corrections.json", "transcript.json", "translation.1.ja.json"}));
        // Two candidates carry source 1, so the file name alone does not tell which was used. The
        // content does: it has to be the served one.
        QCOMPARE(readFileBytes(f.folder(guid) + QStringLiteral("/translation.1.ja.json")),
                 translationJson(QStringLiteral("t.ja1.json")));
        QVERIFY(!QFileInfo::exists(sibling));
        // The listing catches a stray file under any other name, which the check for one known
        // path would miss.
        QCOMPARE(QDir(f.dir.path()).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden),
                 QStringList{"secret.json"});
        QCOMPARE(readFileBytes(outside), translationJson(QStringLiteral("secret")));
        QCOMPARE(f.metaOf(guid)->translations, QList<QString>{QStringLiteral("ja")});
        // The refused fingerprint does not stop the rest of the package from being saved; it is
        // just not recorded.
        QVERIFY(!f.metaOf(guid)->fingerprint);
        QVERIFY(logged(QStringLiteral("unusable language code")));
        QVERIFY(logged(QStringLiteral("unusable source number")));

        // A transcript address that is a local path is refused, and the package stays as it was.
        status.transcriptUrl = outside;
        f.statuses = {status};
        // Calls the save step directly, so its error can be seen in the future instead of being
        // swallowed by a background refresh.
        const auto saved = f.service->saveSubtitlePackage(status, f.folder(guid), std::nullopt);
        QVERIFY(waitReady(saved));
        QVERIFY(saved.hasError());
        QCOMPARE(readFileBytes(f.folder(guid) + QStringLiteral("/transcript.json")),
                 transcriptJson(QStringLiteral("Hello")));

        // The loaders read package files only: a path out of the root, a link out of the folder and a
        // file that is no package file go to the network loader, which refuses them.
        QVERIFY(QFile::link(outside, f.folder(guid) + QStringLiteral("/translation.1.zh.json")));
        // Holds a well-formed transcript, so its refusal can rest only on the name, not on the
        // content.
        QVERIFY(writeFileBytes(f.folder(guid) + QStringLiteral("/notes.json"),
                               transcriptJson(QStringLiteral("x"))));
        // Each path is tried in three ways: the lookup finds no local file, the fingerprint loader
        // succeeds with an empty value, and the sentence loader fails.
        for (const QString &path : QStringList{outside, f.folder(guid) + QStringLiteral("/../../secret.json"),
                                               f.folder(guid) + QStringLiteral("/translation.1.zh.json"),
                                               f.folder(guid) + QStringLiteral("/notes.json"),
                                               QUrl::fromLocalFile(outside).toString()}) {
            QVERIFY2(!f.service->localPackageFile(path), qPrintable(path));
            const auto fp = f.service->loadFingerprintLocalAware(path);
            QVERIFY(waitReady(fp));
            QCOMPARE(fp.result(), std::optional<QByteArray>());
            const auto loaded = f.service->loadSentencesLocalAware(path);
            QVERIFY(waitReady(loaded));
            QVERIFY2(loaded.hasError(), qPrintable(path));
        }
    }

    // A downloaded episode's status names its local files; offline it comes from the package alone.
    void statusesOverlayAndOffline()
    {
        Fixture f;
        const QString down = QStringLiteral("down"), streamed = QStringLiteral("streamed");
        // Two of the three languages cannot name a file: one holds path parts and ko has source
        // -1. Only zh with source 2 is usable, and only its file is planted.
        f.plantDone(
            down,
            SubtitleCacheMeta::tryParse(
                R"({"episode_id":"ep-local","transcript_audio_duration_ms":5000,)"
                R"("translations":["zh","../../evil","ko"],"translation_sources":{"zh":2,"ko":-1},"fingerprint":true})"));
        for (const char *name : {"transcript.json", "translation.2.zh.json", "fingerprint.bin"})
            QVERIFY(writeFileBytes(f.folder(down) + QLatin1Char('/') + QString::fromLatin1(name), "x"));
        auto server = readyStatus(down, QStringLiteral("zh=2:t.zh2.json,1:t.zh1.json;ja=1:t.ja1.json"));
        // Removes the duration and the episode id from the server's answer, so the values checked
        // later, 5000 and ep-local, can come only from the package.
        server.transcriptAudioDurationMs = 0;
        server.episodeId.reset();
        f.statuses = {server, readyStatus(streamed, QStringLiteral("ja=1:t.ja1.json"))};
        f.make();
        // The service is expected to answer with absolute paths, so the expected ones are built
        // the same way.
        const QString folder = QFileInfo(f.folder(down)).absoluteFilePath();

        // Offline: the package alone, without the languages that cannot name a file.
        f.statusesFail = true;
        // Two episodes are asked for and one comes back: the streamed one has no package to answer
        // from and is left out rather than failing the call.
        const auto offline = f.service->fetchStatusesLocalAware({{kShow, streamed}, {kShow, down}});
        QVERIFY(waitReady(offline));
        QCOMPARE(offline.result().size(), 1);
        QCOMPARE(offline.result()[0].rssGuid, down);
        QCOMPARE(offline.result()[0].translations->keys(), QStringList{QStringLiteral("zh")});
        QCOMPARE(offline.result()[0].translationSourcesOf(QStringLiteral("zh")),
                 (QList<TranslationSourceUrl>{{2, folder + QStringLiteral("/translation.2.zh.json")}}));
        QCOMPARE(offline.result()[0].fingerprintUrl,
                 std::optional(folder + QStringLiteral("/fingerprint.bin")));

        f.statusesFail = false;
        // Read before the fetch, since the refresh that adds ja may finish at any time after it.
        const qint64 revision = f.service->revision();
        const auto fetched = f.service->fetchStatusesLocalAware({{kShow, down}, {kShow, streamed}});
        QVERIFY(waitReady(fetched));
        const auto online = fetched.result();
        QCOMPARE(online.size(), 2);
        QCOMPARE(online[0].transcriptUrl, std::optional(folder + QStringLiteral("/transcript.json")));
        QCOMPARE(online[0].episodeId, std::optional<QString>(QStringLiteral("ep-local")));
        QCOMPARE(online[0].transcriptAudioDurationMs, 5000);
        // The server said no, yet an episode answered with local files must report unknown.
        QCOMPARE(online[0].daiState, ShowDaiState::unknown);
        QCOMPARE(online[0].fingerprintUrl, std::optional(folder + QStringLiteral("/fingerprint.bin")));
        QCOMPARE(online[0].translationLangs(), (QStringList{QStringLiteral("ja"), QStringLiteral("zh")}));
        // The saved source 2 now points at the disk, and source 1 stays behind it as a second
        // candidate. The server's own address for 2 is replaced, not listed a second time.
        const auto zh = online[0].translationSourcesOf(QStringLiteral("zh"));
        QCOMPARE(zh.size(), 2);
        QCOMPARE(zh[0], (TranslationSourceUrl{2, folder + QStringLiteral("/translation.2.zh.json")}));
        QCOMPARE(zh[1].source, 1);
        QCOMPARE(online[0].translationSourcesOf(QStringLiteral("ja")).size(), 1);
        // An episode that is not downloaded passes through exactly as the server sent it.
        QCOMPARE(online[1], f.statuses[1]);
        // The server offers ja, which the package lacks: the refresh adds it and drops what cannot be saved.
        QTRY_VERIFY(f.service->revision() > revision);
        QCOMPARE(f.metaOf(down)->translations, (QList<QString>{QStringLiteral("ja"), QStringLiteral("zh")}));
        // The server lists 2 first for zh and 2 is already saved, so the refresh for ja leaves it
        // as it is.
        QCOMPARE(f.metaOf(down)->translationSources.value(QStringLiteral("zh")), 2);

        f.statusesFail = true;
        // With no downloaded episode among those asked for, there is nothing to fall back on and
        // the fetch error reaches the caller.
        const auto none = f.service->fetchStatusesLocalAware({{kShow, streamed}});
        QVERIFY(waitReady(none));
        QVERIFY(none.hasError());
    }

    // Sentences of a downloaded episode come from disk, its translation from the first candidate that reads.
    void sentencesFromThePackage()
    {
        Fixture f;
        const QString guid = QStringLiteral("g4");
        f.plantDone(guid,
                    SubtitleCacheMeta::tryParse(R"({"translations":["zh"],"translation_sources":{"zh":1}})"));
        QVERIFY(writeFileBytes(f.folder(guid) + QStringLiteral("/transcript.json"),
                               transcriptJson(QStringLiteral("Local"))));
        QVERIFY(writeFileBytes(f.folder(guid) + QStringLiteral("/translation.1.zh.json"),
                               translationJson(QStringLiteral("Yi"))));
        f.make();
        const QString transcript = f.folder(guid) + QStringLiteral("/transcript.json");
        // The preferred file for source 3 was never written, so the first fallback is used. The
        // network address comes last and would have given "t.zh3.json" as the text instead of
        // "Yi".
        const auto loaded = f.service->loadSentencesLocalAware(
            transcript, f.folder(guid) + QStringLiteral("/translation.3.zh.json"),
            {f.folder(guid) + QStringLiteral("/translation.1.zh.json"),
             fileUrl(QStringLiteral("t.zh3.json"))});
        QVERIFY(waitReady(loaded));
        QVERIFY(!loaded.hasError());
        QCOMPARE(loaded.result().sentences.size(), 1);
        QCOMPARE(loaded.result().sentences[0].text, QStringLiteral("Local"));
        QCOMPARE(loaded.result().sentences[0].translation, std::optional<QString>(QStringLiteral("Yi")));
        // The loader reports the candidate that was really used, in canonical form with links
        // resolved, so the expected path is resolved too in case the temporary folder lies behind
        // a link.
        QCOMPARE(
            loaded.result().translationUrl,
            std::optional(
                QFileInfo(f.folder(guid) + QStringLiteral("/translation.1.zh.json")).canonicalFilePath()));

        // A network candidate serves a local transcript too; a streamed episode loads over the network.
        const auto mixed =
            f.service->loadSentencesLocalAware(transcript, fileUrl(QStringLiteral("t.zh3.json")));
        QVERIFY(waitReady(mixed));
        // A network candidate is reported by its address unchanged, unlike a local one.
        QCOMPARE(mixed.result().translationUrl, std::optional(fileUrl(QStringLiteral("t.zh3.json"))));
        const auto remote = f.service->loadSentencesLocalAware(fileUrl(QStringLiteral("t.json")));
        QVERIFY(waitReady(remote));
        // On an empty list value(0) gives a default sentence, so the comparison fails instead of
        // reading past the end.
        QCOMPARE(remote.result().sentences.value(0).text, QStringLiteral("Hello"));

        // Written after the service has started: the file is looked up at the time of the call.
        // Its two bytes must come back as they are.
        QVERIFY(writeFileBytes(f.folder(guid) + QStringLiteral("/fingerprint.bin"), "FP"));
        const auto fp =
            f.service->loadFingerprintLocalAware(f.folder(guid) + QStringLiteral("/fingerprint.bin"));
        QVERIFY(waitReady(fp));
        QCOMPARE(fp.result(), std::optional<QByteArray>("FP"));
    }

    void corrections_data()
    {
        // An empty saved column means that no copy is planted, and afterwards is the exact content
        // expected on disk once the call is over.
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("afterwards");
        const QByteArray one = QByteArray::fromStdString(
            SubtitleCorrection::listToJson({correction(QStringLiteral("saved"))}).dump());
        // Made with the same encoder and compact dump, because the saved file is compared byte for
        // byte.
        const QByteArray server = QByteArray::fromStdString(
            SubtitleCorrection::listToJson({correction(QStringLiteral("a")), correction(QStringLiteral("b"))})
                .dump());
        // The unreadable copy does no harm online: the server's two corrections are returned and
        // written over it.
        QTest::newRow("online overwrites the copy")
            << true << true << QByteArray("{corrupt") << false << 2 << server;
        QTest::newRow("offline reads the copy") << false << true << one << false << 1 << one;
        // A copy that exists but cannot be parsed counts as an empty list, not as an error, and
        // stays on disk untouched.
        QTest::newRow("offline, corrupt copy")
            << false << true << QByteArray("{corrupt") << false << 0 << QByteArray("{corrupt");
        // Here the fetch error does come through: with no file at all there is nothing to answer
        // from, unlike the corrupt copy above.
        QTest::newRow("offline, no copy") << false << true << QByteArray() << true << 0 << QByteArray();
        QTest::newRow("offline, streamed") << false << false << QByteArray() << true << 0 << QByteArray();
    }
    void corrections()
    {
        QFETCH(bool, online);
        QFETCH(bool, downloaded);
        QFETCH(QByteArray, saved);
        QFETCH(bool, fails);
        QFETCH(int, count);
        QFETCH(QByteArray, afterwards);
        Fixture f;
        const QString guid = QStringLiteral("g5");
        if (downloaded)
            f.plantDone(guid, std::nullopt);
        const QString file = f.folder(guid) + QStringLiteral("/corrections.json");
        if (!saved.isEmpty())
            QVERIFY(writeFileBytes(file, saved));
        f.corrections = {correction(QStringLiteral("a")), correction(QStringLiteral("b"))};
        // Set before the service is made, so its very first request already sees the intended
        // state.
        f.correctionsFail = !online;
        f.make();
        // Only the show and guid are passed in; the service itself finds out whether a copy exists
        // in the episode's folder.
        const auto loaded = f.service->loadCorrectionsLocalAware(kShow, guid);
        QVERIFY(waitReady(loaded));
        QCOMPARE(loaded.hasError(), fails);
        if (!fails)
            QCOMPARE(loaded.result().size(), count);
        // Checked as soon as the future is ready, so an online load must have written its copy by
        // then. Where no file is expected, the read has to give empty bytes.
        QCOMPARE(readFileBytes(file), afterwards);
    }

    // Lets go of the server process while the folder it serves still exists.
    void cleanupTestCase() { m_server.reset(); }
};

// Starts a core application without a GUI, which gives the polling waits an event loop to run on.
QTEST_GUILESS_MAIN(TestEpisodeDownloadSubtitles)
#include "tst_episode_download_subtitles.moc"
