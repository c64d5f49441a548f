// The one failure type of the server's endpoint operations.
#pragma once

#include <QString>

#include <exception>
#include <optional>

class ApiException : public std::exception
{
public:
    // The code of a 2xx reply that is not the server's envelope (a captive portal's page, a proxy's
    // empty answer): nothing the server said, so nothing the call may count as done.
    static constexpr qint64 kNotEnvelope = -2101;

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
