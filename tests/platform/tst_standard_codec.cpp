/*
 * Checks a binary codec for dynamically typed values, and the method-call envelopes beside it,
 * mostly by encoding and decoding again. A round trip must bring back the same type as well as an
 * equal value. Broken input must come back as a result that is not ok and, for plain values,
 * carries a message; ok() is therefore tested before value is touched. The slots share no state,
 * and the _data slots feed rows to the slot of the same name.
 */
#include "platform/standard_codec.h"

#include <QtTest>

using qk::ChannelList;
using qk::ChannelMap;
using qk::ChannelValue;

class TestStandardCodec : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<ChannelValue>("value");
        QTest::newRow("null") << ChannelValue();
        QTest::newRow("true") << ChannelValue(true);
        QTest::newRow("false") << ChannelValue(false);
        QTest::newRow("int32 min") << ChannelValue(int32_t(INT32_MIN));
        // Evaluates to 2^53 + 7, which a double cannot hold exactly, so a detour through double
        // would show.
        QTest::newRow("int64 big") << ChannelValue(int64_t(1) << 53 | 7);
        QTest::newRow("int64 min") << ChannelValue(int64_t(INT64_MIN));
        QTest::newRow("double") << ChannelValue(3.25);
        // Must stay a double and not turn into the integer 7.
        QTest::newRow("double whole") << ChannelValue(7.0);
        QTest::newRow("empty string") << ChannelValue(QString());
        // These characters take one to four bytes in UTF-8, so a length counted in QChars differs
        // from one counted in bytes.
        QTest::newRow("non-ascii") << ChannelValue(QStringLiteral("夸卡电台 😀 é"));
        // Longer than 65535, the most a 16-bit length can state.
        QTest::newRow("long string") << ChannelValue(QString(70000, QChar(u'x')));
        QTest::newRow("bytes") << ChannelValue(QByteArray("\x00\x01\xff", 3));
        QTest::newRow("int32 list") << ChannelValue(QVector<int32_t>{1, -2, 3});
        QTest::newRow("int64 list") << ChannelValue(QVector<int64_t>{int64_t(1) << 40, -1});
        QTest::newRow("float64 list") << ChannelValue(QVector<double>{0.5, -1e300});
        QTest::newRow("empty list") << ChannelValue(ChannelList{});
        // With no elements to tell the kind, the list's type has to survive by itself.
        QTest::newRow("empty int32 list") << ChannelValue(QVector<int32_t>{});
        QTest::newRow("empty float64 list") << ChannelValue(QVector<double>{});
        QTest::newRow("nested") << ChannelValue(ChannelMap{
            {"path", QStringLiteral("/tmp/ä")},
            {"inner", ChannelMap{{"free", int64_t(123456789012)}, {"list", ChannelList{1, "two", 3.0, {}}}}},
        });
    }
    void roundTrip()
    {
        QFETCH(ChannelValue, value);
        const QByteArray bytes = qk::StandardCodec::encode(value);
        auto decoded = qk::StandardCodec::decode(bytes);
        QVERIFY2(decoded.ok(), qPrintable(decoded.error.message));
        // Compared apart from the value, so that a change of type is caught whatever operator==
        // makes of it.
        QCOMPARE(decoded.value->type(), value.type());
        QVERIFY2(*decoded.value == value, qPrintable(decoded.value->debugString()));
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("unknown tag") << QByteArray("\x63", 1);
        QTest::newRow("truncated int64") << QByteArray("\x04\x01\x02", 3);
        // The literal is split because \x05ab would be read as one hex escape. The length says 5,
        // but two bytes follow.
        QTest::newRow("string longer than data") << QByteArray("\x07\x05"
                                                               "ab",
                                                               4);
        // The count claims far more elements than six bytes of input can hold.
        QTest::newRow("huge list count") << QByteArray("\x0c\xff\xff\xff\xff\x7f", 6);
        QTest::newRow("huge typed list") << QByteArray("\x0b\xff\xff\xff\xff\x0f", 6);
        QTest::newRow("non-string map key") << QByteArray("\x0d\x01\x03\x01\x00\x00\x00\x00", 8);
        // A value has to use up the whole input.
        QTest::newRow("trailing bytes") << QByteArray("\x00\x00", 2);
        QTest::newRow("deep nesting") << QByteArray(200, '\x0c').append(char(1)).append(char(0));
    }
    void malformed()
    {
        QFETCH(QByteArray, bytes);
        auto decoded = qk::StandardCodec::decode(bytes);
        QVERIFY(!decoded.ok());
        QVERIFY(!decoded.error.message.isEmpty());
    }

    void everyTruncationFails()
    {
        const ChannelValue value(
            ChannelMap{{"a", ChannelList{int64_t(5), 2.5, "xyz"}}, {"b", QByteArray("qq")}});
        const QByteArray bytes = qk::StandardCodec::encode(value);
        // n stops one short of the full size, so each proper prefix is tried, beginning with empty
        // input.
        for (int n = 0; n < bytes.size(); ++n)
            QVERIFY2(!qk::StandardCodec::decode(bytes.left(n)).ok(), qPrintable(QString::number(n)));
    }

    void methodEnvelopes()
    {
        namespace MethodCodec = qk::MethodCodec;
        using qk::MethodResult;
        auto call =
            MethodCodec::decodeCall(MethodCodec::encodeCall({"diskSpace", ChannelMap{{"path", "/"}}}));
        QVERIFY(call.ok());
        QCOMPARE(call.value->method, QStringLiteral("diskSpace"));
        QCOMPARE(call.value->arguments.value("path").toString(), QStringLiteral("/"));

        auto ok = MethodCodec::decodeResult(MethodCodec::encodeResult(MethodResult::success(int64_t(9))));
        QVERIFY(ok.ok() && ok.value->isSuccess());
        QCOMPARE(ok.value->value.toInt(), 9);

        auto err = MethodCodec::decodeResult(
            MethodCodec::encodeResult(MethodResult::error("decode_failed", "MFCreate 0x80070002")));
        QVERIFY(err.ok() && err.value->isError());
        // Code and text travel as separate fields, and both must come back unchanged.
        QCOMPARE(err.value->errorCode, QStringLiteral("decode_failed"));
        QCOMPARE(err.value->errorMessage, QStringLiteral("MFCreate 0x80070002"));

        auto ni = MethodCodec::decodeResult(MethodCodec::encodeResult(MethodResult::notImplemented()));
        QVERIFY(ni.ok() && ni.value->isNotImplemented());

        QVERIFY(!MethodCodec::decodeResult(QByteArray("\x02", 1)).ok());
        // A well-formed value that is not a call: the bytes are fine, the envelope is not.
        QVERIFY(!MethodCodec::decodeCall(qk::StandardCodec::encode(int32_t(1))).ok());
    }
};

QTEST_GUILESS_MAIN(TestStandardCodec)
#include "tst_standard_codec.moc"
