// The MDict service over a real store: imports one at a time, the selected dictionary's lookups
// with their candidates and link chains, resources, the one-file sound cache, sounds that give way
// to later requests, deleting and replacing the selected dictionary.
#include "services/dict/mdict/mdict_service.h"

#include "platform/key_value_store.h"
#include "services/audio/audio_engine.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/mdict/file_mdict_store.h"
#include "support/mdict_wait.h"
#include "support/mdict_writer.h"
#include "support/recording_audio_engine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Builds the main dictionary the tests import. The first sound link of "apple" names a file that
// resourceArchive() does not hold and the second names one it does, so finding audio there means
// looking past the first link.
QByteArray dictionary()
{
    // The target of "b" has a space in front and a line break behind, so the chain a, b, c
    // resolves only if the link text is trimmed. The loop1 and loop2 pair never reaches a text, so
    // following links must end by itself.
    QList<QPair<QString, QString>> entries = {
        {"apple", "<b>apple</b><a href=\"sound://missing.mp3\">x</a><a href=\"sound://uk/apple.mp3\">y</a>"},
        {"NATO", "alliance"},
        {"Colour", "hue"},
        {"a", "@@@LINK=b"},
        {"b", " @@@LINK=c\r\n"},
        {"c", "the c"},
        {"loop1", "@@@LINK=loop2"},
        {"loop2", "@@@LINK=loop1"},
    };
    // l0 to l8 each link to the next number and l9 holds text. Starting at l0 takes nine links to
    // reach the text, starting at l2 takes seven.
    for (int i = 0; i < 9; ++i)
        entries.append({QStringLiteral("l%1").arg(i), QStringLiteral("@@@LINK=l%1").arg(i + 1)});
    entries.append({QStringLiteral("l9"), QStringLiteral("end of the chain")});
    // The comparison is by character code, so the capitalised keys "Colour" and "NATO" come before
    // all the lower-case ones. A new entry may be added anywhere in the list above, since this
    // puts it in place.
    std::sort(entries.begin(), entries.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    return buildMdict(mdictTextEntries(entries));
}

// Builds the resource archive. Its keys start with a backslash and use backslashes as separators,
// while the tests ask with forward slashes, so a lookup has to translate "img/a.png" into
// "\img\a.png".
QByteArray resourceArchive()
{
    MdictWriterOptions options;
    // The values here are raw bytes, so the writer is given no text encoding, unlike dictionary(),
    // which keeps the default options.
    options.encoding = std::nullopt;
    return buildMdict({{QStringLiteral("\\img\\a.png"), QByteArray("PNG")},
                       {QStringLiteral("\\uk\\apple.mp3"), QByteArray("ID3 apple")},
                       {QStringLiteral("\\uk\\book.mp3"), QByteArray("ID3 book")}},
                      options);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failed open short-circuits, so nothing is written then, and a partial write also counts as
    // failure. The file is closed when the local object goes out of scope, before a caller reads
    // it.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class TstMdictService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Installed as the process-wide settings and preferences through a raw pointer, so it must
    // outlive m_settings and be uninstalled before it is freed.
    std::unique_ptr<qk::KeyValueStore> m_prefs;
    std::unique_ptr<DictionarySettingsService> m_settings;
    // Holds a raw pointer to m_settings, which is why cleanup() destroys the service first.
    std::unique_ptr<MdictService> m_service;
    QStringList m_played;

    // Starts a service over whatever the store folder holds. The old one is destroyed before the
    // new one is made, so two services never share the folder. failedLoadRefusesImports() calls
    // this again to start over a damaged catalog.
    void start()
    {
        m_service.reset();
        MdictService::Options options;
        options.root = m_dir.filePath(QStringLiteral("store"));
        // Each player the service asks for gets a pointer to the same list, so m_played gathers
        // the sounds of them all.
        options.createAudioPlayer = [this] { return std::make_unique<RecordingAudioEngine>(&m_played); };
        options.canPlayAudio = [] { return true; };
        m_service = std::make_unique<MdictService>(m_settings.get(), options);
        m_service->onInit();
    }

    // Imports the three source files and returns the last bundle in the list. An import that adds
    // nothing to an empty list would break the call to last(), so use this only where the import
    // is expected to succeed. The callback returns a finished true, so nothing waits for an
    // answer.
    MdictBundle importDictionary()
    {
        const QList<MdictPickedFile> files{{m_dir.filePath("Dict.mdx"), "Dict.mdx"},
                                           {m_dir.filePath("Dict.mdd"), "Dict.mdd"},
                                           {m_dir.filePath("Dict.CSS"), "Dict.CSS"}};
        mdictWait(
            m_service->importFiles(files, [](const MdictBundle &) { return qk::Future<bool>::ready(true); }));
        return m_service->bundles.value().last();
    }

private slots:
    // The source files are written once for the whole run, because the tests only import from
    // them. What the tests change lives in the "store" folder and prefs.json, which are renewed
    // for each test.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(writeFile(m_dir.filePath("Dict.mdx"), dictionary()));
        QVERIFY(writeFile(m_dir.filePath("Dict.mdd"), resourceArchive()));
        QVERIFY(writeFile(m_dir.filePath("Dict.CSS"), "b { color: red }"));
    }

    // The order matters: the global stores are set before the settings service is made, since it
    // is given no store of its own, and start() comes last because the service needs m_settings.
    void init()
    {
        QDir(m_dir.filePath(QStringLiteral("store"))).removeRecursively();
        m_prefs = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("prefs.json")));
        qk::KeyValueStore::setSettings(m_prefs.get());
        qk::KeyValueStore::setPreferences(m_prefs.get());
        m_settings = std::make_unique<DictionarySettingsService>();
        m_played.clear();
        start();
    }

    // Tears down in the reverse order of init(). The global pointers are cleared before m_prefs is
    // freed so they never dangle, and the file is deleted so that a selected dictionary does not
    // carry over into the next test.
    void cleanup()
    {
        m_service.reset();
        m_settings.reset();
        qk::KeyValueStore::setSettings(nullptr);
        qk::KeyValueStore::setPreferences(nullptr);
        m_prefs.reset();
        QFile::remove(m_dir.filePath(QStringLiteral("prefs.json")));
    }

    // "apple" is in the imported dictionary, so an empty result can only come from the missing
    // selection: importing alone does not select.
    void lookupsNeedASelection()
    {
        importDictionary();
        QVERIFY(!mdictWait(m_service->lookup(QStringLiteral("apple"))));
    }

    // The last chain rows bracket the link limit. From l0 the text is nine links away and must not
    // be found; from l2 the keys l2 to l9 are eight and must be enough.
    void lookupCandidatesAndLinks_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("headword"); // empty: none
        QTest::newRow("capitalised finds lower case") << "Apple"
                                                      << "apple";
        QTest::newRow("lower case finds the abbreviation") << "nato"
                                                           << "NATO";
        QTest::newRow("lower case finds the capitalised") << "colour"
                                                          << "Colour";
        QTest::newRow("links a to b to c") << "a"
                                           << "c";
        QTest::newRow("a loop") << "loop1"
                                << "";
        QTest::newRow("nine links are too many") << "l0"
                                                 << "";
        QTest::newRow("eight keys are enough") << "l2"
                                               << "l9";
        QTest::newRow("missing") << "pear"
                                 << "";
    }
    void lookupCandidatesAndLinks()
    {
        QFETCH(QString, word);
        QFETCH(QString, headword);
        mdictWait(m_service->select(importDictionary()));
        const std::optional<MdictEntry> entry = mdictWait(m_service->lookup(word));
        // No entry is turned into an empty string to match the empty column. For a link the
        // headword is that of the entry reached, so asking for "a" gives "c".
        QCOMPARE(entry ? entry->headword : QString(), headword);
    }

    void firstPlayableSoundCounts()
    {
        mdictWait(m_service->select(importDictionary()));
        const auto apple = mdictWait(m_service->lookup(QStringLiteral("apple")));
        QVERIFY(apple && apple->hasAudio);
        QVERIFY(!mdictWait(m_service->lookup(QStringLiteral("NATO")))->hasAudio);
    }

    // Covers the ways a page may name a resource: a path in the archive, a loose file imported
    // beside it, and a sound link with its scheme still attached. A path that climbs out with ".."
    // must give nothing, just like an absent name.
    void resources_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data"); // empty: none
        QTest::addColumn<QString>("type");
        QTest::newRow("forward slashes") << "img/a.png" << QByteArray("PNG") << "image/png";
        QTest::newRow("loose style sheet in capitals")
            << "Dict.CSS" << QByteArray("b { color: red }") << "text/css";
        QTest::newRow("sound") << "sound://uk/book.mp3" << QByteArray("ID3 book") << "audio/mpeg";
        QTest::newRow("outside the dictionary") << "../Dict.CSS" << QByteArray() << "";
        QTest::newRow("absent") << "img/b.png" << QByteArray() << "";
    }
    void resources()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(QString, type);
        const MdictBundle bundle = importDictionary();
        // The store is asked with the bundle itself, so no dictionary has to be selected.
        const auto found = mdictWait(m_service->store().resource(bundle, name));
        QCOMPARE(found ? found->data : QByteArray(), data);
        QCOMPARE(found ? found->mimeType : QString(), type);
    }

    void soundsKeepOneFileAndTheLatestWins()
    {
        const MdictBundle bundle = importDictionary();
        QVERIFY(mdictWait(m_service->playAudio(bundle, QStringLiteral("sound://uk/apple.mp3"))));
        QVERIFY(mdictWait(m_service->playAudio(bundle, QStringLiteral("sound://uk/book.mp3"))));
        QVERIFY(!mdictWait(m_service->playAudio(bundle, QStringLiteral("sound://uk/none.mp3"))));
        // Two requests at once: only the second plays; a stop right after a play prevents it.
        m_played.clear();
        // Both requests are made before either is waited for, so the first is still open when the
        // second arrives and must give way. The list was cleared just before, so one recorded
        // sound means one of the two was dropped.
        const auto first = m_service->playAudio(bundle, QStringLiteral("sound://uk/apple.mp3"));
        const auto second = m_service->playAudio(bundle, QStringLiteral("sound://uk/book.mp3"));
        mdictWait(first);
        mdictWait(second);
        QCOMPARE(m_played.size(), 1);
        QVERIFY(m_played.first().endsWith(u"/current.mp3"));
        m_played.clear();
        // The stop is issued before the play is waited for, so it has to cancel a sound that has
        // not started yet, not only silence one that is playing.
        const auto stopped = m_service->playAudio(bundle, QStringLiteral("sound://uk/apple.mp3"));
        mdictWait(m_service->stopAudio());
        mdictWait(stopped);
        QVERIFY(m_played.isEmpty());
        // The cache lies inside the bundle's own folder. After apple and book have both been
        // played, only one file may remain, because each sound replaces the last under the same
        // name.
        const QString cache =
            m_dir.filePath(QStringLiteral("store/")) + bundle.directory + QStringLiteral("/audio-cache");
        QCOMPARE(QDir(cache).entryList(QDir::Files), QStringList{QStringLiteral("current.mp3")});
    }

    void importsOneAtATime()
    {
        const QList<MdictPickedFile> files{{m_dir.filePath("Dict.mdx"), "Dict.mdx"}};
        const auto yes = [](const MdictBundle &) { return qk::Future<bool>::ready(true); };
        const auto first = m_service->importFiles(files, yes);
        const auto second = m_service->importFiles(files, yes);
        // Either outcome is right for the second call: it was turned away at once and is already
        // finished, or the service still reports an import in progress.
        QVERIFY(second.isReady() || m_service->importing.value());
        mdictWait(first);
        mdictWait(second);
        QCOMPARE(m_service->bundles.value().size(), 1);
        QVERIFY(!m_service->importing.value());
        QCOMPARE(m_service->importStatus.value(), QStringLiteral("mdict.done"));
    }

    // The service is dropped before the catalog is overwritten, so it cannot touch the file
    // meanwhile. A load that fails still counts as loaded, with loadFailed set beside it, and
    // imports must then leave the list empty.
    void failedLoadRefusesImports()
    {
        m_service.reset();
        QDir().mkpath(m_dir.filePath(QStringLiteral("store")));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("store/catalog.json")), "{broken"));
        start();
        mdictWait(m_service->reload());
        QVERIFY(m_service->loaded.value());
        QVERIFY(m_service->loadFailed.value());
        mdictWait(m_service->importFiles({{m_dir.filePath("Dict.mdx"), "Dict.mdx"}},
                                         [](const MdictBundle &) { return qk::Future<bool>::ready(true); }));
        QVERIFY(m_service->bundles.value().isEmpty());
    }

    void deletingTheSelectedFallsBack()
    {
        const MdictBundle bundle = importDictionary();
        mdictWait(m_service->select(bundle));
        QCOMPARE(m_settings->source.value(), DictSource::mdict);
        mdictWait(m_service->remove(bundle));
        QVERIFY(m_service->bundles.value().isEmpty());
        // Only leaving mdict is required here; which source takes over is left to the settings.
        QVERIFY(m_settings->source.value() != DictSource::mdict);
    }

    void replacingTheSelectedReloadsItsViews()
    {
        const MdictBundle bundle = importDictionary();
        mdictWait(m_service->select(bundle));
        // Connected after the selection, so that change is not counted. The second import yields
        // the same id and leaves source and mdictId equal, so views can learn of the new content
        // only if the notifier fires without a change of value.
        int notified = 0;
        QObject::connect(m_settings->source.notifier(), &qk::RxNotifier::changed, this,
                         [&notified] { ++notified; });
        const MdictBundle again = importDictionary();
        QCOMPARE(again.id, bundle.id);
        QCOMPARE(m_settings->mdictId.value(), std::optional<QString>(bundle.id));
        QCOMPARE(m_settings->source.value(), DictSource::mdict);
        QVERIFY(notified >= 1);
    }
};

QTEST_GUILESS_MAIN(TstMdictService)
#include "tst_mdict_service.moc"
