// Sends a guest to the sign-in page before a member-only action.
#pragma once

#include "platform/future.h"

// True when a session exists (at once, or after the sign-in page closed).
qk::Future<bool> requireLogin();
