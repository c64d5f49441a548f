// Seams for the services the settings pages show but other parts of the program build: each is
// empty until its owner installs it, and the pages then leave out what depends on it. An owner
// that changes a hooked value calls changed() so open pages rebuild their rows.
#pragma once

#include "features/settings/window_close_dialog.h"
#include "platform/observable.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

struct SettingsHooks
{
    // Minor mode: whether it is on. Empty while the minor-mode service is not registered: the row is
    // absent, the reset is not blocked and the contact page keeps its feedback row.
    std::function<bool()> minorModeEnabled;
    // The linked-accounts section for the signed-in user; empty while browser sign-in is absent.
    std::function<QWidget *(const QString &userId)> accountLinksSection;
    // The close-to-tray service: the behaviour in force (tray when none is stored) and its setter,
    // which stores the choice and tells the host. Empty while the service is not registered.
    std::function<WindowCloseBehavior()> windowCloseEffective;
    std::function<void(WindowCloseBehavior)> setWindowCloseBehavior;
    // Marks the discover charts stale and reloads them; empty without the discover controller.
    std::function<void()> invalidateCharts;

    qk::Rx<int> revision{0};
    void changed() { revision.set(revision.value() + 1); }

    static SettingsHooks &instance()
    {
        static SettingsHooks hooks;
        return hooks;
    }
};
