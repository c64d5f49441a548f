// Holds the slider captcha's client over the application server's main HTTP client.
#pragma once

#include "qk_slider_captcha/slider_captcha_client.h"

#include <memory>

class ApiClient;

class CaptchaService
{
public:
    static inline const QString kBasePath = QStringLiteral("/api/v1/captcha");

    // The client is built once, at registration, over the registered server client.
    void onInit();
    static CaptchaService *to();

    std::shared_ptr<SliderCaptchaClient> client() const { return m_client; }
    // Tests give their own client.
    void setClient(std::shared_ptr<SliderCaptchaClient> client) { m_client = std::move(client); }

private:
    std::shared_ptr<SliderCaptchaClient> m_client;
};
