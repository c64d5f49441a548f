/*
 * Turns the chosen server environment into a set of addresses and checks that they may be used.
 * The choice is read from the key-value store once and cached for the process; `resolved()` and
 * `appTrack()` both go through that cache, so they agree on the environment. `forEnv()` collects
 * the addresses, and the test1 ones pass through `testEnvAddress()`, which can move their port.
 * `validate()` then applies one URL rule to each address and reports the first failure as text.
 */
#include "app/config/app_config.h"

#include "app/config/build_settings.h"
#include "platform/key_value_store.h"

#include <QHostAddress>
#include <QUrl>

namespace {

// Empty until the first `selected()`. `save()` leaves it alone, so a newly saved choice takes
// effect in the next process, not in the running one.
std::optional<AppEnv> g_selected;

qk::KeyValueStore *storeOr(qk::KeyValueStore *store)
{
    return store ? store : qk::KeyValueStore::settings();
}

} // namespace

QString AppEnv::name() const
{
    switch (m_member) {
    case prod:
        return QStringLiteral("prod");
    case test1:
        return QStringLiteral("test1");
    case test2:
        return QStringLiteral("test2");
    }
    return QStringLiteral("prod");
}

QString AppEnv::toString() const
{
    return QStringLiteral("AppEnv.") + name();
}

QString AppEnv::apiBaseUrl() const
{
    // QStringLiteral needs each macro to expand to a string literal, so an undefined one stops the
    // build. A value outside the enum falls through to an empty address, which `validate()`
    // rejects for the API.
    switch (m_member) {
    case prod:
        return QStringLiteral(QUOKKA_PROD_API_BASE_URL);
    case test1:
        return testEnvAddress(QStringLiteral(QUOKKA_TEST1_API_BASE_URL), TestEnvPort::api);
    case test2:
        return QStringLiteral(QUOKKA_TEST2_API_BASE_URL);
    }
    return {};
}

QString AppEnv::cdnBaseUrl() const
{
    switch (m_member) {
    case prod:
        return QStringLiteral(QUOKKA_PROD_CDN_BASE_URL);
    case test1:
        return testEnvAddress(QStringLiteral(QUOKKA_TEST1_CDN_BASE_URL), TestEnvPort::api);
    case test2:
        return QStringLiteral(QUOKKA_TEST2_CDN_BASE_URL);
    }
    return {};
}

QString AppEnv::catalogBaseUrl() const
{
    switch (m_member) {
    case prod:
        return QStringLiteral(QUOKKA_PROD_CATALOG_BASE_URL);
    case test1:
        return testEnvAddress(QStringLiteral(QUOKKA_TEST1_CATALOG_BASE_URL), TestEnvPort::api);
    case test2:
        return QStringLiteral(QUOKKA_TEST2_CATALOG_BASE_URL);
    }
    return {};
}

QString AppEnv::authBaseUrl() const
{
    switch (m_member) {
    case prod:
        return QStringLiteral(QUOKKA_PROD_AUTH_BASE_URL);
    case test1:
        return testEnvAddress(QStringLiteral(QUOKKA_TEST1_AUTH_BASE_URL), TestEnvPort::auth);
    case test2:
        return QStringLiteral(QUOKKA_TEST2_AUTH_BASE_URL);
    }
    return {};
}

QString AppEnv::track() const
{
    return m_member == prod ? QStringLiteral("prod") : QStringLiteral("test");
}

AppEnv AppEnv::readStored(const qk::KeyValueStore *store)
{
    // Repeats the fallback of `storeOr()`, which takes a non-const pointer and so can't accept
    // this one.
    const qk::KeyValueStore *s = store ? store : qk::KeyValueStore::settings();
    if (!s)
        return AppEnv(prod);
    try {
        const std::optional<QString> stored = s->getString(QString::fromLatin1(kStoreKey));
        if (!stored)
            return AppEnv(prod);
        for (const AppEnv env : values()) {
            if (env.name() == *stored)
                return env;
        }
    } catch (...) {
    }
    // Reached when no name matched or the store threw: a bad setting must not keep the program
    // from starting.
    return AppEnv(prod);
}

qk::Future<void> AppEnv::save(AppEnv env, qk::KeyValueStore *store)
{
    if (qk::KeyValueStore *s = storeOr(store)) {
        // Stores the name, not the enum number, so reordering the members keeps saved choices
        // valid; renaming one makes `readStored()` fall back to prod.
        s->setString(QString::fromLatin1(kStoreKey), env.name());
        s->flush();
    }
    return qk::Future<void>::ready();
}

AppEnv AppEnv::selected()
{
    if (!g_selected)
        g_selected = readStored();
    return *g_selected;
}

void AppEnv::resetSelectedForTests()
{
    g_selected.reset();
}

AppConfig AppConfig::forEnv(AppEnv env)
{
    AppConfig c;
    c.apiBaseUrl = env.apiBaseUrl();
    c.authBaseUrl = env.authBaseUrl();
    c.cdnBaseUrl = env.cdnBaseUrl();
    c.catalogBaseUrl = env.catalogBaseUrl();
    // The key and the privacy-policy address are the same in every environment.
    c.authAnonKey = QStringLiteral(QUOKKA_AUTH_ANON_KEY);
    c.privacyPolicyUrl = QStringLiteral(QUOKKA_PRIVACY_POLICY_URL);
    return c;
}

AppConfig AppConfig::resolved()
{
    return forEnv(AppEnv::selected());
}

QString AppConfig::appTrack()
{
    return AppEnv::selected().track();
}

bool isAllowedServerUrl(const QString &url, QString *reason)
{
    const QUrl u(url, QUrl::StrictMode);
    // Writes the reason on failure only; after a success the caller's string keeps its earlier
    // content.
    auto fail = [&](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!u.isValid() || u.host().isEmpty())
        return fail(QStringLiteral("not a valid address"));
    const QString scheme = u.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return fail(QStringLiteral("scheme must be https"));
    const QString host = u.host().toLower();
    // Must be compared by name, because QHostAddress parses numeric addresses and doesn't resolve
    // host names.
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    if (!address.isNull() && address.isLoopback())
        return true;
    return fail(QStringLiteral("plain http is allowed only for loopback addresses"));
}

QString testEnvAddress(const QString &builtIn, TestEnvPort which)
{
    const char *variable = which == TestEnvPort::api ? kTestEnvApiPortVariable : kTestEnvAuthPortVariable;
    const QByteArray value = qgetenv(variable);
    if (value.isEmpty())
        return builtIn;
    bool ok = false;
    const uint port = value.toUInt(&ok);
    // With "8123" the port is 8123; "0", "70000" and "81x" are refused with a warning.
    if (!ok || port == 0 || port > 65535) {
        qWarning("%s=\"%s\" is not a port (1-65535); the built-in address is used", variable,
                 value.constData());
        return builtIn;
    }
    QUrl url(builtIn);
    const QHostAddress host(url.host());
    // A built-in address that spells its host as localhost gives a null QHostAddress here and so
    // keeps its port.
    if (url.scheme() != QLatin1String("http") || host.isNull() || !host.isLoopback())
        return builtIn;
    url.setPort(int(port));
    return url.toString();
}

std::optional<QString> AppConfig::validate() const
{
    QString why;
    if (!isAllowedServerUrl(apiBaseUrl, &why))
        return QStringLiteral("Configuration error: API address \"%1\": %2").arg(apiBaseUrl, why);
    // Unlike the API address, this and the following ones are optional: empty skips the check.
    if (!authBaseUrl.isEmpty() && !isAllowedServerUrl(authBaseUrl, &why))
        return QStringLiteral("Configuration error: authentication address \"%1\": %2").arg(authBaseUrl, why);
    if (!cdnBaseUrl.isEmpty() && !isAllowedServerUrl(cdnBaseUrl, &why))
        return QStringLiteral("Configuration error: content network address \"%1\": %2").arg(cdnBaseUrl, why);
    if (!catalogBaseUrl.isEmpty() && !isAllowedServerUrl(catalogBaseUrl, &why))
        return QStringLiteral("Configuration error: catalogue address \"%1\": %2").arg(catalogBaseUrl, why);
    if (!privacyPolicyUrl.isEmpty() && !isAllowedServerUrl(privacyPolicyUrl, &why))
        return QStringLiteral("Configuration error: privacy-policy address \"%1\": %2")
            .arg(privacyPolicyUrl, why);
    return std::nullopt;
}

std::optional<QString> AppConfig::validateAllEnvironments()
{
    for (const AppEnv env : AppEnv::values()) {
        // The two-argument `arg()` substitutes in one pass, so a percent sequence inside the error
        // text is left as it is. A failure reads like "test1: Configuration error: ...".
        if (auto error = forEnv(env).validate())
            return QStringLiteral("%1: %2").arg(env.name(), *error);
    }
    return std::nullopt;
}
