// What closing the main window does, and the dialog that asks it the first time. The dialog
// stores nothing: the close-to-tray service stores the answer, tells the host and acts on it.
#pragma once

#include "platform/future.h"

#include <QString>

#include <optional>

enum class WindowCloseBehavior
{
    tray,
    quit
};

// The stored name ("tray", "quit") and back; none for anything else.
QString windowCloseBehaviorName(WindowCloseBehavior behavior);
std::optional<WindowCloseBehavior> windowCloseBehaviorFromName(const QString &name);
// "Quit App" or "Minimize to System Tray", translated.
QString windowCloseLabel(WindowCloseBehavior behavior);

// Over the shell pane when there is one; a tap outside dismisses it with none.
qk::Future<std::optional<WindowCloseBehavior>> showWindowCloseDialog();
