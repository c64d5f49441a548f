/*
 * Backs the request, response and failure values with header lookup, JSON body building and text
 * forms. Header names match without regard to case, and reads return the first match in stored
 * order. setJsonBody goes through setHeader, which goes through removeHeader, so a request body
 * set that way leaves exactly one Content-Type.
 */
#include "services/api/http_types.h"

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    removeHeader(name);
    headers.append({name, value});
}

void HttpRequest::removeHeader(const QByteArray &name)
{
    headers.removeIf([&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

bool HttpRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void HttpRequest::setJsonBody(const nlohmann::ordered_json &json)
{
    // Serialising comes first: dump throws on text that is not valid UTF-8, and the request is
    // then still unchanged.
    const std::string text = json.dump();
    body = QByteArray(text.data(), qsizetype(text.size()));
    setHeader("Content-Type", "application/json");
}

QByteArray quotedHeaderParameter(const QString &value)
{
    QByteArray out;
    // Works on UTF-8 bytes; those of non-ASCII characters are all above 0x7F and pass through
    // untouched. For example, a"b becomes a%22b, and a CR LF pair becomes two spaces.
    for (const char c : value.toUtf8()) {
        if (c == '"')
            out += "%22";
        else if (c == '\r' || c == '\n')
            out += ' ';
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

bool HttpRequest::isMultipart() const
{
    return header("Content-Type").trimmed().toLower().startsWith("multipart/form-data");
}

bool HttpRequest::extraIsTrue(const QString &key) const
{
    const auto it = extras.constFind(key);
    // The type check comes before toBool because QVariant would also convert a number or string,
    // such as 1 or "true".
    return it != extras.cend() && it->typeId() == QMetaType::Bool && it->toBool();
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

// m_what is built from the member m_message, since the parameter has been moved from by then; this
// relies on m_message being declared before m_what.
HttpFailure::HttpFailure(Kind kind, QString message, HttpRequest request,
                         std::optional<HttpResponse> response)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_request(std::move(request))
    , m_response(std::move(response))
    , m_what(m_message.toUtf8())
{}

std::optional<int> HttpFailure::statusCode() const
{
    if (m_response)
        return m_response->statusCode;
    return std::nullopt;
}

QString HttpFailure::toString() const
{
    return QStringLiteral("HttpFailure(") +
           (m_response ? QString::number(m_response->statusCode) : QStringLiteral("null")) +
           QStringLiteral(", ") + m_message + u')';
}
