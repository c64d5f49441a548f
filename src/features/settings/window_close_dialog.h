// The dialog that asks what closing the main window does, the first time. The dialog
// stores nothing: the close-to-tray service stores the answer, tells the host and acts on it.
#pragma once

#include "platform/future.h"
#include "services/window_close/window_close_behavior.h"

#include <QString>

#include <optional>

// "Quit App" or "Minimize to System Tray", translated.
QString windowCloseLabel(WindowCloseBehavior behavior);

// Over the shell pane when there is one; a tap outside dismisses it with none.
qk::Future<std::optional<WindowCloseBehavior>> showWindowCloseDialog();
