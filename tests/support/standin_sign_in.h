// Signs in through the stand-in's authentication service the way a user does: a slider ticket, a
// texted code to the phone, then the code ("123456").
#pragma once

#include "services/auth/auth_controller.h"
#include "services/captcha/captcha_failover.h"
#include "support/standin_server.h"

inline bool signInWithStandinCode(StandinServerProcess &server, const QString &phone)
{
    const QString ticket = server.sliderTicket();
    CaptchaFailover::to().recordIssued(CaptchaProvider::qkSliderCaptcha);
    const auto sent = AuthController::to()->sendOtp(ticket, phone);
    if (!waitReady(sent) || !sent.result())
        return false;
    const auto verified = AuthController::to()->verifyOtp(QStringLiteral("123456"), phone);
    return waitReady(verified) && verified.result();
}
