// A read-only stream over an open file whose size is fixed when the stream is made, so that a file
// still being downloaded is read only up to what was there. Reads are positioned (pread), and the
// position is guarded, so the decoder may call in from more than one thread.
#pragma once

#include <cstdint>
#include <mutex>

class FileReadStream
{
public:
    // Takes over the descriptor; closes it when destroyed.
    FileReadStream(int fd, int64_t size);
    ~FileReadStream();
    FileReadStream(const FileReadStream &) = delete;
    FileReadStream &operator=(const FileReadStream &) = delete;

    // Reads up to count bytes at the position; returns the bytes read (0 at or past the end) or a
    // negative errno. On an error the position still moves past the bytes read before it.
    int64_t read(void *buffer, int64_t count);
    // whence is SEEK_SET, SEEK_CUR or SEEK_END; returns the new position or a negative errno, leaving
    // the position unchanged. Positions past the end are allowed.
    int64_t seek(int64_t offset, int whence);

    int64_t size() const { return m_size; }
    int64_t position() const;

private:
    int m_fd;
    const int64_t m_size;
    int64_t m_position = 0;
    mutable std::mutex m_mutex;
};
