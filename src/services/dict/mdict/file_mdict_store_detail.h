// What the MDict store's files share: the import error, a name's suffix and the removal of a file
// or folder that never follows a link.
#pragma once

#include "services/dict/mdict/mdict_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>

namespace mdict_store_detail {

[[noreturn]] inline void importError(const char *key, QHash<QString, QString> params = {})
{
    throw MdictImportException(QString::fromLatin1(key), std::move(params));
}

inline QString lowerSuffix(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

// Deletes a file or a folder with its contents; a symbolic link is removed itself, never followed.
inline bool removeTree(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return !info.exists() && !info.isSymLink() ? true : QFile::remove(path);
    return QDir(path).removeRecursively();
}

} // namespace mdict_store_detail
