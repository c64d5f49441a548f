/*
 * Sends method calls between the two sides of an in-process messenger pair and checks how each
 * kind of answer comes back. A call is encoded on one side, handled by the channel of the same
 * name on the other, and its reply settles the caller's future on a later turn of the event loop.
 * The remaining cases cover calls that get no proper answer: no handler, a handler that drops its
 * replier, one that answers repeatedly, and bytes that can't be decoded.
 */
#include "platform/method_channel.h"

#include <QtTest>

using qk::ChannelReply;
using qk::ChannelValue;

class TestMessenger : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void callsCrossBothWays()
    {
        qk::MessengerPair pair;
        qk::MethodChannel host("quokka/test", pair.hostSide());
        // The shared name is what joins the two channels, one on each side of the pair.
        qk::MethodChannel app("quokka/test", pair.appSide());
        host.setMethodCallHandler([](const qk::MethodCall &call, const qk::MethodReplier &reply) {
            if (call.method == "echo")
                reply.success(call.arguments);
            else if (call.method == "fail")
                reply.error("bad_thing", "It went wrong", int32_t(3));
            else
                reply.notImplemented();
        });
        app.setMethodCallHandler([](const qk::MethodCall &call, const qk::MethodReplier &reply) {
            reply.success(QString(QStringLiteral("app got ") + call.method));
        });

        // The number needs more than 32 bits and the text is not ASCII, so equality after the echo
        // shows that neither is cut or altered in two crossings.
        const ChannelValue payload(qk::ChannelMap{{"n", int64_t(1) << 40}, {"s", "é"}});
        auto echo = app.invokeMethod("echo", payload);
        auto fail = app.invokeMethod("fail");
        auto other = app.invokeMethod("nothing");
        auto reverse = host.invokeMethod("closeRequested");
        QVERIFY(!echo.isReady()); // a crossing never answers in the same turn
        QTRY_VERIFY(echo.isReady() && fail.isReady() && other.isReady() && reverse.isReady());

        QVERIFY(echo.result().isSuccess());
        QVERIFY(echo.result().value() == payload);
        // The outer result is the channel's reply with its status; the inner one is the method's
        // own outcome.
        QCOMPARE(fail.result().result.errorCode, QStringLiteral("bad_thing"));
        QCOMPARE(fail.result().result.errorMessage, QStringLiteral("It went wrong"));
        QCOMPARE(fail.result().result.errorDetails.toInt(), 3);
        QVERIFY(other.result().result.isNotImplemented());
        QCOMPARE(reverse.result().value().toString(), QStringLiteral("app got closeRequested"));
    }

    // Two kinds of silence are told apart: with no handler the status is MissingHandler, while a
    // handler that never answers still counts as Replied, with a not-implemented outcome.
    void missingHandlerAndDroppedReply()
    {
        qk::MessengerPair pair;
        qk::MethodChannel app("quokka/none", pair.appSide());
        auto missing = app.invokeMethod("x");
        QTRY_VERIFY(missing.isReady());
        QCOMPARE(missing.result().status, ChannelReply::Status::MissingHandler);

        qk::MethodChannel host("quokka/drop", pair.hostSide());
        // The replier is released unused. That release has to produce an answer, or the caller's
        // future would never become ready.
        host.setMethodCallHandler([](const qk::MethodCall &, const qk::MethodReplier &) {});
        // The calling channel is a temporary that is gone after this statement, so the pending
        // call must not depend on it.
        auto dropped = qk::MethodChannel("quokka/drop", pair.appSide()).invokeMethod("x");
        QTRY_VERIFY(dropped.isReady());
        QCOMPARE(dropped.result().status, ChannelReply::Status::Replied);
        QVERIFY(dropped.result().result.isNotImplemented());
    }

    void repliesAreAnsweredOnce()
    {
        qk::MessengerPair pair;
        qk::MethodChannel host("quokka/twice", pair.hostSide());
        host.setMethodCallHandler([](const qk::MethodCall &, const qk::MethodReplier &reply) {
            reply.success(1);
            reply.success(2);
            reply.error("late", "ignored");
        });
        int answers = 0;
        // Sent below the channel level because a callback can count every delivery, where a future
        // would settle once and could hide a second reply.
        pair.appSide()->send("quokka/twice", qk::MethodCodec::encodeCall({"m", {}}),
                             [&](std::optional<QByteArray>) { ++answers; });
        QTRY_COMPARE(answers, 1);
        // Leaves the event loop time to deliver a surplus reply, which an immediate check would
        // miss.
        QTest::qWait(20);
        QCOMPARE(answers, 1);
    }

    void malformedBytesAreRefusedNotCrashed()
    {
        qk::MessengerPair pair;
        qk::MethodChannel host("quokka/m", pair.hostSide());
        bool called = false;
        host.setMethodCallHandler([&](const qk::MethodCall &, const qk::MethodReplier &r) {
            called = true;
            r.success();
        });
        std::optional<QByteArray> reply;
        pair.appSide()->send("quokka/m", QByteArray("\x07\xff", 2), [&](std::optional<QByteArray> r) { reply = r; });
        QTRY_VERIFY(reply.has_value());
        QVERIFY(!called);
        // The refusal arrives as an ordinary encoded result: ok says that the reply itself could
        // be decoded, and isError that it carries a failure. The handler is never entered.
        auto decoded = qk::MethodCodec::decodeResult(*reply);
        QVERIFY(decoded.ok() && decoded.value->isError());
        QCOMPARE(decoded.value->errorCode, QStringLiteral("malformed_call"));
    }
};

QTEST_GUILESS_MAIN(TestMessenger)
#include "tst_messenger.moc"
