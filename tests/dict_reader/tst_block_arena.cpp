#include "dict_reader/block_arena.h"

#include <QtTest>

#include <cstring>

// The arena hands out memory that the block cache writes decoded blocks into: slots must never
// overlap while in use, chunks must come back when their blocks are gone, and what it cannot serve
// must be refused rather than overrun.
class TestBlockArena : public QObject
{
    Q_OBJECT

private slots:
    void slotsInUseNeverOverlap()
    {
        BlockArena arena;
        QList<BlockArena::Slot> taken;
        // Odd sizes across several chunks; each slot is filled with its own byte.
        for (int i = 0; i < 200; ++i) {
            BlockArena::Slot slot = arena.allocate(40000 + 37 * i);
            QVERIFY(slot.isValid());
            QCOMPARE(slot.size, 40000 + 37 * i);
            QCOMPARE(reinterpret_cast<quintptr>(slot.data) % 64, quintptr(0));
            std::memset(slot.data, i & 0xFF, size_t(slot.size));
            taken.append(slot);
        }
        for (int i = 0; i < taken.size(); ++i) {
            const auto *bytes = reinterpret_cast<const unsigned char *>(taken[i].data);
            QVERIFY(bytes[0] == (i & 0xFF) && bytes[taken[i].size - 1] == (i & 0xFF));
        }
        QVERIFY(arena.chunksInUse() >= 4);
    }

    void chunksComeBackWhenTheirBlocksAreGone()
    {
        BlockArena arena;
        QList<BlockArena::Slot> taken;
        // Fill every chunk, oldest first, as a cache fills.
        for (;;) {
            BlockArena::Slot slot = arena.allocate(64 * 1024);
            if (!slot.isValid())
                break;
            taken.append(slot);
        }
        QCOMPARE(arena.chunksInUse(), BlockArena::kChunkCount);
        QCOMPARE(taken.size(), BlockArena::kChunkCount * 32);
        // Full: the next block goes to the heap.
        QVERIFY(!arena.allocate(100).isValid());

        // Releasing the oldest chunk's blocks frees exactly that chunk, which is served again.
        char *const firstChunk = taken.first().data;
        for (int i = 0; i < 32; ++i)
            arena.release(taken[i]);
        QCOMPARE(arena.chunksInUse(), BlockArena::kChunkCount - 1);
        const BlockArena::Slot again = arena.allocate(1000);
        QVERIFY(again.isValid());
        QCOMPARE(again.data, firstChunk);

        // One block still in use keeps its chunk from being handed out over it.
        for (int i = 33; i < 64; ++i)
            arena.release(taken[i]);
        const BlockArena::Slot next = arena.allocate(2 * 1024 * 1024);
        QVERIFY(!next.isValid());
        arena.release(taken[32]);
        QVERIFY(arena.allocate(2 * 1024 * 1024).isValid());
    }

    void shrinkGivesBackTheTailOfTheLastSlot()
    {
        BlockArena arena;
        BlockArena::Slot first = arena.allocate(10000);
        arena.shrink(first, 100);
        QCOMPARE(first.size, 100);
        const BlockArena::Slot second = arena.allocate(10000);
        QCOMPARE(second.data, first.data + 128); // rounded to the next 64 bytes
        // Not the last one any more: its size changes, the chunk's use does not.
        arena.shrink(first, 10);
        const BlockArena::Slot third = arena.allocate(64);
        QCOMPARE(third.data, second.data + 10048);
    }

    void refusesWhatItCannotServe_data()
    {
        QTest::addColumn<qsizetype>("capacity");
        QTest::newRow("nothing") << qsizetype(0);
        QTest::newRow("negative") << qsizetype(-5);
        QTest::newRow("more than a chunk") << BlockArena::kChunkSize + 1;
    }
    void refusesWhatItCannotServe()
    {
        QFETCH(qsizetype, capacity);
        BlockArena arena;
        QVERIFY(!arena.allocate(capacity).isValid());
        QVERIFY(arena.allocate(BlockArena::kChunkSize).isValid());
    }

    void resetReturnsEverything()
    {
        BlockArena arena;
        BlockArena::Slot slot = arena.allocate(5000);
        std::memset(slot.data, 1, 5000);
        arena.release(slot);
        arena.reset();
        QCOMPARE(arena.chunksInUse(), 0);
        // Usable again after a reset, on fresh memory.
        slot = arena.allocate(5000);
        QVERIFY(slot.isValid());
        std::memset(slot.data, 2, 5000);
        arena.release(slot);
    }
};

QTEST_GUILESS_MAIN(TestBlockArena)
#include "tst_block_arena.moc"
