// Process-wide slots through which code outside the main shell reaches it. The shell fills them
// while it exists and empties them when it goes; every reader checks for an empty slot.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

struct ShellHooks
{
    static inline std::function<void(int navId)> switchTab;
    static inline std::function<std::optional<int>()> activeNavId;
    static inline std::function<QWidget *()> paneContext;
    static inline std::function<void()> openSearch;
    static inline std::function<void()> openAbout;
};
