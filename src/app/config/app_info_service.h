// Version, build, distribution channel, device id and the identity headers of every request to the
// application server.
#pragma once

#include "platform/future.h"

#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

namespace qk {
class KeyValueStore;
}

struct PackageInfo
{
    QString version;
    QString buildNumber;

    // What this build was compiled as (QUOKKA_VERSION_NAME, QUOKKA_BUILD_NUMBER).
    static PackageInfo fromBuild();
};

using RequestHeaders = QList<QPair<QString, QString>>;

class AppInfoService
{
public:
    static constexpr const char *kDeviceIdKey = "stat_device_id";

    AppInfoService() = default;
    static AppInfoService &instance();

    // Loads the package information once (from loader, by default the build's own) and resolves
    // the device id on the store again on every call.
    qk::Future<void> init(qk::KeyValueStore *store = nullptr,
                          const std::function<PackageInfo()> &loader = PackageInfo::fromBuild);

    const std::optional<PackageInfo> &packageInfo() const { return m_packageInfo; }
    const std::optional<QString> &deviceId() const { return m_deviceId; }

    QString versionName() const;
    int buildNumber() const;
    QString currentVersionLabel() const;
    QString channel() const { return resolveChannel(); }
    static QString resolveChannel(const QString &configured = buildChannel());
    static QString buildChannel();
    static QString platform();
    static QString track();

    // The identity headers in the order the server expects them.
    RequestHeaders buildRequestHeaders(const QString &acceptLanguage) const;

    // Forgets everything loaded (tests only).
    void resetForTests();

private:
    std::optional<PackageInfo> m_packageInfo;
    std::optional<QString> m_deviceId;
};

// The stored device id, or a new random 32-digit lower-case hex id that is stored.
qk::Future<QString> resolveDeviceId(qk::KeyValueStore *store);
QString fallbackDeviceId(qk::KeyValueStore *store);
