/*
 * Counts failures in a row for one provider; a failure of another provider, or a token issued by
 * either, starts the count again.
 */
#include "services/captcha/captcha_failover.h"

#include "platform/registry.h"

CaptchaFailover &CaptchaFailover::to()
{
    if (auto *registered = qk::Registry::instance().tryFind<CaptchaFailover>())
        return *registered;
    static CaptchaFailover fallback;
    return fallback;
}

bool CaptchaFailover::recordFailure(CaptchaProvider provider)
{
    if (m_lastFailing != provider) {
        m_lastFailing = provider;
        m_failures = 0;
    }
    // With kSwitchAfter at 3, repeated calls answer false, false, true, then false again.
    ++m_failures;
    if (m_failures < kSwitchAfter)
        return false;
    m_failures = 0;
    return true;
}

void CaptchaFailover::recordIssued(CaptchaProvider provider)
{
    m_failures = 0;
    m_lastIssued = provider;
}
