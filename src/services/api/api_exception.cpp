/*
 * Renders the failure's text once, at construction, so what() can hand out bytes the exception
 * owns; changing a public field later alters toString() but not what().
 */
#include "services/api/api_exception.h"

ApiException::ApiException(QString message_, std::optional<int> statusCode_, std::optional<qint64> code_)
    : message(std::move(message_))
    , statusCode(statusCode_)
    , code(code_)
{
    m_what = toString().toUtf8();
}

QString ApiException::toString() const
{
    const QString status = statusCode ? QString::number(*statusCode) : QStringLiteral("null");
    const QString c = code ? QString::number(*code) : QStringLiteral("null");
    return QStringLiteral("ApiException(") + status + QStringLiteral(", ") + c + QStringLiteral(", ") +
           message + u')';
}
