/*
 * Turns server codes and HTTP statuses into a DictErrorKind and gives the lookup exception a text
 * built from that kind.
 */
#include "services/dict/dict_errors.h"

QString dictErrorKindName(DictErrorKind kind)
{
    switch (kind) {
    case DictErrorKind::rateLimited:
        return QStringLiteral("rateLimited");
    case DictErrorKind::unavailable:
        return QStringLiteral("unavailable");
    case DictErrorKind::generic:
        return QStringLiteral("generic");
    case DictErrorKind::localNotDownloaded:
        return QStringLiteral("localNotDownloaded");
    case DictErrorKind::localMiss:
        return QStringLiteral("localMiss");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return QStringLiteral("generic");
}

// toString() reads kind, so kind must stay declared before m_what. The bytes are stored because
// what() returns a pointer into them.
DictLookupException::DictLookupException(DictErrorKind k)
    : kind(k)
    , m_what(toString().toUtf8())
{}

QString DictLookupException::toString() const
{
    return QStringLiteral("DictLookupException(DictErrorKind.%1)").arg(dictErrorKindName(kind));
}

DictErrorKind dictErrorKindForServer(std::optional<qint64> code, std::optional<int> statusCode)
{
    if (code == 9043)
        return DictErrorKind::localMiss;
    if (code == 9041)
        return DictErrorKind::rateLimited;
    // Tested ahead of code 9042, so 9042 with status 429 gives rateLimited. An empty optional
    // equals no number.
    if (statusCode == 429)
        return DictErrorKind::rateLimited;
    if (code == 9042 || statusCode == 503)
        return DictErrorKind::unavailable;
    return DictErrorKind::generic;
}
