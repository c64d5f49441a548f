/*
 * Gathers the version, build number, channel, platform, track and device id that identify this
 * client, and turns them into a header list for requests. init fills two optional members, the
 * package information and the device id; the accessors read them and put a default in place of
 * blank or unusable text. Before init, versionName gives 0.1.0, buildNumber gives 1 and the device
 * id header is left out. The id itself lives in the key-value store, where fallbackDeviceId
 * creates it on first use.
 */
#include "app/config/app_info_service.h"

#include "app/config/app_config.h"
#include "app/config/build_settings.h"
#include "platform/key_value_store.h"

#include <QRandomGenerator>

#ifndef QUOKKA_VERSION_NAME
#define QUOKKA_VERSION_NAME ""
#endif
#ifndef QUOKKA_BUILD_NUMBER
#define QUOKKA_BUILD_NUMBER 0
#endif

// The # operator does not expand its operand, so a second macro is needed to expand
// QUOKKA_BUILD_NUMBER first: a value of 42 gives "42", not the macro's own name.
#define QK_STRINGIFY2(x) #x
#define QK_STRINGIFY(x) QK_STRINGIFY2(x)

PackageInfo PackageInfo::fromBuild()
{
    return {QStringLiteral(QUOKKA_VERSION_NAME), QStringLiteral(QK_STRINGIFY(QUOKKA_BUILD_NUMBER))};
}

AppInfoService &AppInfoService::instance()
{
    static AppInfoService service;
    return service;
}

qk::Future<void> AppInfoService::init(qk::KeyValueStore *store, const std::function<PackageInfo()> &loader)
{
    // Package information from an earlier call is kept, so a different loader has no effect until
    // resetForTests. An empty loader leaves the member unset.
    if (!m_packageInfo && loader)
        m_packageInfo = loader();
    m_deviceId = fallbackDeviceId(store ? store : qk::KeyValueStore::settings());
    return qk::Future<void>::ready();
}

QString AppInfoService::versionName() const
{
    const QString v = m_packageInfo ? m_packageInfo->version.trimmed() : QString();
    return v.isEmpty() ? QStringLiteral("0.1.0") : v;
}

int AppInfoService::buildNumber() const
{
    if (!m_packageInfo)
        return 1;
    bool ok = false;
    // toInt clears ok for empty text, "12a" or an overflow. Zero and negatives are refused too, so
    // the default build number 0 is reported as 1.
    const int n = m_packageInfo->buildNumber.trimmed().toInt(&ok, 10);
    return ok && n > 0 ? n : 1;
}

QString AppInfoService::currentVersionLabel() const
{
    return QStringLiteral("%1 (%2)").arg(versionName()).arg(buildNumber());
}

QString AppInfoService::buildChannel()
{
    return QStringLiteral(QUOKKA_APP_CHANNEL);
}

QString AppInfoService::resolveChannel(const QString &configured)
{
    const QString c = configured.trimmed().toLower();
    return c.isEmpty() ? QStringLiteral("default") : c;
}

QString AppInfoService::platform()
{
    const QString p = QStringLiteral(QUOKKA_APP_PLATFORM).trimmed();
    return p.isEmpty() ? QStringLiteral("windows") : p;
}

QString AppInfoService::track()
{
    const QString t = AppConfig::appTrack().trimmed().toLower();
    return t.isEmpty() ? QStringLiteral("prod") : t;
}

RequestHeaders AppInfoService::buildRequestHeaders(const QString &acceptLanguage) const
{
    RequestHeaders h;
    h.append({QStringLiteral("X-Client-Type"), QStringLiteral("app")});
    h.append({QStringLiteral("X-App-Name"), QStringLiteral("quokka")});
    h.append({QStringLiteral("X-App-Platform"), platform()});
    h.append({QStringLiteral("X-App-Channel"), channel()});
    h.append({QStringLiteral("X-App-Track"), track()});
    h.append({QStringLiteral("X-App-Version"), versionName()});
    h.append({QStringLiteral("X-App-Build"), QString::number(buildNumber())});
    if (m_deviceId)
        h.append({QStringLiteral("X-Device-Id"), *m_deviceId});
    h.append({QStringLiteral("Accept-Language"), acceptLanguage});
    return h;
}

void AppInfoService::resetForTests()
{
    m_packageInfo.reset();
    m_deviceId.reset();
}

QString fallbackDeviceId(qk::KeyValueStore *store)
{
    const QString key = QString::fromLatin1(AppInfoService::kDeviceIdKey);
    if (store) {
        // An empty stored value counts as missing and is replaced by a new id.
        if (const auto stored = store->getString(key); stored && !stored->isEmpty())
            return *stored;
    }
    // QRandomGenerator::system() draws from the operating system's secure source.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString id;
    id.reserve(32);
    // Four words of four bytes at two digits each make 32 digits. Padding keeps that width:
    // 0x0A05FF00 becomes "0a05ff00", highest byte first.
    for (quint32 w : words) {
        for (int shift = 24; shift >= 0; shift -= 8)
            id += QStringLiteral("%1").arg((w >> shift) & 0xFF, 2, 16, QLatin1Char('0'));
    }
    if (store) {
        // The id is the device's identity from its first request on: written through at once, so
        // a program that ends early does not come back as another device.
        store->setString(key, id);
        store->flush();
    }
    return id;
}

qk::Future<QString> resolveDeviceId(qk::KeyValueStore *store)
{
    // A null store is passed on as it is, unlike in init, so each such call gives a new id that is
    // not stored.
    return qk::Future<QString>::ready(fallbackDeviceId(store));
}
