/*
 * Flips a one-way flag and signals it once, and recognises the two failure types that mean
 * cancellation.
 */
#include "services/api/cancel_token.h"

#include "services/api/http_types.h"

void CancelToken::cancel()
{
    if (m_cancelled)
        return;
    // Set before emitting, so a listener that calls cancel() again returns at once.
    m_cancelled = true;
    Q_EMIT cancelled();
}

bool isCancellation(const std::exception_ptr &failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const RequestCancelledException &) {
        return true;
    } catch (const HttpFailure &f) {
        return f.kind() == HttpFailure::Kind::cancelled;
    } catch (...) {
    }
    return false;
}
