/*
 * Finds the per-user folders and exports the web engine's folder through an environment variable.
 * An empty string stands for failure throughout, and the variable is then left unset.
 */
#include "host/platform/known_folders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace KnownFolders {

QString userData()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    return folder;
}

QString webEngineData()
{
    const QString base = userData();
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("Quokka/WebView2"));
}

void setWebEngineDataFolder()
{
    static const char kVariable[] = "WEBVIEW2_USER_DATA_FOLDER";
    if (qEnvironmentVariableIsSet(kVariable))
        return;
    const QString folder = webEngineData();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    // Encoded as a file name, so the variable holds the bytes the file system uses.
    qputenv(kVariable, QFile::encodeName(folder));
}

} // namespace KnownFolders
