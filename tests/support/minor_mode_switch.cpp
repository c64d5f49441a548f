/*
 * Registers a minor mode service when none exists and switches it with one fixed PIN, so that what
 * one call enables a later call can disable.
 */
#include "support/minor_mode_switch.h"

#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/minor_mode/minor_mode_service.h"

#include <QTemporaryDir>

namespace {
const QString kPin = QStringLiteral("2580");
}

MinorModeService *ensureMinorModeService(qk::KeyValueStore *store)
{
    // The PIN is checked against its stored hash, so the service always has a store.
    if (!store) {
        // Both live until the process ends, and the folder, created first, is removed after the
        // store in it is gone.
        static QTemporaryDir folder;
        static qk::KeyValueStore own(folder.filePath(QStringLiteral("minor_mode.json")));
        store = &own;
    }
    // With a service already registered, store is ignored.
    return qk::Registry::instance().putIfAbsent<MinorModeService>(
        [store] { return std::make_unique<MinorModeService>(store); });
}

bool switchMinorMode(bool on)
{
    auto *minor = MinorModeService::to();
    if (!minor)
        return false;
    if (minor->isEnabled.value() == on)
        return true;
    if (on) {
        const auto enabled = minor->enableWithPin(kPin);
        // Does not wait: a future that is still pending counts as refused.
        return enabled.isReady() && !enabled.hasError() && enabled.result();
    }
    const auto disabled = minor->disableWithPin(kPin);
    return disabled.isReady() && !disabled.hasError() &&
           disabled.result().status == MinorModeDisableAttemptStatus::success;
}
