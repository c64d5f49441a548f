// Sends a guest to the sign-in page before a member-only action, through the pages' sign-in gate.
#pragma once

#include "app/nav/sign_in_gate.h"

// Registers the SignInGate of the sign-in page and the session: requireLogin() answers true when a
// session exists, at once or after the sign-in page closed.
void installSignInGate();
