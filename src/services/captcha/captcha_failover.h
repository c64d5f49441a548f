// Which captcha provider takes over after repeated failures, and which one issued the last token
// (the provider name sent beside every captcha token). One per process; nothing is stored.
#pragma once

#include "models/captcha_provider.h"

#include <optional>

class CaptchaFailover
{
public:
    static constexpr int kSwitchAfter = 3;

    // The registered failover state; a process-wide one when none is registered.
    static CaptchaFailover &to();

    // True when this is the third failure in a row of that provider (the count then restarts).
    bool recordFailure(CaptchaProvider provider);
    void recordIssued(CaptchaProvider provider);

    std::optional<CaptchaProvider> lastIssuedProvider() const { return m_lastIssued; }
    int failureCount() const { return m_failures; }

private:
    std::optional<CaptchaProvider> m_lastFailing;
    int m_failures = 0;
    std::optional<CaptchaProvider> m_lastIssued;
};
