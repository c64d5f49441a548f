/*
 * Checks mdict::ripemd128 against known digests. The data slot lists messages with their expected
 * hex, and QtTest runs the digest slot once for each row.
 */
#include "dict_reader/ripemd128.h"

#include <QtTest>

class TestRipemd128 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void digest_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("hex");
        // With no message bytes, the digest comes from the padding block alone.
        QTest::newRow("empty") << QByteArray() << QByteArray("cdf26213a150dc3ecb610f18f6b38b46");
        QTest::newRow("a") << QByteArray("a") << QByteArray("86be7afa339d0fc7cfc785e72f578d33");
        QTest::newRow("abc") << QByteArray("abc") << QByteArray("c14a12199c66e4ba84636b0f69144c77");
        QTest::newRow("message digest")
            << QByteArray("message digest") << QByteArray("9e327b3d6e523062afc1132d7df9d1b8");
        QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                                  << QByteArray("fd2aa607f71dc8f510714922b371834e");
        // 56 bytes: the padding needs a second block.
        QTest::newRow("two-block padding")
            << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
            << QByteArray("a1aa0689d0fafa2ddc22e88b49133a06");
        QTest::newRow("alphanumeric")
            << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
            << QByteArray("d1e959eb179c911faea4624c60c5c702");
        // 80 bytes exceed one 64-byte block, so the message itself runs into a second.
        QTest::newRow("80 digits") << QByteArray("1234567890").repeated(8)
                                   << QByteArray("3f45ef194732c2dbb2c4a2c769795fa3");
        // 1000000 is exactly 15625 blocks of 64 bytes, so the padding fills a block of its own
        // after many chained rounds.
        QTest::newRow("million a") << QByteArray(1000000, 'a')
                                   << QByteArray("4a7f5723f954eba1216c9d8f6320431f");
    }
    void digest()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, hex);
        // toHex writes lowercase digits, so the expected values must be lowercase too.
        QCOMPARE(mdict::ripemd128(message).toHex(), hex);
    }
};

QTEST_GUILESS_MAIN(TestRipemd128)
#include "tst_ripemd128.moc"
