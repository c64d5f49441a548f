// Whether the running build may still be used: the start-up, resume and manual checks of the server's
// update policy, the cached policy that keeps a forced update in force offline, the optional prompt,
// the forced-update page and opening the download page.
#pragma once

#include "models/update_policy.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class AndroidApkUpdateService;
class AppVersionApi;

namespace qk {
class KeyValueStore;
}

class AppVersionController : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kCachedPolicyKey = "app_version.cached_policy";
    static constexpr const char *kLastCheckedKey = "app_version.last_checked_at";
    static constexpr const char *kDismissedBuildKey = "app_version.dismissed_optional_build";
    static constexpr const char *kForceUpgradeRoute = "/force-upgrade";
    static constexpr int64_t kDefaultFreshnessSeconds = 86400;
    static constexpr int64_t kFutureSkewToleranceMs = 300'000;

    struct Deps
    {
        // The bootstrap endpoint.
        std::function<qk::Future<AppBootstrapPayload>()> bootstrap;
        std::function<qint64()> currentBuild;
        std::function<QString()> channel;
        qk::KeyValueStore *store = nullptr;
        // The product's download page (https only; anything else leaves no target).
        QString updatePageUrl;
    };

    AppVersionController(AndroidApkUpdateService *apk, Deps deps, QObject *parent = nullptr);
    ~AppVersionController() override;

    // The registered controller, or null.
    static AppVersionController *to();

    // Registration hooks: the server client's 426 hook is ours while we live.
    void onInit();
    void onClose();

    // The effective policy; none at start.
    qk::Rx<std::optional<AppVersionPolicy>> policy;
    qk::Rx<bool> isChecking{false};
    qk::Rx<bool> isManualChecking{false};
    qk::Rx<bool> isOpeningUpdate{false};

    // The start-up check; runs once per process, later calls repeat its navigation.
    qk::Future<void> bootstrap();
    qk::Future<void> handleAppResumed();
    qk::Future<void> checkUpdateManually();
    void handleUpgradePayload(const nlohmann::json &data);
    qk::Future<void> openUpdate();
    qk::Future<void> dismissOptionalUpdate();

    double androidApkDownloadProgress() const;
    QString androidApkProgressLabel() const;

    // None for none; a policy that neither forces nor offers is returned as it is; an optional or
    // force policy only when the running build must update.
    std::optional<AppVersionPolicy>
    effectivePolicyForCurrentBuild(const std::optional<AppVersionPolicy> &policy) const;
    bool shouldCheckVersionOnOpen() const;
    QList<QUrl> updateUrlCandidates() const;

    bool optionalDialogShowing() const { return m_dialogShowing; }

private:
    struct CheckResult
    {
        std::optional<AppVersionPolicy> policy;
        // The server answered (a fallback to the cache after a failure does not count).
        bool answered = false;
    };
    QCoro::Task<CheckResult> bootstrapBackend(QString source, bool useCacheOnFailure);
    QCoro::Task<CheckResult> resolvePolicyForOpen(QString source);
    QCoro::Task<void> runStartup();
    void navigateFor(const std::optional<AppVersionPolicy> &policy);
    void goToForceUpgrade();
    qk::Future<void> showOptionalPrompt(bool ignoreDismissed = false);
    void closeOptionalDialog();
    std::optional<AppVersionPolicy> readCachedPolicy() const;
    void writeCachedPolicy(const std::optional<AppVersionPolicy> &policy);
    void toast(const QString &key);

    AndroidApkUpdateService *m_apk;
    Deps m_deps;
    std::optional<qk::Future<void>> m_startup;
    std::optional<qk::Future<void>> m_manual;
    std::optional<qk::Future<void>> m_opening;
    bool m_dialogShowing = false;
    QPointer<QWidget> m_dialogContent;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
