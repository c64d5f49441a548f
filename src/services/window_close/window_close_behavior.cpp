/*
 * Maps each close behavior to its stored name and back; the reverse match is exact and
 * case-sensitive, so "Tray" or an empty name gives none.
 */
#include "services/window_close/window_close_behavior.h"

QString windowCloseBehaviorName(WindowCloseBehavior behavior)
{
    return behavior == WindowCloseBehavior::tray ? QStringLiteral("tray") : QStringLiteral("quit");
}

std::optional<WindowCloseBehavior> windowCloseBehaviorFromName(const QString &name)
{
    if (name == QLatin1String("tray"))
        return WindowCloseBehavior::tray;
    if (name == QLatin1String("quit"))
        return WindowCloseBehavior::quit;
    return std::nullopt;
}
