/*
 * Checks how the subtitle settings are read from, and written to, a key-value store kept in a JSON
 * file. A table feeds stored values, including unknown names and wrong types, and expects the
 * defaults in their place. Other cases follow a change from the setter through the listener and
 * the store to a reopened file, and through a write that cannot succeed. The service works on a
 * store it is given by pointer, so in these tests the store is created first and outlives it.
 */
#include "platform/key_value_store.h"
#include "services/subtitle/subtitle_settings_service.h"

#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <fstream>

namespace {

// A settings file holding exactly these values, written as the store writes its container.
QString settingsFile(const QTemporaryDir &dir, const nlohmann::json &values)
{
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a store opens it.
    std::ofstream(path.toStdString()) << values.dump();
    return path;
}

} // namespace

class TestSubtitleSettingsService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsStoredValues_data()
    {
        // Enum values travel as int, so the rows need no metatype for them.
        QTest::addColumn<QByteArray>("stored"); // the JSON of the three keys present
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("wordLevel");
        QTest::addColumn<int>("textSize");
        const int bilingual = int(SubtitleDisplayMode::bilingual);
        const int standard = int(SubtitleTextSize::standard);

        // With nothing stored the defaults apply: bilingual, highlight on, standard size. Later
        // rows expect these same values for unusable input.
        QTest::newRow("empty store") << QByteArray("{}") << bilingual << true << standard;
        QTest::newRow("every value set")
            << QByteArray(
                   R"({"subtitle.default_mode.v1":"translation","subtitle.word_level_highlight.v1":false,)"
                   R"("subtitle.text_size.v1":"extraLarge"})")
            << int(SubtitleDisplayMode::translation) << false << int(SubtitleTextSize::extraLarge);
        // "Original" differs from the stored name "original" in case, and "xl" is not the name of
        // a size; both fall back to the default instead of failing.
        QTest::newRow("names compare exactly")
            << QByteArray(R"({"subtitle.default_mode.v1":"Original","subtitle.text_size.v1":"xl"})")
            << bilingual << true << standard;
        QTest::newRow("other types") << QByteArray(
                                            R"({"subtitle.default_mode.v1":1,"subtitle.text_size.v1":true})")
                                     << bilingual << true << standard;
        // A JSON false turns the highlight off; text or a number that merely looks like false
        // leaves it on.
        QTest::newRow("the text false keeps the highlight")
            << QByteArray(R"({"subtitle.word_level_highlight.v1":"false"})") << bilingual << true << standard;
        QTest::newRow("the number 0 keeps the highlight")
            << QByteArray(R"({"subtitle.word_level_highlight.v1":0})") << bilingual << true << standard;
        QTest::newRow("off and small")
            << QByteArray(R"({"subtitle.default_mode.v1":"off","subtitle.text_size.v1":"small"})")
            << int(SubtitleDisplayMode::off) << true << int(SubtitleTextSize::small);
    }
    void readsStoredValues()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, mode);
        QFETCH(bool, wordLevel);
        QFETCH(int, textSize);
        // Declared before the store, so the folder is removed after the store has been destroyed.
        QTemporaryDir dir;
        qk::KeyValueStore store(settingsFile(dir, nlohmann::json::parse(stored.toStdString())));
        const SubtitleSettingsService service(&store);
        QCOMPARE(int(service.mode()), mode);
        QCOMPARE(service.wordLevel(), wordLevel);
        QCOMPARE(int(service.textSize()), textSize);
    }

    void changesShowBeforeTheWriteAndPersist()
    {
        QTemporaryDir dir;
        // An explicit empty object, because a default-constructed json value would be written as
        // null.
        const QString path = settingsFile(dir, nlohmann::json::object());
        {
            // The block ends the life of the service and the store before the same path is opened
            // again, so the later checks read what reached the file.
            qk::KeyValueStore store(path);
            SubtitleSettingsService service(&store);
            QStringList writes;
            connect(&store, &qk::KeyValueStore::changed, this, [&](const QString &key) { writes << key; });
            // The listener captures what the store holds at the moment the mode changes. An empty
            // result there means that listeners see the new mode before its key is written.
            std::optional<QString> storedWhenNotified;
            service.mode.listen(
                this, [&] { storedWhenNotified = store.getString(SubtitleSettingsService::kModeKey); });

            // Bilingual is already the current mode, so the setter returns a finished future and
            // writes nothing.
            QVERIFY(service.setMode(SubtitleDisplayMode::bilingual).isReady());
            QVERIFY(writes.isEmpty());
            service.setMode(SubtitleDisplayMode::original);
            QCOMPARE(storedWhenNotified, std::optional<QString>());
            service.setWordLevel(false);
            service.setTextSize(SubtitleTextSize::large);
            service.setTextSize(SubtitleTextSize::large);
            // Four effective setter calls give three writes, in call order: the second change to
            // large finds the value already set.
            QCOMPARE(writes,
                     (QStringList{SubtitleSettingsService::kModeKey, SubtitleSettingsService::kWordLevelKey,
                                  SubtitleSettingsService::kTextSizeKey}));
            QVERIFY(store.flush());
        }
        qk::KeyValueStore reopened(path);
        // Read straight from the store as well, to show that the value was saved as a real boolean
        // and not as text.
        QCOMPARE(reopened.getBool(SubtitleSettingsService::kWordLevelKey), std::optional<bool>(false));
        const SubtitleSettingsService again(&reopened);
        QCOMPARE(again.mode(), SubtitleDisplayMode::original);
        QCOMPARE(again.wordLevel(), false);
        QCOMPARE(again.textSize(), SubtitleTextSize::large);
    }

    void aFailedWriteKeepsTheNewValue()
    {
        QTemporaryDir dir;
        // The container's folder is a plain file: nothing can ever be written there.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        // Opening for writing creates the file, so "blocker/settings.json" has a file where a
        // folder would have to be.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qk::KeyValueStore store(dir.filePath(QStringLiteral("blocker/settings.json")));
        SubtitleSettingsService service(&store);
        const qk::Future<void> done = service.setTextSize(SubtitleTextSize::small);
        // The setter's future finishes without an error even here; the failure shows in the result
        // of flush, and the chosen size stays in effect for the running service.
        QVERIFY(done.isReady() && !done.hasError());
        QVERIFY(!store.flush());
        QCOMPARE(service.textSize(), SubtitleTextSize::small);
    }

    void namesAndScales()
    {
        QCOMPARE(SubtitleDisplayModes::labelKey(SubtitleDisplayMode::translation),
                 QStringLiteral("subtitle.mode.translation"));
        QCOMPARE(SubtitleTextSizes::labelKey(SubtitleTextSize::extraLarge),
                 QStringLiteral("subtitle.textSize.extraLarge"));
        // QCOMPARE compares doubles with a relative tolerance, so these factors need not match to
        // the last bit.
        QCOMPARE(SubtitleTextSizes::scale(SubtitleTextSize::small), 0.88);
        QCOMPARE(SubtitleTextSizes::scale(SubtitleTextSize::extraLarge), 1.3);
        QVERIFY(SubtitleDisplayModes::showsTranslation(SubtitleDisplayMode::bilingual));
        QVERIFY(!SubtitleDisplayModes::showsTranslation(SubtitleDisplayMode::original));
    }
};

QTEST_GUILESS_MAIN(TestSubtitleSettingsService)
#include "tst_subtitle_settings_service.moc"
