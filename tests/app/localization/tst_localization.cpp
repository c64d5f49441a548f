/*
 * Checks how the app picks its language, remembers the choice per user and turns keys into text.
 * init() gives each case fresh singletons and its own store file; the case then writes any stored
 * choices and calls startWith(), which hands the store and a pretended system locale to
 * LocalizationService and starts AppTranslator with the locale that comes out. A
 * LocalizationController built afterwards works on the same store, and its changes reach both the
 * service and the translator. Stored choices have to be written before startWith(), because the
 * starting locale is worked out there.
 */
#include "app/localization/localization_service.h"
#include "app/localization/translator.h"
#include "platform/key_value_store.h"
#include "platform/scheduler.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TstLocalization : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init() and cleanup() around each test function, and around each row of a
    // data-driven one, so a row starts without the state of the row before.
    void init();
    void cleanup();
    void resolveLocale_data();
    void resolveLocale();
    void localeFromTag_data();
    void localeFromTag();
    void lookupFallsBackToEnglishThenKey();
    void placeholdersLongestNameFirst();
    void initReadsGuestOrSystem_data();
    void initReadsGuestOrSystem();
    void userChoiceWithGuestFallback();
    void userSystemChoiceBeatsGuestLanguage();
    void systemChangeOnlyWhileFollowing();
    void privacyPolicyUrl_data();
    void privacyPolicyUrl();
    void qtOwnTextsFollowLanguage();

private:
    void startWith(const QLocale &system);
    // One directory serves the whole run. It is declared before m_store, so the store is destroyed
    // before the directory is deleted.
    QTemporaryDir m_dir;
    std::unique_ptr<qk::KeyValueStore> m_store;
    // Stands in for the operating system's locale. The service asks for it through a callback, so
    // assigning it changes later answers.
    QLocale m_system;
    int m_counter = 0;
};

static QLocale loc(const char *name)
{
    return QLocale(QString::fromLatin1(name));
}

void TstLocalization::init()
{
    LocalizationService::resetForTests();
    AppTranslator::instance().resetForTests();
    // The counter goes up before it is used, giving 1.json, 2.json and so on; a shared name would
    // let one row read choices saved by another.
    m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QString::number(++m_counter) + ".json"));
    m_system = loc("en_US");
}

void TstLocalization::cleanup()
{
    m_store.reset();
    LocalizationService::resetForTests();
    AppTranslator::instance().resetForTests();
}

void TstLocalization::startWith(const QLocale &system)
{
    m_system = system;
    // The lambda reads m_system when it is called, not when it is created, which lets a test
    // change the system locale later. This call has to come before the next one, which passes on
    // the locale the service has just resolved.
    LocalizationService::init(m_store.get(), [this] { return m_system; });
    AppTranslator::instance().start(AppTranslations::instance().keys(), LocalizationService::currentLocale());
}

// The language alone decides the result: zh_TW and zh_Hant_HK give zh_CN in spite of region and
// script, and en_GB gives en_US. Korean, French and the C locale have no match and end at en_US.
void TstLocalization::resolveLocale_data()
{
    QTest::addColumn<QLocale>("given");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zh_TW") << loc("zh_TW") << "zh_CN";
    QTest::newRow("zh_Hant_HK") << loc("zh_Hant_HK") << "zh_CN";
    QTest::newRow("zh") << QLocale(QLocale::Chinese) << "zh_CN";
    QTest::newRow("ja") << QLocale(QLocale::Japanese) << "ja_JP";
    QTest::newRow("en_GB") << loc("en_GB") << "en_US";
    QTest::newRow("ko_KR") << loc("ko_KR") << "en_US";
    QTest::newRow("fr_FR") << loc("fr_FR") << "en_US";
    QTest::newRow("C") << QLocale::c() << "en_US";
}

void TstLocalization::resolveLocale()
{
    QFETCH(QLocale, given);
    QFETCH(QString, expected);
    QCOMPARE(LocalizationService::localeToTag(LocalizationService::resolveLocale(given)), expected);
}

// Tags may use an underscore or a hyphen, and the region may be left out. With zh_TW_x the third
// part is dropped, and the remaining zh_TW resolves by language to zh_CN. Unreadable input gives
// en_US rather than an error.
void TstLocalization::localeFromTag_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("expected");
    QTest::newRow("underscore") << "ja_JP"
                                << "ja_JP";
    QTest::newRow("hyphen") << "ja-JP"
                            << "ja_JP";
    QTest::newRow("language only") << "ja"
                                   << "ja_JP";
    QTest::newRow("further parts ignored") << "zh_TW_x"
                                           << "zh_CN";
    QTest::newRow("unsupported") << "fr_FR"
                                 << "en_US";
    QTest::newRow("garbage") << "%%"
                             << "en_US";
}

void TstLocalization::localeFromTag()
{
    QFETCH(QString, tag);
    QFETCH(QString, expected);
    QCOMPARE(LocalizationService::localeToTag(LocalizationService::localeFromTag(tag)), expected);
}

void TstLocalization::lookupFallsBackToEnglishThenKey()
{
    AppTranslator &t = AppTranslator::instance();
    QCOMPARE(t.lookup("app.name"), QString("app.name")); // no locale yet
    QMap<QString, TranslationTable> tables;
    // The Japanese table lacks a.enOnly on purpose, so its lookup has to go on to en_US; a.missing
    // is in neither table and comes back as the key itself.
    tables["en_US"] = {{"a.both", "Both"}, {"a.enOnly", "English only"}};
    tables["ja_JP"] = {{"a.both", "両方"}};
    t.start(tables, loc("ja_JP"));
    QCOMPARE(t.lookup("a.both"), QString("両方"));
    QCOMPARE(t.lookup("a.enOnly"), QString("English only"));
    QCOMPARE(t.lookup("a.missing"), QString("a.missing"));
    // A locale whose exact table is absent uses the first table of its language.
    t.updateLocale(QLocale(QLocale::Japanese, QLocale::Brazil));
    QCOMPARE(t.lookup("a.both"), QString("両方"));

    // A second start() replaces the small tables above with the app's real ones, which trKey()
    // then reads through the same singleton.
    t.start(AppTranslations::instance().keys(), loc("ja_JP"));
    QCOMPARE(trKey("common.close"), QString("閉じる"));
    t.updateLocale(loc("zh_CN"));
    QCOMPARE(trKey("app.name"), QString("夸卡电台"));
    QCOMPARE(trKey("no.such.key"), QString("no.such.key"));
}

void TstLocalization::placeholdersLongestNameFirst()
{
    AppTranslator::instance().start(AppTranslations::instance().keys(), loc("en_US"));
    // The name yes is also the beginning of yesThreshold. If @yes were replaced first,
    // @yesThreshold would become 3Threshold, so longer names have to be handled before shorter
    // ones; no and noThreshold form the same trap.
    QCOMPARE(trParams("devMode.daiTag.votes",
                      {{"yes", "3"}, {"yesThreshold", "5"}, {"no", "1"}, {"noThreshold", "2"}}),
             QString("Votes: DAI 3 (yes at 5) · no DAI 1 (no at 2 with zero DAI)"));
    const QString conflict = trParams("auth.social.linkConflict", {{"provider", "Apple"}});
    // This text names the provider twice, so replacing just the first occurrence would leave an @
    // behind and fail the next check as well.
    QCOMPARE(conflict.count("Apple"), 2);
    QVERIFY(!conflict.contains('@'));
    // A placeholder without a parameter stays; no parameters leave the text as it is.
    QCOMPARE(AppTranslator::applyParams("@a and @b", {{"a", "1"}}), QString("1 and @b"));
    QCOMPARE(trParams("storage.device", {}), trKey("storage.device"));
}

void TstLocalization::initReadsGuestOrSystem_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QLocale>("system");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing, zh_TW system") << "" << loc("zh_TW") << "zh_CN";
    QTest::newRow("nothing, fr_FR system") << "" << loc("fr_FR") << "en_US";
    QTest::newRow("guest ja") << "ja" << loc("en_US") << "ja_JP";
    QTest::newRow("guest system") << "system" << loc("ja_JP") << "ja_JP";
    // A stored tag without a supported language still counts as a choice: it resolves to en_US and
    // does not fall through to the Japanese system locale.
    QTest::newRow("guest fr_FR") << "fr_FR" << loc("ja_JP") << "en_US";
}

void TstLocalization::initReadsGuestOrSystem()
{
    QFETCH(QString, stored);
    QFETCH(QLocale, system);
    QFETCH(QString, expected);
    // An empty column means that nothing is written at all, which is the state of a first start.
    if (!stored.isEmpty())
        m_store->setString("app_locale.v2.guest", stored);
    // Until the service is initialised it answers zh_CN, whatever the store or the system says.
    QCOMPARE(LocalizationService::localeToTag(LocalizationService::currentLocale()), QString("zh_CN"));
    startWith(system);
    QCOMPARE(LocalizationService::localeToTag(LocalizationService::currentLocale()), expected);

    LocalizationController c;
    c.onInit();
    // Having no stored value and having the word system stored both mean following the system; a
    // language tag does not, even when it resolves to the same locale.
    QCOMPARE(c.followsSystem.value(), stored.isEmpty() || stored == "system");
    const QString label = c.languageLabelKey();
    // While following, the label names the system option and not the language in effect. Otherwise
    // it is built from the short code, so ja_JP gives language.ja.
    QCOMPARE(label, c.followsSystem.value()
                        ? QString("language.system")
                        : "language." + LocalizationService::localeToShortCode(c.locale.value()));
}

void TstLocalization::userChoiceWithGuestFallback()
{
    m_store->setString("app_locale.v2.guest", "ja_JP");
    // Written with a hyphen to show that stored values go through the same tolerant parsing; it is
    // read back below as en_US.
    m_store->setString("app_locale.v2.u2", "en-US");
    startWith(loc("zh_CN"));
    std::optional<QString> user;
    // The provider captures user by reference. Assigning user does not reload anything by itself,
    // so each switch below is followed by loadStoredLocale().
    LocalizationController c([&] { return user; });
    c.onInit();
    QCOMPARE(c.locale.value(), loc("ja_JP"));

    user = QString(" u1 "); // signed in, never chose: inherits the guest choice
    c.loadStoredLocale();
    QCOMPARE(c.locale.value(), loc("ja_JP"));
    QVERIFY(!c.followsSystem.value());
    // The resolved locale is stored, not the given one, so en_GB is saved as en_US. The user id is
    // trimmed before it goes into the key, which is why the entry is found under u1 without
    // spaces, and the guest's entry stays as it was.
    c.setLocale(loc("en_GB"));
    QCOMPARE(m_store->getString("app_locale.v2.u1"), std::optional<QString>("en_US"));
    QCOMPARE(m_store->getString("app_locale.v2.guest"), std::optional<QString>("ja_JP"));
    // An explicit setLocale() reaches the translator at once, with no need to drain the scheduler,
    // unlike loadStoredLocale() further down.
    QCOMPARE(AppTranslator::instance().locale.value(), loc("en_US"));

    user = QString("u2");
    c.loadStoredLocale();
    QCOMPARE(c.locale.value(), loc("en_US"));
    user.reset();
    c.loadStoredLocale();
    QCOMPARE(c.locale.value(), loc("ja_JP"));
    // The facility follows one microtask later.
    qk::Scheduler::instance().drain();
    QCOMPARE(AppTranslator::instance().locale.value(), loc("ja_JP"));
    QCOMPARE(LocalizationService::currentLocale(), loc("ja_JP"));
}

void TstLocalization::userSystemChoiceBeatsGuestLanguage()
{
    m_store->setString("app_locale.v2.guest", "zh_CN");
    startWith(loc("ja_JP"));
    std::optional<QString> user = QString("u1");
    LocalizationController c([&] { return user; });
    c.onInit();
    // Following the system has to be saved as a value of its own. If the entry were merely left
    // out, u1 would inherit the guest's zh_CN on the next load instead of getting the system's
    // ja_JP.
    c.followSystem();
    QCOMPARE(m_store->getString("app_locale.v2.u1"), std::optional<QString>("system"));
    QCOMPARE(c.locale.value(), loc("ja_JP"));
    QCOMPARE(c.languageLabelKey(), QString("language.system"));
    user.reset();
    c.loadStoredLocale();
    QCOMPARE(c.locale.value(), loc("zh_CN"));
    user = QString("u1");
    c.loadStoredLocale();
    QCOMPARE(c.locale.value(), loc("ja_JP"));
    QVERIFY(c.followsSystem.value());
}

void TstLocalization::systemChangeOnlyWhileFollowing()
{
    startWith(loc("en_US"));
    LocalizationController c;
    c.onInit();
    // The event carries no locale, so the pretended system value must change before it is sent.
    m_system = loc("ja_JP");
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    QCOMPARE(c.locale.value(), loc("ja_JP"));

    // An explicit choice ends the following, so the switch of the system to zh_CN below must leave
    // en_US in place.
    c.setLocale(loc("en_US"));
    m_system = loc("zh_CN");
    c.onSystemLocalesChanged({loc("zh_CN")});
    QCOMPARE(c.locale.value(), loc("en_US"));
    QCOMPARE(c.languageLabelKey(), QString("language.en"));
}

// The language goes in front of the .html ending, as in privacy-ja.html. Chinese uses the plain
// page, and an empty language or an address without that ending leaves the address unchanged.
void TstLocalization::privacyPolicyUrl_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ja") << "https://x.test/privacy.html"
                        << "ja"
                        << "https://x.test/privacy-ja.html";
    QTest::newRow("en") << "https://x.test/privacy.html"
                        << "en"
                        << "https://x.test/privacy-en.html";
    QTest::newRow("zh") << "https://x.test/privacy.html"
                        << "zh"
                        << "https://x.test/privacy.html";
    QTest::newRow("no locale") << "https://x.test/privacy.html"
                               << ""
                               << "https://x.test/privacy.html";
    QTest::newRow("not html") << "https://x.test/privacy"
                              << "ja"
                              << "https://x.test/privacy";
}

void TstLocalization::privacyPolicyUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, lang);
    QFETCH(QString, expected);
    QCOMPARE(localizedPrivacyPolicyUrl(base, lang), expected);
}

void TstLocalization::qtOwnTextsFollowLanguage()
{
    startWith(loc("ja_JP"));
    // QDialogButtonBox and friends take their texts from the qtbase catalogue.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("キャンセル"));
    // Just the translator is told about the new language here, and that is enough to change Qt's
    // own texts as well as the default arguments of localizedPrivacyPolicyUrl().
    AppTranslator::instance().updateLocale(loc("en_US"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancel"));
    QVERIFY(localizedPrivacyPolicyUrl().endsWith("-en.html"));
}

// The generated main creates the application object that the locale event is sent to. The moc
// output is included after it because a Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TstLocalization)
#include "tst_localization.moc"
