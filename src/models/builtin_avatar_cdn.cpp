// The configured content network for the catalogue's published addresses; apart from the rest of
// the catalogue so the build's image generator needs only the names.
#include "app/config/app_config.h"
#include "models/builtin_avatar.h"
#include "platform/registry.h"

QString BuiltinAvatarItem::cdnUrlForSkin(BuiltinAvatarSkin skin) const
{
    const auto *config = qk::Registry::instance().tryFind<AppConfig>();
    const QString base = config ? config->cdnBaseUrl : AppEnv::selected().cdnBaseUrl();
    return builtinAvatarCdnUrl(base, m_age, m_gender, skin, m_variant);
}
