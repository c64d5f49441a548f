// What the MDict benchmarks share: the large generated dictionary (written once into the temporary
// folder and reused by every run) and the process's resident memory.
#pragma once

#include "support/mdict_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

// About 250 bytes of low-redundancy text per record: some 150 bytes once compressed.
inline QString mdictBenchDictionary(int keys)
{
    const QString path = QDir::temp().filePath(QStringLiteral("quokka-bench-mdict-%1-v2.mdx").arg(keys));
    if (QFileInfo::exists(path))
        return path;
    const QString partial = path + QStringLiteral(".part");
    if (!writeMdictFile(partial, mdictSyntheticEntries(keys, 250), mdictSyntheticOptions()) ||
        !QFile::rename(partial, path))
        qFatal("cannot write the benchmark dictionary");
    return path;
}

inline double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const auto fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}
