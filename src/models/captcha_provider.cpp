/*
 * Translates between the captcha provider and its text form.
 */
#include "models/captcha_provider.h"

CaptchaProvider CaptchaProviders::fromConfigValue(const QString &text)
{
    QString normal = text.trimmed().toLower();
    normal.replace(u'-', u'_');
    // The comparison needs the cleaned text: " Turnstile " matches here, while an empty text
    // selects the slider captcha.
    return normal == u"turnstile" ? CaptchaProvider::cloudflareTurnstile : CaptchaProvider::qkSliderCaptcha;
}

QString CaptchaProviders::wireValue(CaptchaProvider provider)
{
    return provider == CaptchaProvider::cloudflareTurnstile ? QStringLiteral("turnstile")
                                                            : QStringLiteral("qk_slider_captcha");
}
