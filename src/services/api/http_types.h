// The values that travel through the HTTP client and its interceptors.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class CancelToken;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method = "GET";
    // Relative to the client's base URL (or absolute), with every segment already percent-encoded.
    QString path;
    // Sent in this order; keys and values are percent-encoded when the address is built.
    QList<QPair<QString, QString>> query;
    HttpHeaders headers;
    QByteArray body;
    // Per-request values for the interceptors; never sent.
    QVariantMap extras;
    // Overrides the client's inactivity limit for this request when positive.
    int transferTimeoutMs = 0;
    // When positive, every status from 200 below this one is a reply, not a failure.
    int acceptStatusBelow = 0;
    // Aborts the exchange when cancelled; the call then fails with Kind::cancelled.
    std::shared_ptr<CancelToken> cancelToken;
    // When set, the body of a successful reply goes here piece by piece as it arrives and is not
    // kept in the response; error replies are still read whole.
    std::function<void(const QByteArray &chunk)> onBodyChunk;
    // When positive, a reply whose declared or received body is larger fails before more is read.
    qint64 maxBodyBytes = 0;
    // Whether a JSON body is decoded into the response; plain-text readers skip the work.
    bool decodeJson = true;
    // Whether that holds for a successful reply too: a caller reading the body's bytes itself
    // leaves the document to the error replies, whose code and message the client reads.
    bool decodeSuccessJson = true;

    // Replaces every header of that name (names compare case-insensitively) and appends the new one.
    void setHeader(const QByteArray &name, const QByteArray &value);
    void removeHeader(const QByteArray &name);
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // Serialises a JSON body with the content type application/json.
    void setJsonBody(const nlohmann::ordered_json &body);
    bool isMultipart() const;
    // True only when the extra holds the boolean true.
    bool extraIsTrue(const QString &key) const;
};

// A header parameter value for inside quotes (a multipart file name): quotes, backslashes and line
// breaks cannot end it early.
QByteArray quotedHeaderParameter(const QString &value);

struct HttpResponse
{
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray body;
    // The decoded body when it is JSON (of any type); null otherwise.
    std::shared_ptr<const nlohmann::json> json;
    HttpRequest request;

    QByteArray header(const QByteArray &name) const;
    bool isJsonObject() const { return json && json->is_object(); }
};

// A failed call of the HTTP client: a reply outside 200-299, a connection failure or a time-out.
class HttpFailure : public std::exception
{
public:
    enum class Kind
    {
        badResponse,
        connectionError,
        timeout,
        cancelled
    };

    HttpFailure(Kind kind, QString message, HttpRequest request, std::optional<HttpResponse> response = {});

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    const HttpRequest &request() const { return m_request; }
    const std::optional<HttpResponse> &response() const { return m_response; }
    std::optional<int> statusCode() const;
    const char *what() const noexcept override { return m_what.constData(); }
    QString toString() const;

private:
    Kind m_kind;
    QString m_message;
    HttpRequest m_request;
    std::optional<HttpResponse> m_response;
    QByteArray m_what;
};
