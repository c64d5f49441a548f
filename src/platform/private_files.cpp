#include "platform/private_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace qk::PrivateFiles {
namespace {

constexpr mode_t kOthers = S_IRWXG | S_IRWXO;

bool closeEntry(const QByteArray &path, const struct stat &st)
{
    if ((st.st_mode & kOthers) == 0)
        return true;
    return ::chmod(path.constData(), st.st_mode & 07700) == 0;
}

} // namespace

void restrictNewFiles()
{
    ::umask(kOthers);
}

bool tighten(const QString &folder)
{
    const QByteArray root = QFile::encodeName(folder);
    struct stat st;
    if (folder.isEmpty() || ::lstat(root.constData(), &st) != 0)
        return true; // nothing there yet: it is made private
    if (!S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & kOthers) == 0)
        return true;
    bool closed = true;
    // Links are neither followed nor changed (chmod would change what they point at).
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        struct stat entry;
        if (::lstat(path.constData(), &entry) != 0 || S_ISLNK(entry.st_mode))
            continue;
        if (S_ISDIR(entry.st_mode) || S_ISREG(entry.st_mode))
            closed = closeEntry(path, entry) && closed;
    }
    // The folder itself last: an interrupted walk is done again at the next start.
    return closeEntry(root, st) && closed;
}

QStringList programFolders()
{
    QStringList folders{QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                        QStandardPaths::writableLocation(QStandardPaths::CacheLocation)};
    const QString shared = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!shared.isEmpty())
        folders << QDir(shared).filePath(QStringLiteral("Quokka"));
    folders.removeAll(QString());
    return folders;
}

} // namespace qk::PrivateFiles
