/*
 * Checks the two binary layouts that the matcher reads and the step that turns peaks into hashes.
 * Builders make the blobs, and ReferenceFingerprint::parse and ClientPeaks::parse must return an
 * empty optional for each malformed one. The pairing tests then give pairPeaks hand-made peaks and
 * compare the whole list, order included. Their expected values call peakPairHash themselves, so
 * hashLayout, with its literal numbers, is what would notice a changed hash.
 */
#include "services/subtitle/fingerprint_data.h"

#include "support/qkfp_builder.h"

#include <QtTest>

using qktest::Peak;
using qktest::QkfpBuilder;

class TestFingerprintData : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void validatesReference_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        // A fresh builder for each row, so a changed field can't leak into the next. The result is
        // 44 bytes: a 20-byte header and three entries of 8.
        const auto three = [] { return QkfpBuilder().add(1, 10).add(2, 20).add(3, 30); };
        QTest::newRow("well formed") << three().build() << true;
        QTest::newRow("version 2") << three().version(2).build() << false;
        QTest::newRow("rate 16000") << three().sampleRate(16000).build() << false;
        QTest::newRow("hop 256") << three().hop(256).build() << false;
        QByteArray wrongMagic = three().build();
        wrongMagic[3] = 'Q';
        QTest::newRow("wrong magic") << wrongMagic << false;
        // One byte less than the header.
        QTest::newRow("shorter than a header") << three().build().left(19) << false;
        QTest::newRow("empty header") << QkfpBuilder().build() << true;
        QTest::newRow("count 3 in 40 bytes") << three().build().left(40) << false;
        QTest::newRow("count 3 in 44 bytes") << three().build() << true;
        // Bytes after the declared entries are allowed; only too few are an error.
        QTest::newRow("count 3 in 50 bytes") << three().trailing(QByteArray(6, 'x')).build() << true;
        // 8 * 0x20000000 is 2^32: a 32-bit length check would wrap to 20 and pass.
        QTest::newRow("count wrapping 32 bits") << QkfpBuilder().declaredCount(0x20000000).build() << false;
        // 8 * 0xFFFFFFFF + 20 is 34359738380 bytes, against the 44 that are there.
        QTest::newRow("largest count") << three().declaredCount(0xFFFFFFFF).build() << false;
    }
    void validatesReference()
    {
        QFETCH(QByteArray, bytes);
        QTEST(ReferenceFingerprint::parse(bytes).has_value(), "valid");
    }

    // Frames of one hash keep the order of the blob, 50, 20, 90, and aren't sorted, even with
    // other hashes between them. 0xFFFFFFFF is an ordinary hash, and one that doesn't occur gives
    // an empty range.
    void groupsFramesByHash()
    {
        const auto reference = ReferenceFingerprint::parse(QkfpBuilder()
                                                               .add(7, 50)
                                                               .add(9, 1)
                                                               .add(7, 20)
                                                               .add(0xFFFFFFFF, 3)
                                                               .add(7, 90)
                                                               .trailing("junk")
                                                               .build());
        QVERIFY(reference);
        QCOMPARE(reference->entryCount(), std::size_t(5));
        const auto sevens = reference->framesOf(7);
        QCOMPARE(std::vector<std::uint32_t>(sevens.begin(), sevens.end()),
                 (std::vector<std::uint32_t>{50, 20, 90}));
        QCOMPARE(reference->framesOf(9).size(), std::size_t(1));
        QCOMPARE(reference->framesOf(0xFFFFFFFF).front(), 3u);
        QVERIFY(reference->framesOf(8).empty());
    }

    void validatesClientPeaks_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("count"); // -1: invalid
        // Each peak is a frame and a bin. Bin 300 doesn't fit in one byte, so a parser that read
        // only the low byte would return 44.
        const std::vector<Peak> two{{5, 100}, {9, 300}};
        QTest::newRow("two peaks") << qktest::peaksBlob(two) << 2;
        QTest::newRow("trailing bytes") << qktest::peaksBlob(two) + "xyz" << 2;
        // No peaks is a valid blob, unlike the -1 rows.
        QTest::newRow("count 0") << qktest::peaksBlob({}) << 0;
        QTest::newRow("shorter than the count") << qktest::peaksBlob(two).chopped(1) << -1;
        // Too short even for the 4-byte count.
        QTest::newRow("three bytes") << QByteArray(3, '\0') << -1;
        // 6 * 0x2AAAAAAB wraps to 2 in 32 bits: the blob would seem long enough.
        QTest::newRow("count wrapping 32 bits") << qktest::peaksBlob(two, 0x2AAAAAAB) << -1;
    }
    void validatesClientPeaks()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, count);
        const auto peaks = ClientPeaks::parse(bytes);
        QCOMPARE(peaks.has_value(), count >= 0);
        if (!peaks)
            return;
        QCOMPARE(int(peaks->size()), count);
        // frames and bins are parallel: index i in both is the same peak.
        QCOMPARE(peaks->bins.size(), peaks->frames.size());
        if (count == 2) {
            QCOMPARE(peaks->frames, (std::vector<std::uint32_t>{5, 9}));
            QCOMPARE(peaks->bins, (std::vector<std::uint16_t>{100, 300}));
        }
    }

    void hashLayout()
    {
        // The first bin counts 32768, the second 64 and the frame distance 1: 100 * 32768 + 200 *
        // 64 + 5 = 3289605. The terms are added, so a large second bin carries into the first
        // one's bits.
        QCOMPARE(peakPairHash(100, 200, 5), 3289605u);
        // Bins as large as the blob allows still fit in 32 bits.
        QCOMPARE(peakPairHash(65535, 65535, 48), 2151645168u);
    }

    void pairsPeaks()
    {
        const std::vector<std::uint32_t> frames{10, 10, 11, 12, 13, 14, 70};
        const std::vector<std::uint16_t> bins{20, 21, 22, 23, 24, 25, 26};
        // Frames come first in ClientPeaks and bins second.
        const std::vector<PeakPair> pairs = pairPeaks(ClientPeaks{frames, bins});
        std::vector<PeakPair> expected;
        // Anchor 0 skips the peak of its own frame and takes the next four.
        for (int k = 2; k <= 5; ++k)
            expected.push_back({10, peakPairHash(20, bins[k], frames[k] - 10)});
        // Anchor 1 (also frame 10) pairs with the same four.
        for (int k = 2; k <= 5; ++k)
            expected.push_back({10, peakPairHash(21, bins[k], frames[k] - 10)});
        // Anchors 2 to 4 pair with the peaks that remain up to index 5: 3, 2 and 1 of them. With
        // the eight above that makes 14 pairs.
        for (int i = 2; i <= 4; ++i)
            for (int k = i + 1; k <= 5; ++k)
                expected.push_back({frames[i], peakPairHash(bins[i], bins[k], frames[k] - frames[i])});
        // Frame 14 pairs with nothing: 70 is 56 frames away.
        QCOMPARE(pairs, expected);
    }

    // The distance limit is inclusive: 0 pairs with 48 but not with 49, while 48 and 49 are one
    // frame apart and pair.
    void pairsUpToFortyEightFrames()
    {
        const auto pairs = pairPeaks(ClientPeaks{{0, 48, 49}, {8, 9, 10}});
        QCOMPARE(pairs, (std::vector<PeakPair>{{0, peakPairHash(8, 9, 48)}, {48, peakPairHash(9, 10, 1)}}));
    }
};

QTEST_GUILESS_MAIN(TestFingerprintData)
#include "tst_fingerprint_data.moc"
