#pragma once

#include <QtGlobal>

#include <array>
#include <memory>

// Memory for the decoded record blocks one reader keeps: 2 MiB chunks of one reserved range, which
// the kernel is asked to back with huge pages. Every block a cold lookup inflates lands in memory
// never touched before, and in 4 KiB pages those first touches cost a fifth of the lookup. Blocks are
// carved one after another from the current chunk; a chunk whose blocks are all released is reused
// as it stands, already mapped. The chunk after the one in use is made resident by a worker before a
// lookup needs it, so that no lookup waits for the kernel to clear fresh memory.
class BlockArena
{
public:
    struct Slot
    {
        char *data = nullptr;
        qsizetype size = 0;
        int chunk = -1;

        bool isValid() const { return data != nullptr; }
    };

    static constexpr qsizetype kChunkSize = qsizetype(2) << 20;
    // The block cache's 32 MiB and room for chunks held by a few blocks still in use.
    static constexpr int kChunkCount = 20;

    BlockArena() = default;
    ~BlockArena();
    Q_DISABLE_COPY_MOVE(BlockArena)

    // capacity bytes, or an invalid slot when they would not fit a chunk or every chunk is in use
    // (the caller then takes them from the heap).
    Slot allocate(qsizetype capacity);
    // Gives back what lies past size when the slot is the last one carved from its chunk.
    void shrink(Slot &slot, qsizetype size);
    void release(const Slot &slot);
    // Returns all memory to the system; no slot may be in use.
    void reset();

    int chunksInUse() const;

private:
    struct Chunk
    {
        qsizetype used = 0;
        int live = 0;
    };

    bool reserve();
    bool takeChunk();
    void prefault(int chunk);

    // The reserved range, unmapped when the arena and every prefault still running are done with it.
    std::shared_ptr<void> m_mapping;
    char *m_base = nullptr;
    bool m_unavailable = false;
    std::array<Chunk, kChunkCount> m_chunks{};
    int m_current = -1;
    int m_touched = 0; // chunks [0, m_touched) have been handed out at least once
};
