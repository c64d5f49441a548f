#include "full_disk.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr const char *kFillerName = ".filler";

// Not in a mount namespace of its own: that would hold for the calling thread only, and the
// workers that write the files run on other threads.
bool mountTmpfs(const QString &folder)
{
    return ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                   "size=64k,mode=0700") == 0;
}

} // namespace

FullDisk::FullDisk(Kind kind)
{
    if (!m_dir.isValid())
        return;
    m_mounted = kind == Kind::realWhenRoot && ::geteuid() == 0 && mountTmpfs(m_dir.path());
    // Beyond the limit a write fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    m_valid = true;
}

FullDisk::~FullDisk()
{
    release();
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool FullDisk::limitFileSize(qint64 bytes)
{
    struct rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(bytes);
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool FullDisk::fill()
{
    // Every file is as large as it may get: any write that grows one fails.
    if (!m_mounted)
        return limitFileSize(0);
    const int fd = ::open(QFile::encodeName(filePath(kFillerName)).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static const char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    // The last partial page, byte by byte.
    while (::write(fd, block, 1) > 0) {
    }
    ::close(fd);
    return true;
}

void FullDisk::release()
{
    if (m_mounted)
        QFile::remove(filePath(kFillerName));
    struct rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}
