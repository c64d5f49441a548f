// The learner's native language: the device default from the system locale, what a stored value
// reads as, and the order of the onboarding writes, against a real settings file.
#include "platform/key_value_store.h"
#include "services/language/language_settings_service.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The system locale is handed to the service as a function, so results do not depend on the
// machine running the tests. Each case uses a settings file of its own in m_dir and never reads
// values from another case.
class TstLanguageSettingsService : public QObject
{
    Q_OBJECT
private slots:
    void deviceDefault_data();
    void deviceDefault();
    void startValue_data();
    void startValue();
    void setNativeLangStoresResolvedCode_data();
    void setNativeLangStoresResolvedCode();
    void completeOnboardingSurvivesRestart();

private:
    // The tag is captured by value because the service may call the function after make() has
    // returned. onInit() has run by then, so nativeLang can be read at once. The store is passed
    // as a plain pointer: callers declare it before the service, so that it is destroyed after it.
    std::unique_ptr<LanguageSettingsService> make(qk::KeyValueStore *store, const QString &systemTag)
    {
        auto service =
            std::make_unique<LanguageSettingsService>(store, [systemTag] { return QLocale(systemTag); });
        service->onInit();
        return service;
    }
    QTemporaryDir m_dir;
};

// Only Japanese is matched to a language of its own among the other-language rows; Korean and
// English fall back to zh-Hans.
void TstLanguageSettingsService::deviceDefault_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("expected");
    QTest::newRow("japanese") << "ja_JP"
                              << "ja";
    QTest::newRow("korean") << "ko_KR"
                            << "zh-Hans";
    QTest::newRow("english") << "en_US"
                             << "zh-Hans";
    QTest::newRow("chinese") << "zh_CN"
                             << "zh-Hans";
    // The C locale names no real language and must still give a usable code rather than an empty
    // one.
    QTest::newRow("c locale") << "C"
                              << "zh-Hans";
}

void TstLanguageSettingsService::deviceDefault()
{
    QFETCH(QString, system);
    QFETCH(QString, expected);
    QCOMPARE(LanguageSettingsService::deviceDefaultFor(QLocale(system)), expected);
}

// A row with an empty stored value means that the key is absent, not that an empty text is stored:
// startValue() skips the write for it.
void TstLanguageSettingsService::startValue_data()
{
    QTest::addColumn<QString>("stored"); // empty: nothing stored
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing, japanese system") << ""
                                              << "ja_JP"
                                              << "ja";
    QTest::newRow("nothing, english system") << ""
                                             << "en_GB"
                                             << "zh-Hans";
    QTest::newRow("stored ja on english system") << "ja"
                                                 << "en_US"
                                                 << "ja";
    QTest::newRow("stored zh-Hans on japanese system") << "zh-Hans"
                                                       << "ja_JP"
                                                       << "zh-Hans";
    // The system is Japanese on purpose: the result ja shows that an unsupported code leads to the
    // device default and not to a fixed zh-Hans.
    QTest::newRow("stored en reads as missing") << "en"
                                                << "ja_JP"
                                                << "ja";
    // Codes are compared with case. If case were ignored, this row would give ja, since the
    // English system alone leads to zh-Hans.
    QTest::newRow("stored case differs") << "JA"
                                         << "en_US"
                                         << "zh-Hans";
}

void TstLanguageSettingsService::startValue()
{
    QFETCH(QString, stored);
    QFETCH(QString, system);
    QFETCH(QString, expected);
    // The row's tag is part of the file name, so every row starts from a store without earlier
    // values.
    qk::KeyValueStore store(m_dir.filePath(QStringLiteral("start-%1.json").arg(QTest::currentDataTag())));
    if (!stored.isEmpty())
        store.setString(QString::fromLatin1(LanguageSettingsService::kNativeLangKey), stored);
    // The stored value has to be in place before this call, because nativeLang is checked right
    // after it with no further event.
    auto service = make(&store, system);
    QCOMPARE(service->nativeLang.value(), expected);
    // The default is never written back; an unknown stored value stays as it was.
    QCOMPARE(store.getString(QString::fromLatin1(LanguageSettingsService::kNativeLangKey)),
             stored.isEmpty() ? std::nullopt : std::optional<QString>(stored));
}

// An unsupported code is replaced before it is stored: fr on a Japanese system is written as ja,
// and on a German one as zh-Hans. The file therefore never receives fr.
void TstLanguageSettingsService::setNativeLangStoresResolvedCode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ja") << "ja"
                        << "en_US"
                        << "ja";
    QTest::newRow("fr on japanese system") << "fr"
                                           << "ja_JP"
                                           << "ja";
    QTest::newRow("fr on other system") << "fr"
                                        << "de_DE"
                                        << "zh-Hans";
}

void TstLanguageSettingsService::setNativeLangStoresResolvedCode()
{
    QFETCH(QString, code);
    QFETCH(QString, system);
    QFETCH(QString, expected);
    const QString path = m_dir.filePath(QStringLiteral("set-%1.json").arg(QTest::currentDataTag()));
    {
        qk::KeyValueStore store(path);
        auto service = make(&store, system);
        QTRY_VERIFY(service->setNativeLang(code).isReady());
        QCOMPARE(service->nativeLang.value(), expected);
    }
    // The first store is gone by now, so this value comes from the file and not from memory.
    qk::KeyValueStore reopened(path);
    QCOMPARE(reopened.getString(QString::fromLatin1(LanguageSettingsService::kNativeLangKey)), expected);
}

// The language is written before the completed flag. If the app stops between the two writes, the
// flag is still unset and onboarding counts as not done, instead of done without a chosen
// language.
void TstLanguageSettingsService::completeOnboardingSurvivesRestart()
{
    const QString path = m_dir.filePath(QStringLiteral("onboarding.json"));
    {
        qk::KeyValueStore store(path);
        auto service = make(&store, QStringLiteral("en_US"));
        QVERIFY(!service->onboardingCompleted());
        QStringList order;
        // Connected after make(), so the list holds only what completeOnboarding() writes.
        connect(&store, &qk::KeyValueStore::changed, this, [&](const QString &key) { order << key; });
        auto done = service->completeOnboarding(QStringLiteral("ja"));
        QTRY_VERIFY(done.isReady());
        // Comparing the whole list also catches an extra or repeated write, not just a wrong
        // order.
        QCOMPARE(order, (QStringList{LanguageSettingsService::kNativeLangKey,
                                     LanguageSettingsService::kOnboardingKey}));
    }
    qk::KeyValueStore store(path);
    // An English system alone would give zh-Hans, so ja can only have come from the file.
    auto service = make(&store, QStringLiteral("en_US"));
    QVERIFY(service->onboardingCompleted());
    QCOMPARE(service->nativeLang.value(), QStringLiteral("ja"));
}

// Needs no display: the test runs with a QCoreApplication only.
QTEST_GUILESS_MAIN(TstLanguageSettingsService)
#include "tst_language_settings_service.moc"
