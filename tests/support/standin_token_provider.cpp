/*
 * Keeps one session in memory and renews its access token over HTTP. accessToken() answers at once
 * while the token is fresh enough and otherwise goes through refresh(), which
 * refreshedAccessToken() uses whatever the token's age. Callers that come while a request is under
 * way share its future through m_running. Answers to a renewal come from the reply's finished
 * signal, so an event loop must run.
 */
#include "support/standin_token_provider.h"

#include "platform/clock.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <nlohmann/json.hpp>

void StandinTokenProvider::signIn(QString accessToken, QString refreshToken, qint64 expiresAtMs)
{
    m_access = std::move(accessToken);
    m_refresh = std::move(refreshToken);
    m_expiresAtMs = expiresAtMs;
}

qk::Future<std::optional<QString>> StandinTokenProvider::accessToken()
{
    if (!m_access)
        return qk::Future<std::optional<QString>>::ready(std::nullopt);
    // A token counts as fresh until 60 seconds before its end: with an expiry of 1'000'000 ms it
    // is handed out up to 940'000 and renewed from 940'001.
    if (qk::Clock::instance().nowMs() <= m_expiresAtMs - 60'000)
        return qk::Future<std::optional<QString>>::ready(m_access);
    // About to expire: renew first, keeping the old token when the refresh gives none.
    qk::Promise<std::optional<QString>> answer;
    // Copied now because m_access may be replaced or cleared by the time the callback runs.
    const auto old = m_access;
    const auto renewed = refresh();
    renewed.onFinished([renewed, answer, old] {
        const auto token = renewed.result();
        answer.setValue(token ? token : old);
    });
    return answer.future();
}

// Unlike accessToken(), a failed renewal comes back as no token instead of the old one.
qk::Future<std::optional<QString>> StandinTokenProvider::refreshedAccessToken()
{
    if (!m_access)
        return qk::Future<std::optional<QString>>::ready(std::nullopt);
    return refresh();
}

qk::Future<std::optional<QString>> StandinTokenProvider::refresh()
{
    if (m_running)
        return *m_running;
    qk::Promise<std::optional<QString>> answer;
    // Returns before m_running is set and the refresh is counted, so once the switch is off the
    // next call sends a real request.
    if (m_refreshHangs)
        return answer.future();
    ++m_refreshes;
    QNetworkRequest request(QUrl(m_baseUrl + QStringLiteral("/auth/v1/token?grant_type=refresh_token")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const nlohmann::json body{{"refresh_token", m_refresh.toStdString()}};
    QNetworkReply *reply = m_nam.post(request, QByteArray::fromStdString(body.dump()));
    m_running = answer.future();
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, answer] {
        reply->deleteLater();
        // Cleared before the answer is set, so a callback that asks again starts a new request
        // instead of getting this finished one.
        m_running.reset();
        const QByteArray bytes = reply->readAll();
        const auto json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        // A failed renewal leaves the stored session as it was.
        if (reply->error() != QNetworkReply::NoError || !json.is_object() || !json.contains("access_token")) {
            answer.setValue(std::nullopt);
            return;
        }
        m_access = QString::fromStdString(json["access_token"].get<std::string>());
        m_refresh = QString::fromStdString(json.value("refresh_token", std::string()));
        // expires_in is in seconds: 3600, also the default, puts the expiry 3'600'000 ms from now.
        m_expiresAtMs = qk::Clock::instance().nowMs() + json.value("expires_in", 3600) * 1000LL;
        answer.setValue(m_access);
    });
    return answer.future();
}
