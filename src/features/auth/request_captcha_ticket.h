// The captcha in front of code and password requests: the configured provider first, the other
// one after three failures in a row (CaptchaFailover), and the token or ticket that results.
#pragma once

#include "platform/future.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

enum class SliderCaptchaPresentation
{
    dialog,
    bottomSheet
};

// Dialog in the wide layout, bottom sheet otherwise.
SliderCaptchaPresentation captchaPresentationFor(const QWidget *context);

// The ticket or token; none when the user closed the captcha, the check failed or the page is gone.
qk::Future<std::optional<QString>> requestCaptchaTicket(QWidget *context,
                                                        SliderCaptchaPresentation presentation);

// Shows the puzzle; none when closed. onError answers whether the puzzle should close.
qk::Future<std::optional<QString>> showSliderCaptcha(QWidget *context, SliderCaptchaPresentation presentation,
                                                     std::function<bool(const QString &)> onError = {});
