/*
 * Decides whether a path is one the decoder may write to. The path's shape is checked first, then
 * its folder is resolved and compared with the resolved temporary folder, and last come the
 * process id in the folder's name and the folder's owner.
 */
#include "host/platform/decode_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

bool isDecodeOutputPath(const QString &outPath)
{
    if (outPath.isEmpty())
        return false;
    const QFileInfo file(outPath);
    const QString name = file.fileName();
    if (!file.isAbsolute() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Gives an empty string for a folder that does not exist, so the folder must be made before
    // this check.
    const QString folder = QFileInfo(file.path()).canonicalFilePath();
    const QString temp = QFileInfo(QDir::tempPath()).canonicalFilePath();
    if (folder.isEmpty() || temp.isEmpty())
        return false;
    const QFileInfo folderInfo(folder);
    if (folderInfo.path() != temp)
        return false;
    static const QRegularExpression pattern(QStringLiteral("^qkfp_(\\d+)_.+$"));
    const auto match = pattern.match(folderInfo.fileName());
    bool parsed = false;
    // A number too long for 64 bits leaves parsed false and is refused.
    const qint64 pid = match.hasMatch() ? match.captured(1).toLongLong(&parsed) : -1;
    if (!parsed || pid != QCoreApplication::applicationPid())
        return false;
    struct stat st;
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::getuid())
        return false;
    return true;
}
