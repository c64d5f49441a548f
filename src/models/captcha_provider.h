// The two captcha providers sign-in can use.
#pragma once

#include <QString>

enum class CaptchaProvider
{
    cloudflareTurnstile,
    qkSliderCaptcha
};

namespace CaptchaProviders {
// Trimmed, lower-cased, "-" read as "_": "turnstile" is Cloudflare Turnstile, anything else the
// slider captcha. Never fails.
CaptchaProvider fromConfigValue(const QString &text);
QString wireValue(CaptchaProvider provider);
} // namespace CaptchaProviders
