/*
 * Checks how runtime configuration is read from JSON, cached in the settings store and applied by
 * the service. Parsing is lenient: bad values fall back to defaults, and remarks are collected as
 * notes instead of being logged. The service writes those notes to the log when it reads the cache
 * or applies a received configuration. The tests therefore clear the log first, parse, check that
 * it is still empty, and only then bring in the service.
 */
#include "platform/key_value_store.h"
#include "services/logger/app_logger.h"
#include "services/runtime_config/app_runtime_config_service.h"

#include <QTemporaryDir>
#include <QTest>

using OJson = nlohmann::ordered_json;

namespace {
#ifndef Q_MOC_RUN // moc cannot read raw string literals
// One case for each method: a type with odd case and a trailing space but no url, a type that is
// not known, and an entry with only blank values.
const char *const kContact =
    R"({"wechat":{"type":"URL ","url":"","text":"wx-name"},"rednote":{"type":"phone"},"email":{"type":"email","email":" ","text":""}})";
// zeta comes before beta_flag, against the alphabet, so a store that sorted the members would be
// noticed.
const char *const kReceived =
    R"({"zeta":{"a":[1,2.5,"x"]},"config_version":"v9","ttl_seconds":7200,"captcha_provider":"turnstile",)"
    R"("podcast":{"search_source":"server"},"beta_flag":true})";
#endif
} // namespace

class TstAppRuntimeConfigService : public QObject
{
    Q_OBJECT

    static bool logged(const QString &part)
    {
        for (const AppLogRecord &r : AppLogger::instance().records()) {
            if (r.text().contains(part))
                return true;
        }
        return false;
    }

private slots:
    void init() { AppLogger::instance().clearRecords(); }

    void ttlIsReadLenientlyAndHeldInRange_data()
    {
        // The value is JSON text, so "\"7200\"" is a string and "60" a number; an empty text
        // leaves the member out.
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("ttl");
        QTest::addColumn<bool>("warned");
        // The range is 3600 to 604800: 60 is raised to the lower end and 10000000 cut to the upper
        // one, both without a note. Fractions are dropped, so 7200.9 gives 7200.
        QTest::newRow("below") << "60" << qint64(3600) << false;
        QTest::newRow("above") << "10000000" << qint64(604800) << false;
        QTest::newRow("text") << "\"7200\"" << qint64(7200) << false;
        QTest::newRow("real") << "7200.9" << qint64(7200) << false;
        // Only text that is no number leaves a note; an absent member takes the same 86400
        // silently.
        QTest::newRow("garbage") << "\"abc\"" << qint64(86400) << true;
        QTest::newRow("absent") << QString() << qint64(86400) << false;
    }

    void ttlIsReadLenientlyAndHeldInRange()
    {
        QFETCH(QString, value);
        QFETCH(qint64, ttl);
        QFETCH(bool, warned);
        OJson object = OJson::object();
        if (!value.isEmpty())
            object["ttl_seconds"] = OJson::parse(value.toStdString());
        const QString note = QStringLiteral("[RuntimeConfig] failed to parse \"ttl_seconds\" as int: "
                                            "value=abc (string); keeping fallback 86400");
        const AppRuntimeConfig read = AppRuntimeConfig::fromJson(object);
        QCOMPARE(read.ttlSeconds, ttl);
        QCOMPARE(read.readNotes.contains(note), warned);
        // The record itself never logs; the service that reads it does.
        QVERIFY(AppLogger::instance().records().isEmpty());
        QTemporaryDir dir;
        qk::KeyValueStore store(dir.filePath(QStringLiteral("settings.json")));
        // The same object goes through the cache, where the service logs the notes that parsing
        // alone only collected.
        store.setString(AppRuntimeConfigService::kCacheKey, QString::fromStdString(object.dump()));
        QCOMPARE(AppRuntimeConfigService::readCache(&store).ttlSeconds, ttl);
        QCOMPARE(logged(note), warned);
    }

    void contactMethodsFallBackToDefaults()
    {
        const AppRuntimeContactConfig defaults = AppRuntimeContactConfig::defaults();
        // Input that is not an object at all gives the full defaults.
        QCOMPARE(AppRuntimeContactConfig::fromJson(OJson("x")), defaults);
        QStringList notes;
        const auto contact = AppRuntimeContactConfig::fromJson(OJson::parse(kContact), &notes);
        // "URL " is matched after trimming and lowering its case. The url is empty, so the target
        // falls back to the text, "wx-name".
        QCOMPARE(contact.wechat.type, AppRuntimeContactType::url);
        QCOMPARE(contact.wechat.urlTarget(), QStringLiteral("wx-name"));
        QCOMPARE(contact.rednote, defaults.rednote);
        QCOMPARE(contact.email, defaults.email);
        QCOMPARE(notes, QStringList{QStringLiteral(
                            "[RuntimeConfig] unknown \"contact.rednote.type\": phone; keeping fallback")});
        QVERIFY(AppLogger::instance().records().isEmpty());

        // Received from the server, the note reaches the log when the service applies it.
        OJson received = OJson::object();
        received["contact"] = OJson::parse(kContact);
        // A null store is accepted: the service then applies configurations without a cache.
        AppRuntimeConfigService service(nullptr);
        service.applyRemoteConfig(AppRuntimeConfig::fromJson(received));
        QVERIFY(logged(
            QStringLiteral("[RuntimeConfig] unknown \"contact.rednote.type\": phone; keeping fallback")));
        // The email entry also fell back to its default, but blank values do so without a note.
        QVERIFY(!logged(QStringLiteral("contact.email")));
    }

    void captchaProvider_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<CaptchaProvider>("provider");
        QTest::newRow("absent") << QString() << CaptchaProvider::qkSliderCaptcha;
        // Case and surrounding spaces are ignored, while a provider that is not known gives the
        // slider.
        QTest::newRow("turnstile any case") << " TurnStile " << CaptchaProvider::cloudflareTurnstile;
        QTest::newRow("other") << "hcaptcha" << CaptchaProvider::qkSliderCaptcha;
    }

    void captchaProvider()
    {
        QFETCH(QString, value);
        QFETCH(CaptchaProvider, provider);
        OJson object = OJson::object();
        if (!value.isEmpty())
            object["captcha_provider"] = value.toStdString();
        QCOMPARE(AppRuntimeConfig::fromJson(object).effectiveCaptchaProvider(), provider);
    }

    void cacheRoundTripsUnknownMembersAndOverrideLastsUntilTheNextConfig()
    {
        QTemporaryDir dir;
        qk::KeyValueStore store(dir.filePath(QStringLiteral("settings.json")));
        const OJson received = OJson::parse(kReceived);
        const AppRuntimeConfig fresh = AppRuntimeConfig::fromJson(received);
        {
            AppRuntimeConfigService service(&store);
            service.onInit();
            QCOMPARE(service.config(), AppRuntimeConfig());
            QCOMPARE(service.bootstrapTtl(), std::chrono::seconds(86400));
            // The default is the slider, so the toggle gives Turnstile.
            QCOMPARE(service.toggleCaptchaProviderOverride(), CaptchaProvider::cloudflareTurnstile);
            service.applyRemoteConfig(fresh);
            // The received configuration names Turnstile too, so this line alone cannot show that
            // the override ended. The next toggle sets the slider, and applying the configuration
            // again brings Turnstile back, which proves it.
            QCOMPARE(service.captchaProvider(), CaptchaProvider::cloudflareTurnstile);
            QCOMPARE(service.toggleCaptchaProviderOverride(), CaptchaProvider::qkSliderCaptcha);
            service.applyRemoteConfig(fresh);
            QCOMPARE(service.captchaProvider(), CaptchaProvider::cloudflareTurnstile);
        }
        QVERIFY(logged(QStringLiteral("(kept in extras untouched): zeta, beta_flag")));
        // The second store reads the same file, so the first must have written it out by now.
        QVERIFY(store.flush());

        qk::KeyValueStore reopened(dir.filePath(QStringLiteral("settings.json")));
        AppRuntimeConfigService restarted(&reopened);
        restarted.onInit();
        QCOMPARE(restarted.config(), fresh);
        // Comparing the text also covers the order of the members, which the ordered JSON type
        // keeps.
        QCOMPARE(restarted.config().toJson().dump(), fresh.toJson().dump());
        QCOMPARE(restarted.config().extras.begin().key(), std::string("zeta"));
        QCOMPARE(restarted.bootstrapTtl(), std::chrono::seconds(7200));

        // A broken cache entry gives the default configuration and a log line, and does not throw.
        reopened.setString(AppRuntimeConfigService::kCacheKey, QStringLiteral("{not json"));
        QCOMPARE(AppRuntimeConfigService::readCache(&reopened), AppRuntimeConfig());
        QVERIFY(logged(QStringLiteral("Failed to parse cached app runtime config")));
    }
};

QTEST_GUILESS_MAIN(TstAppRuntimeConfigService)
#include "tst_app_runtime_config_service.moc"
