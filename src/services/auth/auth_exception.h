// The authentication client's error: a message with the service's status and error code when the
// service refused the request.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

class AuthException : public std::exception
{
public:
    explicit AuthException(QString message, std::optional<QString> statusCode = std::nullopt,
                           std::optional<QString> errorCode = std::nullopt)
        : m_message(std::move(message))
        , m_status(std::move(statusCode))
        , m_code(std::move(errorCode))
        , m_what(m_message.toUtf8())
    {}

    // The error raised for every call while the program runs without an authentication service.
    static AuthException notInitialized()
    {
        return AuthException(QStringLiteral("The authentication service is not initialized"));
    }

    const QString &message() const { return m_message; }
    const std::optional<QString> &statusCode() const { return m_status; }
    const std::optional<QString> &errorCode() const { return m_code; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    std::optional<QString> m_status;
    std::optional<QString> m_code;
    QByteArray m_what;
};
