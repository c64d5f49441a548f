/*
 * Builds the slider client on the registered ApiClient's http; a client already set is kept, and
 * without an ApiClient it stays null.
 */
#include "services/captcha/captcha_service.h"

#include "platform/registry.h"
#include "services/api/api_client.h"

void CaptchaService::onInit()
{
    if (m_client)
        return;
    if (auto *api = qk::Registry::instance().tryFind<ApiClient>())
        m_client = std::make_shared<HttpSliderCaptchaClient>(api->http, kBasePath);
}

CaptchaService *CaptchaService::to()
{
    return qk::Registry::instance().tryFind<CaptchaService>();
}
