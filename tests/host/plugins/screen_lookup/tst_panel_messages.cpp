// What the panel reads from its pages' messages, which are outside input.
#include "host/plugins/screen_lookup/panel_messages.h"

#include <QTest>

using Type = CardMessage::Type;
using Mode = CardMessage::Mode;

// Feeds message texts and addresses to readCardMessage, isLoadableWebAddress and readMdictCall and
// compares what comes back. A slot ending in _data fills a table, and Qt Test then runs the slot
// of the same base name once per row, which fetches the columns by name. The expected results
// follow one pattern: malformed or mistyped input turns into a none value, an empty optional or a
// default, not into an exception. The tests share no state, so rows can be added or moved freely.
// The declarations make the enums and optionals usable as column types.
Q_DECLARE_METATYPE(CardMessage::Type)
Q_DECLARE_METATYPE(CardMessage::Mode)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<QRect>)

class TstPanelMessages : public QObject
{
    Q_OBJECT

private slots:
    // Two rows are accepted and the others must fall back to none. An unexpected extra member does
    // not spoil a message, while a type that differs in letter case does.
    void typeAndIgnoredMessages_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Type>("type");
        QTest::newRow("ready") << R"({"type":"ready"})" << Type::ready;
        QTest::newRow("close") << R"({"type":"close","extra":1})" << Type::close;
        // The closing brace is missing, so the parser itself fails. That failure has to end as
        // type none instead of leaving the reader as an exception.
        QTest::newRow("invalid JSON") << R"({"type":"ready")" << Type::none;
        QTest::newRow("empty text") << "" << Type::none;
        // Valid JSON, but the top level is not an object, so there is no member to look up. The
        // next row does the same with a bare string.
        QTest::newRow("array") << R"(["ready"])" << Type::none;
        QTest::newRow("string") << R"("ready")" << Type::none;
        QTest::newRow("no type") << R"({"value":3})" << Type::none;
        QTest::newRow("type not a string") << R"({"type":1})" << Type::none;
        QTest::newRow("unknown type") << R"({"type":"navigate"})" << Type::none;
        QTest::newRow("type case") << R"({"type":"Ready"})" << Type::none;
    }
    void typeAndIgnoredMessages()
    {
        QFETCH(QString, text);
        QFETCH(Type, type);
        QCOMPARE(readCardMessage(text).type, type);
    }

    // The args column holds JSON text, not a JSON value, so it must be written exactly as dump()
    // prints it: without spaces.
    void send_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("args");
        QTest::newRow("with args") << R"({"type":"send","method":"related","args":{"word":"tide"}})"
                                   << "related"
                                   << R"({"word":"tide"})";
        QTest::newRow("no args") << R"({"type":"send","method":"back"})"
                                 << "back"
                                 << "{}";
        // An array in place of the arguments is replaced by an empty object, the same result as
        // when they are absent.
        QTest::newRow("args not an object") << R"({"type":"send","method":"back","args":[1]})"
                                            << "back"
                                            << "{}";
        // A bad method does not turn the message into none: it stays a send with an empty method
        // name.
        QTest::newRow("method not a string") << R"({"type":"send","method":7})"
                                             << ""
                                             << "{}";
        // The raw string literal leaves the escape as plain characters, so it is the JSON parser
        // that decodes it into é.
        QTest::newRow("unicode method") << R"({"type":"send","method":"s\u00e9"})"
                                        << "sé"
                                        << "{}";
    }
    void send()
    {
        QFETCH(QString, text);
        QFETCH(QString, method);
        QFETCH(QString, args);
        const CardMessage m = readCardMessage(text);
        QCOMPARE(m.type, Type::send);
        QCOMPARE(m.method, method);
        // Comparing the text tells an empty object, "{}", from a null value, which would print as
        // "null".
        QCOMPARE(QString::fromStdString(m.args.dump()), args);
    }

    // A rendered message carries seq and a height message carries value. Each row also expects the
    // other optional to stay empty.
    void numbersAreFiniteAndClamped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<int>>("seq");
        QTest::addColumn<std::optional<double>>("height");
        QTest::newRow("seq") << R"({"type":"rendered","seq":3})" << std::optional<int>(3)
                             << std::optional<double>();
        // The fraction is cut, not rounded: 4.9 gives 4, where rounding would give 5.
        QTest::newRow("seq real cut")
            << R"({"type":"rendered","seq":4.9})" << std::optional<int>(4) << std::optional<double>();
        // 1e300 does not fit an int, and converting it directly is undefined behaviour in C++, so
        // the limit has to be applied while it is still a double.
        QTest::newRow("seq huge") << R"({"type":"rendered","seq":1e300})" << std::optional<int>(INT_MAX)
                                  << std::optional<double>();
        QTest::newRow("seq very negative") << R"({"type":"rendered","seq":-1e300})"
                                           << std::optional<int>(INT_MIN) << std::optional<double>();
        // Numbers in quotes are not converted. The result is empty, exactly as for an absent
        // member.
        QTest::newRow("seq string") << R"({"type":"rendered","seq":"5"})" << std::optional<int>()
                                    << std::optional<double>();
        QTest::newRow("seq absent") << R"({"type":"rendered"})" << std::optional<int>()
                                    << std::optional<double>();
        QTest::newRow("height") << R"({"type":"height","value":212.5})" << std::optional<int>()
                                << std::optional<double>(212.5);
        // Zero is a reported height and must arrive as a held 0, distinct from the empty optional
        // of the rows below.
        QTest::newRow("height zero") << R"({"type":"height","value":0})" << std::optional<int>()
                                     << std::optional<double>(0);
        // Heights stop at 100000, although 1e308 is still a finite double.
        QTest::newRow("height huge") << R"({"type":"height","value":1e308})" << std::optional<int>()
                                     << std::optional<double>(100000);
        QTest::newRow("height string")
            << R"({"type":"height","value":"300"})" << std::optional<int>() << std::optional<double>();
        QTest::newRow("height null") << R"({"type":"height","value":null})" << std::optional<int>()
                                     << std::optional<double>();
        // A boolean does not count as the number 1.
        QTest::newRow("height bool") << R"({"type":"height","value":true})" << std::optional<int>()
                                     << std::optional<double>();
    }
    void numbersAreFiniteAndClamped()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<int>, seq);
        QFETCH(std::optional<double>, height);
        const CardMessage m = readCardMessage(text);
        // Comparing the optionals themselves checks presence as well as value, so an empty one
        // does not equal a held 0.
        QCOMPARE(m.seq, seq);
        QCOMPARE(m.height, height);
    }

    // The rounding row shows that edges are rounded, not sizes. Left 0.5 becomes 1 and top 10.4
    // becomes 10; right 0.5 + 100.2 = 100.7 becomes 101 and bottom 10.4 + 50.1 = 60.5 becomes 61.
    // QRect's second point is the last pixel inside, hence 100 and 60. The height is therefore 51,
    // although 50.1 alone would round to 50.
    void content_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<QRect>>("rect");
        QTest::newRow("mdict")
            << R"({"type":"content","mode":"mdict","rect":{"x":0,"y":90,"width":400,"height":320}})"
            << Mode::mdict << "" << std::optional<QRect>(QRect(0, 90, 400, 320));
        // Edges are rounded, halves away from zero.
        QTest::newRow("rounded edges")
            << R"({"type":"content","mode":"web","url":"https://a.example/w","rect":{"x":0.5,"y":10.4,"width":100.2,"height":50.1}})"
            << Mode::web << "https://a.example/w"
            << std::optional<QRect>(QRect(QPoint(1, 10), QPoint(100, 60)));
        // Without a rect the optional is empty, which a receiver can tell apart from a rectangle
        // of zero size.
        QTest::newRow("no rect keeps")
            << R"({"type":"content","mode":"mdict"})" << Mode::mdict << "" << std::optional<QRect>();
        QTest::newRow("rect not an object") << R"({"type":"content","mode":"mdict","rect":[1,2,3,4]})"
                                            << Mode::mdict << "" << std::optional<QRect>();
        // An object with some members missing still yields a rectangle: here 40 wide and 0 high at
        // the origin.
        QTest::newRow("absent members read 0")
            << R"({"type":"content","mode":"mdict","rect":{"width":40}})" << Mode::mdict << ""
            << std::optional<QRect>(QRect(0, 0, 40, 0));
        QTest::newRow("wrong member types read 0")
            << R"({"type":"content","mode":"mdict","rect":{"x":"5","y":null,"width":40,"height":{}}})"
            << Mode::mdict << "" << std::optional<QRect>(QRect(0, 0, 40, 0));
        // Each member is held between 0 and 100000 on its own: x -50 becomes 0, y and width 1e300
        // become 100000, height -3 becomes 0.
        QTest::newRow("clamped members")
            << R"({"type":"content","mode":"mdict","rect":{"x":-50,"y":1e300,"width":1e300,"height":-3}})"
            << Mode::mdict << "" << std::optional<QRect>(QRect(0, 100000, 100000, 0));
        QTest::newRow("mode none") << R"({"type":"content","mode":"none"})" << Mode::none << ""
                                   << std::optional<QRect>();
        // The address is read independently of the mode, so it survives a missing mode.
        QTest::newRow("mode absent") << R"({"type":"content","url":"https://a.example/"})" << Mode::none
                                     << "https://a.example/" << std::optional<QRect>();
        QTest::newRow("mode not a string")
            << R"({"type":"content","mode":2})" << Mode::none << "" << std::optional<QRect>();
        QTest::newRow("url not a string") << R"({"type":"content","mode":"web","url":["https://a.example/"]})"
                                          << Mode::web << "" << std::optional<QRect>();
    }
    void content()
    {
        QFETCH(QString, text);
        QFETCH(Mode, mode);
        QFETCH(QString, url);
        QFETCH(std::optional<QRect>, rect);
        const CardMessage m = readCardMessage(text);
        QCOMPARE(m.type, Type::content);
        QCOMPARE(m.mode, mode);
        QCOMPARE(m.url, url);
        QCOMPARE(m.rect, rect);
    }

    // The check needs both an http or https scheme and a host. It is tested apart from the
    // parsing, which hands the address on as text.
    void contentLoadsOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loads");
        QTest::newRow("https") << "https://dict.example/word?w=tide" << true;
        QTest::newRow("http") << "http://dict.example/" << true;
        // Schemes are case-insensitive in URLs, so a plain text comparison with "https" would
        // wrongly refuse this one.
        QTest::newRow("upper-case scheme") << "HTTPS://dict.example/" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
        // This address has a host, so it is the scheme that rules it out.
        QTest::newRow("panel scheme") << "quokka-panel://panel.quokka.invalid/panel.html" << false;
        // The scheme is right here, but three slashes leave the host empty.
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("empty") << "" << false;
    }
    void contentLoadsOnlyWebAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, loads);
        QCOMPARE(isLoadableWebAddress(url), loads);
    }

    // A call is an array of exactly two elements, a string and then a JSON value of whatever type.
    // The value column is JSON text, so a string keeps its quotes.
    void mdictCalls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::newRow("lookup") << R"(["lookup","tide"])" << true << "lookup"
                                << R"("tide")";
        QTest::newRow("any value") << R"(["missing",true])" << true << "missing"
                                   << "true";
        QTest::newRow("object value") << R"(["audio",{"a":1}])" << true << "audio"
                                      << R"({"a":1})";
        QTest::newRow("one element") << R"(["lookup"])" << false << ""
                                     << "";
        QTest::newRow("three elements") << R"(["lookup","a","b"])" << false << ""
                                        << "";
        QTest::newRow("kind not a string") << R"([1,"a"])" << false << ""
                                           << "";
        QTest::newRow("object") << R"({"kind":"lookup"})" << false << ""
                                << "";
        QTest::newRow("invalid") << R"(["lookup",)" << false << ""
                                 << "";
    }
    void mdictCalls()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, kind);
        QFETCH(QString, value);
        const auto call = readMdictCall(text);
        QCOMPARE(call.has_value(), accepted);
        // A rejected call has nothing to dereference. The empty kind and value in those rows are
        // fillers that are not compared.
        if (call) {
            QCOMPARE(call->kind, kind);
            QCOMPARE(QString::fromStdString(call->value.dump()), value);
        }
    }
};

// No application object is created, so code tested here must work without an event loop.
QTEST_APPLESS_MAIN(TstPanelMessages)
#include "tst_panel_messages.moc"
