// Why a lookup failed, in the form the dictionary card explains to the user.
#pragma once

#include <QString>

#include <exception>
#include <optional>

enum class DictErrorKind
{
    rateLimited,        // server code 9041 or HTTP 429
    unavailable,        // server code 9042 or HTTP 503
    generic,            // any other failure
    localNotDownloaded, // the offline source was asked before its database is ready
    localMiss           // the source has no such word (offline, MDict, or server code 9043)
};

QString dictErrorKindName(DictErrorKind kind);

class DictLookupException : public std::exception
{
public:
    explicit DictLookupException(DictErrorKind kind);
    DictErrorKind kind;
    // "DictLookupException(DictErrorKind.<name>)"
    QString toString() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// The kind of a failed server lookup: the server code is tested before the HTTP status.
DictErrorKind dictErrorKindForServer(std::optional<qint64> code, std::optional<int> statusCode);
