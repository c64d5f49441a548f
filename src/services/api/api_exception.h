// The one failure type of the server's endpoint operations.
#pragma once

#include <QString>

#include <exception>
#include <optional>

class ApiException : public std::exception
{
public:
    explicit ApiException(QString message, std::optional<int> statusCode = std::nullopt,
                          std::optional<qint64> code = std::nullopt);

    QString message;
    std::optional<int> statusCode;
    std::optional<qint64> code;

    // ApiException(<status>, <code>, <message>), a missing status or code written as null.
    QString toString() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};
