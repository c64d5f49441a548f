// The slider captcha's server calls. The package knows only the HTTP client it is given.
#pragma once

#include "platform/future.h"
#include "qk_slider_captcha/slider_captcha_records.h"

#include <QList>

#include <memory>

class HttpClient;

class SliderCaptchaClient
{
public:
    virtual ~SliderCaptchaClient() = default;
    virtual qk::Future<SliderChallenge> generate(const QString &scene) = 0;
    virtual qk::Future<SliderVerifyResult> verify(const QString &token, int x, int y,
                                                  const QList<SliderTrailPoint> &trail) = 0;
};

class HttpSliderCaptchaClient final : public SliderCaptchaClient
{
public:
    HttpSliderCaptchaClient(std::shared_ptr<HttpClient> http, QString basePath)
        : m_http(std::move(http))
        , m_basePath(std::move(basePath))
    {}

    qk::Future<SliderChallenge> generate(const QString &scene) override;
    // Every status below 500 is read as an answer.
    qk::Future<SliderVerifyResult> verify(const QString &token, int x, int y,
                                          const QList<SliderTrailPoint> &trail) override;

    // The envelope's "data" object, the body itself otherwise, an empty object for no body.
    static nlohmann::json unwrap(const QByteArray &body);

private:
    std::shared_ptr<HttpClient> m_http;
    QString m_basePath;
};
