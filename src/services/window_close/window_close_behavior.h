// What closing the main window does, with its stored name.
#pragma once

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
