// The slider captcha against the stand-in over the real server client: the replies' edge cases
// (fractions cut to integers, a 400 envelope without an answer, "pass" as text, a 502, a challenge
// without "expires_in"), and the puzzle's controller and view: the trail's 31-sample cap, a drag end
// without a start, the third rejection and the count after it, the new puzzle 1200 ms after a
// rejection, and the piece held inside the picture.
#include "platform/clock.h"
#include "qk_slider_captcha/slider_captcha_client.h"
#include "qk_slider_captcha/slider_captcha_controller.h"
#include "qk_slider_captcha/slider_captcha_widget.h"
#include "services/api/api_client.h"
#include "support/standin_server.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

using nlohmann::json;

namespace {

// The application clock, faked for one test.
struct ScopedFakeClock
{
    // Held by value so that the address given to qk::Clock stays good for the object's whole life.
    // The destructor's body runs before members are destroyed, so the global pointer is cleared
    // while the clock still exists.
    qk::FakeClock clock;
    ScopedFakeClock() { qk::Clock::setInstance(&clock); }
    ~ScopedFakeClock() { qk::Clock::setInstance(nullptr); }
    void advance(int64_t ms) { clock.advance(ms); }
};

const QString kBase = QStringLiteral("/api/v1/captcha");
const QString kGenerate = QStringLiteral("/api/v1/captcha/slider/generate");
const QString kVerify = QStringLiteral("/api/v1/captcha/slider/verify");

// Encodes in memory: the image is written as PNG into a QBuffer over bytes, then turned into the
// Base64 text that a JSON field can carry.
std::string pngBase64(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

// A challenge as the server sends it, 300 × 200 with a piece of 60.
json challenge()
{
    return {{"token", "tok-1"},
            {"background", pngBase64(300, 200, Qt::darkCyan)},
            {"slider", pngBase64(60, 60, Qt::yellow)},
            {"start_x", 0},
            {"start_y", 40},
            {"width", 300},
            {"height", 200},
            {"slider_size", 60},
            {"expires_in", 120}};
}

// What a call gave: its failure, or the record's fields that matter here.
template<typename T>
QString outcome(const qk::Future<T> &f)
{
    // The order matters: the result is read only after the future is known to be ready and free of
    // an error. A call that does not finish becomes the word "hung", which no row expects, so it
    // fails the comparison with a readable text.
    if (!waitReady(f))
        return QStringLiteral("hung");
    if (f.hasError())
        return QStringLiteral("fails");
    // Both branches read fields of their own record, so the choice has to be made at compile time.
    // Any type but SliderChallenge is taken for a SliderVerifyResult.
    if constexpr (std::is_same_v<T, SliderChallenge>) {
        const SliderChallenge &c = f.result();
        return QStringLiteral("challenge %1 at %2,%3 %4x%5 piece %6")
            .arg(c.token)
            .arg(c.startX)
            .arg(c.startY)
            .arg(c.width)
            .arg(c.height)
            .arg(c.pieceSize);
    } else {
        const SliderVerifyResult &r = f.result();
        // The three texts go in through one arg call, so a "%2" inside a ticket would not be
        // replaced in turn. A missing ticket or reason shows as "-", which keeps it apart from an
        // empty one.
        return QStringLiteral("%1 ticket=%2 reason=%3")
            .arg(r.passed ? QStringLiteral("passed") : QStringLiteral("rejected"),
                 r.ticket.value_or(QStringLiteral("-")), r.reason.value_or(QStringLiteral("-")));
    }
}

} // namespace

class TstSliderCaptcha : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    // Declared after the server and therefore destroyed before it, so the HTTP client is gone by
    // the time the server process object goes.
    std::shared_ptr<ApiClient> m_api;
    std::shared_ptr<HttpSliderCaptchaClient> m_client;

    // The stand-in answers the next call to path with this status and body.
    void answerOnce(const QString &path, int status, const json &body)
    {
        // The body goes out exactly as dumped, so a row decides for itself whether there is an
        // envelope around the data and what is in it.
        m_server.addFault({{"path", path.toStdString()},
                           {"status", status},
                           {"body", body.dump()},
                           {"content_type", "application/json"}});
    }

    json verifyRequests() { return m_server.requests(kVerify); }

    // The place the stand-in's latest puzzle accepts.
    QPoint solution()
    {
        const qk::Future<HttpResponse> got = m_api->http->get(QStringLiteral("/__captcha/slider"));
        if (!waitReady(got) || got.hasError())
            return {};
        const json data = json::parse(got.result().body.toStdString())["data"];
        return {data["x"].get<int>(), data["y"].get<int>()};
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        ApiClientConfig config;
        // The address is known only once the server runs, so the client is built after start() and
        // then shared by the slots.
        config.apiBaseUrl = m_server.baseUrl();
        m_api = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        m_client = std::make_shared<HttpSliderCaptchaClient>(m_api->http, kBase);
    }

    void init() { m_server.reset(); }

    void replies_data()
    {
        QTest::addColumn<bool>("verify");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // The JSON body is kept as text, in a QByteArray column that QtTest can store and fetch
        // without further registration. replies() parses it again.
        auto row = [](const char *name, bool verify, int status, const json &body, const QString &expected) {
            QTest::newRow(name) << verify << status << QByteArray::fromStdString(body.dump()) << expected;
        };
        json fraction = challenge();
        // 37.9 becomes 37 and 40.2 becomes 40. Rounding 37.9 to the nearest integer would give 38
        // and fail the row.
        fraction["start_x"] = 37.9;
        fraction["start_y"] = 40.2;
        row("a fraction is cut toward zero", false, 200, {{"code", 0}, {"message", "ok"}, {"data", fraction}},
            "challenge tok-1 at 37,40 300x200 piece 60");
        row("the bare challenge reads as the enveloped one", false, 200, challenge(),
            "challenge tok-1 at 0,40 300x200 piece 60");
        json noExpiry = challenge();
        noExpiry.erase("expires_in");
        row("a challenge without expires_in fails", false, 200, {{"code", 0}, {"data", noExpiry}}, "fails");
        row("a 503 on generate fails", false, 503, {{"code", 503}, {"message", "down"}}, "fails");
        // The one HTTP error here that counts as an answer: the server judged the attempt and
        // refused it. The 502 below says nothing about the attempt and stays a failure.
        row("a 400 with null data is a rejection", true, 400,
            {{"code", 400}, {"message", "bad answer"}, {"data", nullptr}}, "rejected ticket=- reason=-");
        // Only a real JSON true passes. The ticket is still read, so it shows next to the
        // rejection.
        row("pass as text is not passed", true, 200,
            {{"code", 0}, {"data", {{"pass", "true"}, {"ticket", "t1"}}}}, "rejected ticket=t1 reason=-");
        row("a passed answer hands its ticket", true, 200,
            {{"code", 0}, {"data", {{"pass", true}, {"ticket", "t2"}, {"ticket_ttl", 300}}}},
            "passed ticket=t2 reason=-");
        row("a rejection keeps its reason", true, 200,
            {{"code", 0}, {"data", {{"pass", false}, {"reason", "far"}}}}, "rejected ticket=- reason=far");
        // One field of the wrong type spoils the whole reply, even though pass and ticket are
        // good.
        row("a ticket_ttl that is not a number fails", true, 200,
            {{"code", 0}, {"data", {{"pass", true}, {"ticket", "t3"}, {"ticket_ttl", "soon"}}}}, "fails");
        row("a 502 on verify fails", true, 502, {{"code", 502}, {"message", "bad gateway"}}, "fails");
    }
    void replies()
    {
        QFETCH(bool, verify);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        // The reply has to be in place before the call starts. It does not depend on the
        // coordinates or the trail sent below.
        answerOnce(verify ? kVerify : kGenerate, status, json::parse(body.toStdString()));
        if (verify)
            QCOMPARE(outcome(m_client->verify(QStringLiteral("tok-1"), 10, 40, {{0, 0, 40}, {5, 10, 40}})),
                     expected);
        else
            QCOMPARE(outcome(m_client->generate(QStringLiteral("sms"))), expected);
    }

    void aLongDragSendsAtMost31Samples_data()
    {
        QTest::addColumn<int>("moves");
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("samples");
        // 1 start + 29 movements + 1 end = 31, so 71 of the 100 movements are left out. Below the
        // cap nothing is lost: 1 + 3 + 1 = 5.
        QTest::newRow("100 movements: the start, 29 movements and the end") << 100 << true << 31;
        QTest::newRow("3 movements") << 3 << true << 5;
        QTest::newRow("an end without a start") << 0 << false << 1;
    }
    void aLongDragSendsAtMost31Samples()
    {
        QFETCH(int, moves);
        QFETCH(bool, started);
        QFETCH(int, samples);
        // Installed before the controller exists, so that the sample times come from this clock
        // and can be compared exactly.
        ScopedFakeClock clock;
        SliderCaptchaController controller(m_client);
        QVERIFY(waitReady(controller.load()));
        QCOMPARE(controller.state().kind, SliderCaptchaKind::ready);
        const QPoint answer = solution();
        // Without a start there are no movements either, so the end of the drag supplies the
        // single sample.
        if (started)
            controller.onDragStart(0, answer.y());
        for (int i = 1; i <= moves; ++i) {
            clock.advance(10);
            // Integer steps towards the answer that land on it exactly at i = moves: for x = 150
            // and 3 movements, 50, 100 and 150. With no movements the loop does not run, so
            // nothing is divided by zero.
            controller.onDragUpdate(answer.x() * i / moves, answer.y());
        }
        clock.advance(10);
        const auto verified = controller.onDragEnd(answer.x(), answer.y());
        QTRY_VERIFY(controller.state().kind != SliderCaptchaKind::verifying);
        // Kept before the clock moves on, because a rejected attempt is followed by a new puzzle
        // and its state goes back to ready.
        const SliderCaptchaKind judged = controller.state().kind;
        clock.advance(SliderCaptchaController::kReloadDelayMs);
        QVERIFY(waitReady(verified));
        // The request log holds the body as a string inside its own JSON, so it has to be parsed
        // once more.
        const json sent = json::parse(verifyRequests().back()["body"].get<std::string>());
        QCOMPARE(int(sent["trail"].size()), samples);
        // Times count from the first sample, not from the clock's own zero.
        QCOMPARE(sent["trail"][0]["t"].get<int>(), 0);
        QCOMPARE(sent["trail"].back()["x"].get<int>(), answer.x());
        // The clock moves 10 ms before each movement and once more before the end: 1010 ms for 100
        // movements, 40 ms for 3. The cap must therefore drop samples before the end and not the
        // end itself.
        if (started)
            QCOMPARE(sent["trail"].back()["t"].get<int>(), 10 * (moves + 1));
        // The stand-in accepts no trail of fewer than two samples.
        QCOMPARE(judged, samples >= 2 ? SliderCaptchaKind::passed : SliderCaptchaKind::failed);
    }

    void theThirdRejectionIsTooManyAndTheCountStartsAgain()
    {
        ScopedFakeClock clock;
        SliderCaptchaController controller(m_client);
        QVERIFY(waitReady(controller.load()));
        QList<SliderCaptchaKind> seen;
        // Four attempts, because the third gives failedTooMany and the fourth shows that counting
        // has started again.
        for (int attempt = 0; attempt < 4; ++attempt) {
            QCOMPARE(controller.state().kind, SliderCaptchaKind::ready);
            const QString before = controller.challenge()->token;
            controller.onDragStart(0, 0);
            const auto verified = controller.onDragEnd(0, 0); // far from the hole
            QTRY_VERIFY(controller.state().kind != SliderCaptchaKind::verifying);
            seen << controller.state().kind;
            // The new puzzle waits 1200 ms after the rejection.
            clock.advance(SliderCaptchaController::kReloadDelayMs - 1);
            QCOMPARE(controller.state().kind, seen.last());
            clock.advance(1);
            QVERIFY(waitReady(verified));
            // A rejection is an answer: the optional holds a result whose passed is false. A
            // failed request leaves the optional empty instead.
            QVERIFY(verified.result() && !verified.result()->passed);
            QCOMPARE(controller.state().kind, SliderCaptchaKind::ready);
            QVERIFY(controller.challenge()->token != before);
        }
        QCOMPARE(seen,
                 (QList<SliderCaptchaKind>{SliderCaptchaKind::failed, SliderCaptchaKind::failed,
                                           SliderCaptchaKind::failedTooMany, SliderCaptchaKind::failed}));
        // The third rejection set the count back to 0, so the fourth makes it 1.
        QCOMPARE(controller.rejections(), 1);
    }

    void aFailedRequestIsAnErrorNotARejection()
    {
        SliderCaptchaController controller(m_client);
        QVERIFY(waitReady(controller.load()));
        // Set after load(), so that generating the puzzle goes through and verifying it is what
        // fails.
        answerOnce(kVerify, 502, {{"code", 502}});
        controller.onDragStart(0, 0);
        const auto verified = controller.onDragEnd(5, 5);
        QVERIFY(waitReady(verified));
        QVERIFY(!verified.result());
        QCOMPARE(controller.state().kind, SliderCaptchaKind::error);
        QCOMPARE(controller.rejections(), 0);
    }

    void thePieceStaysInsideThePicture_data()
    {
        QTest::addColumn<QPointF>("drag");
        QTest::addColumn<QPoint>("sent");
        // The puzzle is 300 picture pixels shown 288 wide: the piece ends at 300 - 60 = 240 at most.
        QTest::newRow("far right and down") << QPointF(2000, 2000) << QPoint(240, 140);
        QTest::newRow("far left and up") << QPointF(-2000, -2000) << QPoint(0, 0);
    }
    void thePieceStaysInsideThePicture()
    {
        QFETCH(QPointF, drag);
        QFETCH(QPoint, sent);
        // Both replies are fixed in advance: the geometry has to be known for the expected
        // positions, and the verdict plays no part here.
        answerOnce(kGenerate, 200, {{"code", 0}, {"data", challenge()}});
        answerOnce(kVerify, 200, {{"code", 0}, {"data", {{"pass", false}}}});
        SliderCaptchaLocalization texts{"Verify", "", "", "", "", "Close", "Network error", "Drag me"};
        SliderCaptchaTheme theme;
        SliderCaptchaWidget view(m_client, texts, theme, 320, 320);
        view.resize(320, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Showing the view starts the loading, which ends on a later turn of the event loop.
        QTRY_COMPARE(view.controller().state().kind, SliderCaptchaKind::ready);
        SliderCaptchaPuzzle *puzzle = view.puzzle();
        QTRY_COMPARE(puzzle->piecePosition(), QPointF(0, 40));
        const QPointF from = puzzle->pieceRect().center();
        puzzle->beginDrag(from);
        // Goes in ten steps, so that movements on the way overshoot as well. 200 shown pixels are
        // about 208 picture pixels: from 0,40 the first step down and right stays inside across,
        // but down it would reach 248 and is held at 140.
        for (int i = 1; i <= 10; ++i)
            puzzle->moveDrag(from + drag * (i / 10.0));
        // The drag is given in widget coordinates, the position comes back in picture pixels.
        QCOMPARE(puzzle->piecePosition(), QPointF(sent));
        puzzle->endDrag();
        QTRY_VERIFY(!verifyRequests().empty());
        const json body = json::parse(verifyRequests().back()["body"].get<std::string>());
        QCOMPARE(QPoint(body["x"].get<int>(), body["y"].get<int>()), sent);
        // The end alone could be clamped while the trail still held raw positions, so the samples
        // are checked too.
        for (const json &p : body["trail"]) {
            QVERIFY(p["x"].get<int>() >= 0 && p["x"].get<int>() <= 240);
            QVERIFY(p["y"].get<int>() >= 0 && p["y"].get<int>() <= 140);
        }
    }
};

// The view is a widget and needs the application object that QTEST_MAIN creates; the guiless
// variant would not do.
QTEST_MAIN(TstSliderCaptcha)
#include "tst_slider_captcha.moc"
