/*
 * Plugs account and minor-mode answers into the settings hooks for whichever services exist, then
 * signals a change so that pages already open pick them up.
 */
#include "features/account/account_settings_hooks.h"

#include "features/auth/account_links_section.h"
#include "features/settings/settings_hooks.h"
#include "services/auth/social_auth_service.h"
#include "services/minor_mode/minor_mode_service.h"

void installAccountSettingsHooks()
{
    SettingsHooks &hooks = SettingsHooks::instance();
    if (auto *minor = MinorModeService::to()) {
        hooks.minorModeEnabled = [] {
            // Looks the service up again at each call, so a service removed since installation
            // reads as minor mode off.
            auto *service = MinorModeService::to();
            return service && service->isEnabled.value();
        };
        qk::ever(minor->isEnabled, minor, [] { SettingsHooks::instance().changed(); });
    }
    if (SocialAuthService::to())
        hooks.accountLinksSection = [](const QString &) -> QWidget * {
            // The tab rebuilds on every session change, so a new user gets a new section.
            return SocialAuthService::to() ? new AccountLinksSection : nullptr;
        };
    hooks.changed();
}
