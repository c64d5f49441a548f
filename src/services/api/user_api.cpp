/*
 * Sends account requests through the shared client and turns the JSON envelopes of the replies
 * into records. Each public request method builds what it needs, starts one of the coroutines
 * above it and wraps that in a future. The coroutines wait for the reply, check its envelope and
 * only then read its data. Where no data object is found, the status and deletion calls fall back
 * to defaults, while the upload is stricter.
 */
#include "services/api/user_api.h"

#include "models/json_read.h"
#include "services/api/api_client.h"
#include "services/api/http_types.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

using wire::Json;

namespace {

// The envelope's code still counts here: a refused reply is no success, nor is one that is no
// envelope at all (a portal's page in the server's place).
const Json *checkedData(const HttpResponse &reply)
{
    requireEnvelope(reply);
    if (!reply.isJsonObject())
        return nullptr;
    (void)unwrapData(reply);
    const Json *data = wire::member(*reply.json, "data");
    // The pointer reaches into reply.json, so a caller has to keep the reply alive while it reads
    // the data. Null stands for data that is absent as well as for data of another type.
    return data && data->is_object() ? data : nullptr;
}

// The client is taken by value so that the coroutine's frame holds a share of it across the wait,
// even if the UserApi that started it is gone.
QCoro::Task<AccountStatus> fetchStatus(std::shared_ptr<ApiClient> client)
{
    const HttpResponse reply = co_await client->http->get(QString::fromLatin1("/api/v1/user/status"));
    const Json *data = checkedData(reply);
    co_return data ? AccountStatus::fromJson(*data) : AccountStatus();
}

QCoro::Task<void> reactivate(std::shared_ptr<ApiClient> client)
{
    HttpRequest r;
    r.method = "POST";
    r.path = QString::fromLatin1("/api/v1/user/reactivate");
    const HttpResponse reply = co_await client->http->send(std::move(r));
    (void)checkedData(reply);
}

// Data that is absent or null yields an empty string, but a body that is not an object, or data of
// another type, throws with the reply's status.
QCoro::Task<QString> upload(std::shared_ptr<ApiClient> client, HttpRequest request)
{
    const HttpResponse reply = co_await client->http->send(std::move(request));
    requireEnvelope(reply);
    if (!reply.isJsonObject())
        throw ApiException(QString::fromLatin1("The avatar reply is not a JSON object"), reply.statusCode);
    (void)unwrapData(reply);
    const Json *data = wire::member(*reply.json, "data");
    if (!data || data->is_null())
        co_return QString();
    if (!data->is_object())
        throw ApiException(QString::fromLatin1("The avatar reply's data is not an object"), reply.statusCode);
    co_return wire::textOf(*data, "avatar_url");
}

QCoro::Task<ProviderRevocationResult> softDelete(std::shared_ptr<ApiClient> client, HttpRequest request)
{
    const HttpResponse reply = co_await client->http->send(std::move(request));
    const Json *data = checkedData(reply);
    co_return ProviderRevocationResult::fromJson(data ? *data : Json::object());
}

} // namespace

UserApi::UserApi(std::shared_ptr<ApiClient> client)
    : m_client(std::move(client))
{}

qk::Future<AccountStatus> UserApi::fetchAccountStatus()
{
    return qk::toFuture(fetchStatus(m_client));
}

qk::Future<void> UserApi::reactivateAccount()
{
    return qk::toFuture(reactivate(m_client));
}

bool UserApi::isMediaType(const QString &contentType)
{
    // Accepts "image/png" and "image/png; a=b", also with a quoted parameter value, but not
    // "image" alone or an empty string. The pattern is built once, on first use.
    static const QRegularExpression kMediaType(
        QStringLiteral("^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+"
                       "(\\s*;\\s*[A-Za-z0-9!#$&^_.+-]+=([A-Za-z0-9!#$&^_.+-]+|\"[^\"\\r\\n]*\"))*\\s*$"));
    return kMediaType.match(contentType).hasMatch();
}

qk::Future<QString> UserApi::uploadAvatar(const QByteArray &bytes, const QString &contentType,
                                          const QString &fileName)
{
    // The error travels in the future, so callers handle it where they handle a failed upload.
    if (!isMediaType(contentType))
        return qk::Future<QString>::failed(
            std::make_exception_ptr(ApiException(QStringLiteral("Not a media type: ") + contentType)));
    // Two random 64-bit numbers in hex, up to 32 digits. The picture's bytes are not searched for
    // the boundary, so its length is what makes a clash improbable.
    const QByteArray boundary = "quokka-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
                                QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    HttpRequest r;
    r.method = "POST";
    r.path = QStringLiteral("/api/v1/user/avatar");
    // In the body the boundary has two dashes before it, and two more after it at the end; the
    // Content-Type header must name the same boundary without them.
    r.body = "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"avatar\"; filename=\"" +
             quotedHeaderParameter(fileName) + "\"\r\n" + "Content-Type: " + contentType.toUtf8() +
             "\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
    r.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    return qk::toFuture(upload(m_client, std::move(r)));
}

qk::Future<ProviderRevocationResult> UserApi::softDeleteAccount(const std::optional<QString> &accessToken,
                                                                const QString &deletionToken)
{
    HttpRequest r;
    r.method = "DELETE";
    r.path = QStringLiteral("/api/v1/user/account");
    r.setHeader("X-Account-Deletion-Token", deletionToken.toUtf8());
    // Without a token the header is left out altogether, not sent empty.
    if (accessToken)
        r.setHeader("Authorization", "Bearer " + accessToken->toUtf8());
    r.extras.insert(ApiClient::kAccountDeletionRequest, true);
    return qk::toFuture(softDelete(m_client, std::move(r)));
}

QString UserApi::deletionStorageKey() const
{
    // A client without a base URL gets the bare prefix as its key. In a base URL ":" becomes "%3A"
    // and "/" becomes "%2F".
    const QString base = m_client->http->baseUrl().value_or(QString());
    // As encodeURIComponent: everything but letters, digits and -_.!~*'() is escaped.
    return QStringLiteral("accountDeletion.pending.v1.") +
           QString::fromLatin1(QUrl::toPercentEncoding(base, "!*'()"));
}
