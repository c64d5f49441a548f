// The dictionary choices in a real settings file: what each key reads as, writes only on change,
// and the source kept consistent with the native language and the offline database.
#include "platform/key_value_store.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/language/language_settings_service.h"
#include "support/ecdict_fixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Needed so that the enum can be a column type in the resolution table.
Q_DECLARE_METATYPE(DictSource)

namespace {
QString S(const char *text)
{
    return QString::fromUtf8(text);
}
} // namespace

class TstDictionarySettings : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised by init() before each test and each data row, and used in both the settings file name
    // and the database folder, so no row sees what another one stored.
    int m_n = 0;
    // The language service and the settings under test hold raw pointers to this store, so it has
    // to be the last to go.
    std::unique_ptr<qk::KeyValueStore> m_store;
    std::unique_ptr<LanguageSettingsService> m_language;
    std::unique_ptr<LocalDictService> m_local;
    // Set by make(), so makeReady() works only after it.
    QString m_supportFolder;

    // Puts a real database where the local service looks for it, then makes the service check.
    // That refresh is what announces the change to the settings bound to it. It can be called
    // again after remove() to bring the database back.
    void makeReady()
    {
        QDir().mkpath(m_supportFolder + S("/dict"));
        EcdictFixture::writeDatabase(m_supportFolder + S("/dict/ecdict-v2.db"), EcdictFixture::sampleRows(),
                                     {});
        m_local->refreshStatus();
    }

    // Builds the services in the order they depend on each other. Language and database are
    // settled first, onInit() then reads the stored choices, and bindAvailability() comes last
    // because it corrects the source against the other two. Anything a test wants to find stored
    // must be written before this call.
    std::unique_ptr<DictionarySettingsService> make(const QString &lang, bool ready)
    {
        m_language =
            std::make_unique<LanguageSettingsService>(m_store.get(), [] { return QLocale(S("en_US")); });
        m_language->onInit();
        m_language->setNativeLang(lang);
        m_supportFolder = m_dir.filePath(QStringLiteral("support%1").arg(m_n));
        m_local = std::make_unique<LocalDictService>(std::make_unique<LocalDictStoreImpl>(m_supportFolder));
        m_local->onInit();
        if (ready)
            makeReady();
        auto settings = std::make_unique<DictionarySettingsService>(m_store.get());
        settings->onInit();
        settings->bindAvailability(m_language.get(), m_local.get());
        return settings;
    }

    // Reads the file's value past the settings service, so a test can tell what was saved from
    // what is only held in memory.
    std::optional<QString> stored(const char *key) const
    {
        return m_store->getString(QString::fromLatin1(key));
    }

private slots:
    void init()
    {
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.json").arg(++m_n)));
    }
    // The settings made by a test are local to it and already gone by now, so the services they
    // were bound to can be freed, the store last.
    void cleanup()
    {
        m_local.reset();
        m_language.reset();
        m_store.reset();
    }

    // With Chinese as the native language and no database the default source needs no correction,
    // so these are the plain defaults: enhanced and auto-pronounce on, clipboard lookup off.
    void emptyStoreDefaults()
    {
        auto s = make(S("zh-Hans"), false);
        QCOMPARE(s->source.value(), DictSource::ecdictOnline);
        QVERIFY(s->ecdictEnhanced.value());
        QVERIFY(s->autoPronounce.value());
        QVERIFY(!s->clipboardLookup.value());
        QCOMPARE(s->accent.value(), PronunciationAccent::american);
        QCOMPARE(s->mdictId.value(), std::nullopt);
    }

    // The type of each value matters as much as its content. A switch leaves its default only for
    // a real boolean, so the text "false" keeps enhanced on and the text "true" keeps clipboard
    // lookup off. Names must match exactly: "British" and the old "ecdict" are not recognised and
    // read as the default.
    void storedValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("older source name is missing") << "dictionary.source.v3" << QVariant(S("ecdict"))
                                                      << "source" << QVariant(int(DictSource::ecdictOnline));
        QTest::newRow("mdict kept") << "dictionary.source.v3" << QVariant(S("mdict")) << "source"
                                    << QVariant(int(DictSource::mdict));
        QTest::newRow("enhanced off only by false")
            << "dictionary.ecdict_enhanced.v1" << QVariant(false) << "enhanced" << QVariant(false);
        QTest::newRow("enhanced text stays on")
            << "dictionary.ecdict_enhanced.v1" << QVariant(S("false")) << "enhanced" << QVariant(true);
        QTest::newRow("auto-pronounce off")
            << "dictionary.auto_pronounce.v1" << QVariant(false) << "auto" << QVariant(false);
        QTest::newRow("clipboard on only by true")
            << "dictionary.clipboard_lookup.v1" << QVariant(true) << "clipboard" << QVariant(true);
        QTest::newRow("clipboard text stays off")
            << "dictionary.clipboard_lookup.v1" << QVariant(S("true")) << "clipboard" << QVariant(false);
        QTest::newRow("british") << "dictionary.pronunciation_accent.v1" << QVariant(S("british")) << "accent"
                                 << QVariant(int(PronunciationAccent::british));
        QTest::newRow("British is american") << "dictionary.pronunciation_accent.v1" << QVariant(S("British"))
                                             << "accent" << QVariant(int(PronunciationAccent::american));
    }
    void storedValues()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        // Written with the setter of the row's own type, since storing everything as text would
        // erase the difference the table is about. It happens before make(), which loads the
        // values.
        if (value.typeId() == QMetaType::Bool)
            m_store->setBool(key, value.toBool());
        else
            m_store->setString(key, value.toString());
        auto s = make(S("zh-Hans"), false);
        // The enum fields are turned into int, as in the table, so that one QVariant comparison
        // serves every field.
        QVariant got;
        if (field == u"source")
            got = int(s->source.value());
        else if (field == u"enhanced")
            got = s->ecdictEnhanced.value();
        else if (field == u"auto")
            got = s->autoPronounce.value();
        else if (field == u"clipboard")
            got = s->clipboardLookup.value();
        else
            got = int(s->accent.value());
        QCOMPARE(got, expected);
    }

    // Two corrections apply in turn. The language decides first: Japanese turns the ECDICT sources
    // into llm, Chinese turns llm into ecdictOnline. Then the database decides between online and
    // offline. With Chinese, llm stored and the database ready, the path is llm, ecdictOnline,
    // ecdictOffline. An mdict choice passes through both unchanged.
    void resolution_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("storedSource"); // empty: none
        QTest::addColumn<bool>("ready");
        QTest::addColumn<DictSource>("expected");
        QTest::newRow("ja, nothing stored") << "ja"
                                            << "" << false << DictSource::llm;
        QTest::newRow("ja, offline stored") << "ja"
                                            << "ecdictOffline" << true << DictSource::llm;
        QTest::newRow("zh, llm stored, not ready") << "zh-Hans"
                                                   << "llm" << false << DictSource::ecdictOnline;
        QTest::newRow("zh, llm stored, ready: both steps") << "zh-Hans"
                                                           << "llm" << true << DictSource::ecdictOffline;
        QTest::newRow("zh, online stored, ready") << "zh-Hans"
                                                  << "ecdictOnline" << true << DictSource::ecdictOffline;
        QTest::newRow("zh, offline stored, missing file")
            << "zh-Hans"
            << "ecdictOffline" << false << DictSource::ecdictOnline;
        QTest::newRow("mdict untouched") << "ja"
                                         << "mdict" << true << DictSource::mdict;
    }
    void resolution()
    {
        QFETCH(QString, lang);
        QFETCH(QString, storedSource);
        QFETCH(bool, ready);
        QFETCH(DictSource, expected);
        if (!storedSource.isEmpty())
            m_store->setString(S(DictionarySettingsService::kSourceKey), storedSource);
        auto s = make(lang, ready);
        QCOMPARE(s->source.value(), expected);
        // A key that was never written passes through value_or, so a default may stay unsaved. A
        // key that is there must hold the corrected source: "llm" stored with the database ready
        // has to read "ecdictOffline" afterwards.
        if (expected != DictSource::mdict || !storedSource.isEmpty())
            QCOMPARE(stored(DictionarySettingsService::kSourceKey).value_or(dictSourceName(expected)),
                     dictSourceName(expected));
    }

    void followsLanguageAndDatabase()
    {
        auto s = make(S("zh-Hans"), true);
        QCOMPARE(s->source.value(), DictSource::ecdictOffline);
        // Removing and restoring the database must move the source at once, without a new bind:
        // offline to online and back.
        m_local->remove();
        QCOMPARE(s->source.value(), DictSource::ecdictOnline);
        makeReady();
        QCOMPARE(s->source.value(), DictSource::ecdictOffline);
        m_language->setNativeLang(S("ja"));
        QCOMPARE(s->source.value(), DictSource::llm);
        s->setMdict(S("dict-1"));
        QCOMPARE(s->source.value(), DictSource::mdict);
        // Both changes would move an ECDICT or llm source, but an imported dictionary was chosen
        // by hand and has to stay.
        m_language->setNativeLang(S("zh-Hans"));
        m_local->remove();
        QCOMPARE(s->source.value(), DictSource::mdict);
        QCOMPARE(stored(DictionarySettingsService::kMdictIdKey), S("dict-1"));
        // Leaving the imported dictionary resolves the source afresh from the present state,
        // Chinese and no database, and so gives ecdictOnline.
        s->useDefaultDictionary();
        QCOMPARE(s->source.value(), DictSource::ecdictOnline);
    }

    // Binds three times in all, counting the one in make(). The last call passes no database
    // service, yet the source must still follow the database once it is ready.
    void rebindReplacesTheSubscription()
    {
        auto s = make(S("zh-Hans"), false);
        s->bindAvailability(nullptr, nullptr);
        s->bindAvailability(m_language.get(), nullptr);
        // Counting starts after the binds, so only the writes set off by makeReady() are seen. The
        // step from online to offline must save the source exactly once, however many binds came
        // before.
        int writes = 0;
        connect(m_store.get(), &qk::KeyValueStore::changed, this, [&](const QString &key) {
            if (key == QLatin1String(DictionarySettingsService::kSourceKey))
                ++writes;
        });
        makeReady();
        QCOMPARE(s->source.value(), DictSource::ecdictOffline);
        QCOMPARE(writes, 1);
    }

    void settersWriteOnlyOnChange()
    {
        auto s = make(S("zh-Hans"), false);
        QStringList keys;
        // Connected after make(), so the writes of the setup stay out of the list.
        connect(m_store.get(), &qk::KeyValueStore::changed, this, [&](const QString &key) { keys << key; });
        s->setAccent(PronunciationAccent::british);
        s->setAccent(PronunciationAccent::british);
        s->setAutoPronounce(true);
        s->setClipboardLookup(true);
        s->setClipboardLookup(true);
        s->setEcdictEnhanced(false);
        s->setMdict(S("a"));
        s->setMdict(S("a"));
        // Repeating a value adds no key, and setAutoPronounce(true) adds none because that is the
        // default already. setMdict is the exception: each call writes the id, even the same one,
        // while the source is written only by the first call, which changes it to mdict. That
        // gives six keys in this order.
        QCOMPARE(keys, (QStringList{"dictionary.pronunciation_accent.v1", "dictionary.clipboard_lookup.v1",
                                    "dictionary.ecdict_enhanced.v1", "dictionary.mdict_id.v1",
                                    "dictionary.source.v3", "dictionary.mdict_id.v1"}));
        QCOMPARE(stored(DictionarySettingsService::kAccentKey), S("british"));
        QCOMPARE(m_store->getBool(S(DictionarySettingsService::kEnhancedKey)), false);
    }

    void promptDay()
    {
        // Month and day are written without leading zeros, and a minute before midnight still
        // belongs to the same day.
        QCOMPARE(DictionarySettingsService::promptDay(QDateTime(QDate(2026, 3, 5), QTime(23, 59))),
                 S("2026-3-5"));
        auto s = make(S("zh-Hans"), false);
        const QDateTime morning(QDate(2026, 3, 5), QTime(8, 0));
        QVERIFY(s->shouldPromptDownload(morning));
        s->markDownloadPromptShown(morning);
        // The limit is one prompt per calendar day. Ten hours after 8:00 is 18:00 on the same
        // date, so there is no prompt; a day later the date differs and it may appear again.
        QVERIFY(!s->shouldPromptDownload(morning.addSecs(3600 * 10)));
        QVERIFY(s->shouldPromptDownload(morning.addDays(1)));
    }
};

// The settings and the database need no window, so a core application is enough to run these
// tests.
QTEST_GUILESS_MAIN(TstDictionarySettings)
#include "tst_dictionary_settings.moc"
