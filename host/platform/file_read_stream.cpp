/*
 * Reads and seeks in an open file up to a size fixed at construction. One mutex guards the
 * position, and read holds it for the whole transfer, so concurrent reads get separate,
 * consecutive ranges.
 */
#include "host/platform/file_read_stream.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

FileReadStream::FileReadStream(int fd, int64_t size)
    : m_fd(fd)
    , m_size(size)
{}

FileReadStream::~FileReadStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int64_t FileReadStream::read(void *buffer, int64_t count)
{
    if (!buffer || count < 0)
        return -EINVAL;
    std::lock_guard lock(m_mutex);
    // A seek may have put the position past the end; that counts as nothing left instead of a
    // negative amount. With size 100 and position 90, a read of 30 wants 10.
    const int64_t left = m_position < m_size ? m_size - m_position : 0;
    const int64_t want = count < left ? count : left;
    int64_t done = 0;
    while (done < want) {
        const ssize_t got =
            ::pread(m_fd, static_cast<char *>(buffer) + done, size_t(want - done), off_t(m_position + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Saved at once, since later calls could change errno.
            const int error = errno;
            m_position += done;
            return -error;
        }
        if (got == 0)
            break; // the file shrank under us: what is left reads as its end
        done += got;
    }
    m_position += done;
    return done;
}

int64_t FileReadStream::seek(int64_t offset, int whence)
{
    std::lock_guard lock(m_mutex);
    int64_t base = 0;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = m_position;
        break;
    case SEEK_END:
        base = m_size;
        break;
    default:
        return -EINVAL;
    }
    const int64_t target = base + offset;
    if (target < 0)
        return -EINVAL;
    m_position = target;
    return target;
}

int64_t FileReadStream::position() const
{
    std::lock_guard lock(m_mutex);
    return m_position;
}
