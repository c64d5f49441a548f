/*
 * Probes for the web engine, gathers the challenge settings and runs the challenge page through
 * the engine. The page leaves its outcome as JSON text in window.__qkResult, holding either a
 * token or an error. A missing engine is logged and becomes an ordinary answer: false from the
 * probe, nullopt from the token request.
 */
#include "services/captcha/turnstile_utils.h"

#include "app/config/sign_in_settings.h"
#include "platform/web_engine/web_engine_basics.h"
#include "services/logger/app_logger.h"

#include <nlohmann/json.hpp>

namespace {
// The installed web engine's version, or empty when the engine or its helper process is missing.
QString webViewVersion()
{
    QString error;
    const WebEngineBasics *engine = webEngineBasics(&error);
    if (!engine) {
        AppLogger::instance().w(error);
        return QString();
    }
    return engine->version();
}
} // namespace

qk::Future<bool> TurnstileUtils::isWebViewRuntimeAvailable()
{
    try {
        const QString version = webViewVersion();
        if (!version.isEmpty())
            return qk::Future<bool>::ready(true);
        AppLogger::instance().w(QStringLiteral("WebView2 runtime not found"));
    } catch (const std::exception &e) {
        // An exception from the probe ends in the same false as a missing engine, so callers have
        // one case to handle.
        AppLogger::instance().w(QStringLiteral("WebView2 runtime probe failed"), e);
    }
    return qk::Future<bool>::ready(false);
}

TurnstileSettings TurnstileUtils::settings()
{
    const SignInSettings s = SignInSettings::resolved();
    // Three values are given, so timeoutMs keeps its default of 10'000.
    return {s.turnstileSiteKey, s.turnstileBaseUrl, s.turnstileScriptUrl};
}

QString TurnstileUtils::pageHtml(const TurnstileSettings &settings)
{
    QUrl script = settings.scriptUrl;
    // Replaces any query the configured address carries. The onload name must stay equal to the
    // function defined in the page below.
    script.setQuery(QStringLiteral("render=explicit&onload=qkTurnstileReady"));
    // Dumping as JSON yields a quoted and escaped string literal, which is why %1 stands without
    // quotes in the script.
    const std::string key = nlohmann::json(settings.siteKey.toStdString()).dump();
    // The inline script comes before the provider's, so qkTurnstileReady exists by the time it is
    // called. Both values go through one arg() call, so a "%2" inside the key is not taken for a
    // placeholder.
    return QStringLiteral(
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><div "
               "id=\"qk-turnstile\"></div>"
               "<script>window.__qkResult=null;"
               "function qkTurnstileReady(){var el=document.getElementById('qk-turnstile');"
               "if(!el||el.childElementCount>0||el.getAttribute('data-rendered')){return;}"
               "turnstile.render(el,{sitekey:%1,action:'sms',cData:'',theme:'auto',size:'normal',language:'"
               "auto',"
               "retry:'auto','retry-interval':8000,'refresh-expired':'auto','refresh-timeout':'auto',"
               "'feedback-enabled':false,"
               "callback:function(t){window.__qkResult=JSON.stringify({token:String(t||'')});},"
               "'error-callback':function(c){window.__qkResult=JSON.stringify({error:String(c)});}});}"
               "</script><script src=\"%2\" async defer></script></body></html>")
        .arg(QString::fromStdString(key), script.toString(QUrl::FullyEncoded).toHtmlEscaped());
}

qk::Future<std::optional<QString>> TurnstileUtils::getCaptchaToken(const TurnstileSettings &settings)
{
    QString error;
    const WebEngineBasics *engine = webEngineBasics(&error);
    if (!engine) {
        AppLogger::instance().e(QStringLiteral("getCaptchaToken error: ") + error);
        return qk::Future<std::optional<QString>>::ready(std::nullopt);
    }
    return engine->turnstileToken(settings.baseUrl, settings.scriptUrl, settings.timeoutMs,
                                  pageHtml(settings));
}
