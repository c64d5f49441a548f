// A token that aborts the requests it travels with, and the failure a cancelled call ends with, which
// callers tell apart from real failures and never show as one.
#pragma once

#include "services/api/api_exception.h"

#include <QObject>

#include <exception>
#include <memory>

class CancelToken : public QObject
{
    Q_OBJECT
public:
    static std::shared_ptr<CancelToken> create() { return std::make_shared<CancelToken>(); }

    bool isCancelled() const { return m_cancelled; }
    // Idempotent; listeners hear of the first call only.
    void cancel();

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

class RequestCancelledException : public ApiException
{
public:
    RequestCancelledException()
        : ApiException(QStringLiteral("Request cancelled"))
    {}
};

// True for the failure of a call that its caller cancelled.
bool isCancellation(const std::exception_ptr &failure);
