// The program's files are its user's alone: what the process creates from the start on is closed to
// group and others (folders 0700, files 0600), and folders an earlier run left open are closed too.
#pragma once

#include <QString>
#include <QStringList>

namespace qk::PrivateFiles {

// From here on, every folder and file the process (and what it starts) creates is private. Called
// first thing at start, before any of them is made.
void restrictNewFiles();

// Takes every permission of group and others from the folder and everything in it; links are not
// followed. A folder that is already 0700 is taken as done, so only the first start after an older
// version walks its files. False when the folder exists and could not be closed.
bool tighten(const QString &folder);

// The program's data, cache and web engine folders for the running user and profile (needs the
// organisation and application names).
QStringList programFolders();

} // namespace qk::PrivateFiles
