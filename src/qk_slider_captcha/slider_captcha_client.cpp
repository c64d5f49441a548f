/*
 * Sends the two captcha calls as JSON POSTs and turns the replies into records. Both calls build a
 * request, hand it to a coroutine that awaits the HTTP client, and pass the body through unwrap()
 * before fromJson(). An unreadable body throws inside the coroutine, after the method has returned
 * its future.
 */
#include "qk_slider_captcha/slider_captcha_client.h"

#include "services/api/http_client.h"

namespace {
using json = nlohmann::json;
}

json HttpSliderCaptchaClient::unwrap(const QByteArray &body)
{
    if (body.trimmed().isEmpty())
        return json::object();
    // The last argument turns parse exceptions off; a bad body comes back as a discarded value and
    // gets one uniform error below.
    json parsed = json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (parsed.is_discarded())
        throw std::invalid_argument("unreadable captcha reply");
    // If "data" is absent, null or not an object, the whole body is returned, so replies without
    // an envelope work too.
    if (parsed.is_object() && parsed.contains("data") && parsed["data"].is_object())
        return parsed["data"];
    return parsed;
}

qk::Future<SliderChallenge> HttpSliderCaptchaClient::generate(const QString &scene)
{
    HttpRequest request;
    request.method = "POST";
    request.path = m_basePath + QStringLiteral("/slider/generate");
    request.setJsonBody({{"scene", scene.toStdString()}});
    request.setHeader("Accept", "application/json");
    // Client and request are coroutine parameters, not captures: captures would die with the
    // temporary lambda while the call is suspended.
    return qk::toFuture(
        [](std::shared_ptr<HttpClient> http, HttpRequest request) -> QCoro::Task<SliderChallenge> {
            const HttpResponse response = co_await http->send(std::move(request));
            co_return SliderChallenge::fromJson(unwrap(response.body));
        }(m_http, std::move(request)));
}

qk::Future<SliderVerifyResult> HttpSliderCaptchaClient::verify(const QString &token, int x, int y,
                                                               const QList<SliderTrailPoint> &trail)
{
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
    for (const SliderTrailPoint &p : trail)
        points.push_back({{"t", p.t}, {"x", p.x}, {"y", p.y}});
    HttpRequest request;
    request.method = "POST";
    request.path = m_basePath + QStringLiteral("/slider/verify");
    request.setJsonBody({{"token", token.toStdString()}, {"x", x}, {"y", y}, {"trail", points}});
    // A 4xx body thus reaches fromJson(), which reads it as not passed unless it says otherwise.
    request.acceptStatusBelow = 500;
    return qk::toFuture(
        [](std::shared_ptr<HttpClient> http, HttpRequest request) -> QCoro::Task<SliderVerifyResult> {
            const HttpResponse response = co_await http->send(std::move(request));
            co_return SliderVerifyResult::fromJson(unwrap(response.body));
        }(m_http, std::move(request)));
}
