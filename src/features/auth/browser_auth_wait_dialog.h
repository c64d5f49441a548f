// "Continue in your browser": shown while the browser sign-in waits; its one action, Escape and
// the back action cancel the wait, and it removes itself when the wait ends.
#pragma once

#include "platform/future.h"

#include <functional>

class QWidget;

void showBrowserAuthWaitDialog(QWidget *context, qk::Future<void> waitEnded, std::function<void()> onCancel);
