// The user's folders that the host needs, created when missing.
#pragma once

#include <QString>

namespace KnownFolders {
// The user's own data folder (~/.local/share): this desktop's counterpart of the roaming
// application-data folder. Empty when it cannot be made.
QString userData();
// The folder of the web engine's data under the user's local data folder.
QString webEngineData();
// Points WEBVIEW2_USER_DATA_FOLDER at webEngineData() unless the variable is already set.
void setWebEngineDataFolder();
} // namespace KnownFolders
