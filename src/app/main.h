// The application library's entry and its restart.
#pragma once

#include "platform/future.h"

#include <QString>

namespace app {

// File names of the two stores in the application-support folder.
inline const QString kSettingsFileName = QStringLiteral("quokka_settings.json");
inline const QString kPreferencesFileName = QStringLiteral("quokka_preferences.json");

// Prepares the process-wide facilities, each step after the previous one, and hands the root view
// to the engine. Resolves once the root view is shown.
qk::Future<void> main();

// Restarts the program; true when the restart facility accepted it. Never throws.
qk::Future<bool> tryRestartApp();

// The application-support folder (created when missing).
QString applicationSupportFolder();

} // namespace app
