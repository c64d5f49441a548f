#include "dict_reader/block_arena.h"

#include <QThreadPool>

#include <sys/mman.h>

#include <cstdint>

namespace {

// Slots start on cache lines.
constexpr qsizetype kAlignment = 64;
// One chunk more than the chunks need, so that they can start on a 2 MiB boundary: the kernel backs
// only aligned 2 MiB ranges with huge pages. Nothing is resident until it is written.
constexpr size_t kSpan = size_t(BlockArena::kChunkCount) * size_t(BlockArena::kChunkSize);
constexpr size_t kReserved = kSpan + size_t(BlockArena::kChunkSize);

qsizetype rounded(qsizetype size)
{
    return (size + kAlignment - 1) & ~(kAlignment - 1);
}

} // namespace

BlockArena::~BlockArena()
{
    reset();
}

bool BlockArena::reserve()
{
    if (m_base)
        return true;
    if (m_unavailable)
        return false;
    void *mapping =
        mmap(nullptr, kReserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        m_unavailable = true;
        return false;
    }
    m_mapping = std::shared_ptr<void>(mapping, [](void *address) { munmap(address, kReserved); });
    const auto address = reinterpret_cast<std::uintptr_t>(mapping);
    const auto aligned = (address + std::uintptr_t(kChunkSize) - 1) & ~(std::uintptr_t(kChunkSize) - 1);
    m_base = reinterpret_cast<char *>(aligned);
#ifdef MADV_HUGEPAGE
    // Only advice: without transparent huge pages the chunks are ordinary pages.
    madvise(m_base, kSpan, MADV_HUGEPAGE);
#endif
    return true;
}

void BlockArena::prefault(int chunk)
{
#ifdef MADV_POPULATE_WRITE
    if (chunk <= 0 || chunk >= kChunkCount)
        return;
    // Populating leaves the contents as they are, so it may overlap the first blocks carved from the
    // chunk; without the advice (kernels before 5.14) the chunk is faulted in by its first lookups.
    char *start = m_base + qsizetype(chunk) * kChunkSize;
    QThreadPool::globalInstance()->start(
        [mapping = m_mapping, start] { madvise(start, size_t(kChunkSize), MADV_POPULATE_WRITE); });
#else
    Q_UNUSED(chunk);
#endif
}

bool BlockArena::takeChunk()
{
    // A chunk already written to costs nothing more; a fresh one only when none is free.
    for (int i = 0; i < m_touched; ++i) {
        if (m_chunks[i].live == 0) {
            m_current = i;
            m_chunks[i].used = 0;
            return true;
        }
    }
    if (m_touched == kChunkCount)
        return false;
    m_current = m_touched++;
    m_chunks[m_current] = Chunk{};
    prefault(m_current + 1);
    return true;
}

BlockArena::Slot BlockArena::allocate(qsizetype capacity)
{
    if (capacity <= 0 || capacity > kChunkSize || !reserve())
        return {};
    const qsizetype size = rounded(capacity);
    if (m_current < 0 || m_chunks[m_current].used + size > kChunkSize) {
        if (!takeChunk())
            return {};
    }
    Chunk &chunk = m_chunks[m_current];
    Slot slot{m_base + qsizetype(m_current) * kChunkSize + chunk.used, capacity, m_current};
    chunk.used += size;
    ++chunk.live;
    return slot;
}

void BlockArena::shrink(Slot &slot, qsizetype size)
{
    if (!slot.isValid() || size < 0 || size > slot.size)
        return;
    Chunk &chunk = m_chunks[slot.chunk];
    const qsizetype offset = slot.data - (m_base + qsizetype(slot.chunk) * kChunkSize);
    if (offset + rounded(slot.size) == chunk.used)
        chunk.used = offset + rounded(size);
    slot.size = size;
}

void BlockArena::release(const Slot &slot)
{
    if (!slot.isValid())
        return;
    Chunk &chunk = m_chunks[slot.chunk];
    Q_ASSERT(chunk.live > 0);
    if (--chunk.live == 0)
        chunk.used = 0;
}

void BlockArena::reset()
{
    m_mapping.reset();
    m_base = nullptr;
    m_chunks = {};
    m_current = -1;
    m_touched = 0;
}

int BlockArena::chunksInUse() const
{
    int count = 0;
    for (int i = 0; i < m_touched; ++i)
        count += m_chunks[i].live > 0 ? 1 : 0;
    return count;
}
