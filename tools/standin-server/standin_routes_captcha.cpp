// The captcha providers: the slider puzzle under "/api/v1/captcha/slider" with generated pictures,
// and a Turnstile stand-in script whose outcome "/__state" sets. "/__captcha/slider" tells tests
// where the latest puzzle's hole is.
#include "standin_routes.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QUuid>

using namespace standin;

namespace {

// Sizes in pixels, shared by the pictures, the hole's random position and the reply. With these
// values x runs from 80 to 259 and y from 0 to 119, so a 60 pixel piece ends at 319 and 179 at
// most and stays inside the background.
constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kPiece = 60;
// Allowed error on each axis, inclusive: for a hole at x = 100, answers from 96 to 104 pass.
constexpr int kTolerance = 4;
// Lifetime of both kinds of proof, 300000 ms. The verify reply gives it in seconds, as 300.
constexpr qint64 kTicketTtlMs = 5 * 60 * 1000;

struct Challenge
{
    int x = 0;
    int y = 0;
};

// What the captcha routes remember between requests. It sits in one struct so that "/__reset" can
// restore all of it, the "pass" outcome included, with a single assignment.
struct CaptchaState
{
    // Unanswered puzzles by token. The first verify call for a token takes its entry out, whatever
    // the answer.
    QHash<QString, Challenge> challenges;
    QString latest;
    // Proof -> expiry (ms since the epoch).
    QHash<QString, qint64> sliderTickets;
    QHash<QString, qint64> turnstileTokens;
    QString turnstileOutcome = QStringLiteral("pass");
};

CaptchaState &state()
{
    static CaptchaState s;
    return s;
}

// The buffer writes straight into bytes, so the PNG is complete there once save() returns. The
// result is bare base64 without a "data:" prefix.
QByteArray pngBase64(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64();
}

// For size 60 the body covers 6 to 54 on both axes and the knob is a circle of radius 7 around
// (30, 6). simplified() merges the two outlines; left overlapping, the default odd-even fill would
// leave their common area empty.
QPainterPath pieceShape(int size)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(6, 6, size - 12, size - 12), 8, 8);
    path.addEllipse(QPointF(size / 2.0, 6), 7, 7);
    return path.simplified();
}

// A background with stripes and circles, its hole at (x, y), and the matching piece.
std::pair<QImage, QImage> pictures(int x, int y)
{
    QImage background(kWidth, kHeight, QImage::Format_ARGB32);
    QPainter p(&background);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, kWidth, kHeight);
    sky.setColorAt(0, QColor(0x3a, 0x7b, 0xd5));
    sky.setColorAt(1, QColor(0xf0, 0x9a, 0x5b));
    p.fillRect(background.rect(), sky);
    auto *random = QRandomGenerator::global();
    for (int i = 0; i < 14; ++i) {
        p.setBrush(QColor::fromHsv(random->bounded(360), 120, 230, 150));
        p.setPen(Qt::NoPen);
        const int r = 10 + random->bounded(30);
        p.drawEllipse(QPoint(random->bounded(kWidth), random->bounded(kHeight)), r, r);
    }
    // Painting has to finish here, because the background is read as a source image for the piece
    // below.
    p.end();

    const QPainterPath shape = pieceShape(kPiece);
    QImage piece(kPiece, kPiece, QImage::Format_ARGB32);
    piece.fill(Qt::transparent);
    QPainter pp(&piece);
    pp.setRenderHint(QPainter::Antialiasing);
    pp.setClipPath(shape);
    // The piece is copied before the hole is darkened, so it shows the untouched picture. The same
    // shape serves as clip here and as fill below, which makes piece and hole fit each other.
    pp.drawImage(QPoint(0, 0), background, QRect(x, y, kPiece, kPiece));
    pp.end();

    QPainter hole(&background);
    hole.setRenderHint(QPainter::Antialiasing);
    hole.translate(x, y);
    hole.fillPath(shape, QColor(0, 0, 0, 140));
    hole.end();
    return {background, piece};
}

} // namespace

// Checks a proof and uses it up. Any provider other than "turnstile" is looked up among the slider
// tickets. A known token is erased even when it has expired, so a second call with it returns
// false.
bool standin::consumeCaptchaToken(const QString &provider, const QString &token)
{
    auto &s = state();
    auto &table = provider == u"turnstile" ? s.turnstileTokens : s.sliderTickets;
    const auto it = table.constFind(token);
    if (token.isEmpty() || it == table.cend())
        return false;
    // The expiry is read before erase(), which invalidates the iterator.
    const bool fresh = *it >= nowMs();
    table.erase(it);
    return fresh;
}

void registerCaptchaRoutes(StandinServer &server)
{
    // Reset and state changes return no response from this hook, so handling goes on in the
    // caller; only the puzzle query answers here. A "turnstile" value that is not a string leaves
    // the outcome as it was.
    server.m_controlHooks.push_back([](const MiniRequest &r, const Json &b) -> std::optional<MiniResponse> {
        const QString path = QString::fromUtf8(r.rawPath);
        if (path == u"/__reset")
            state() = CaptchaState{};
        if (path == u"/__state" && b.is_object() && b.contains("turnstile") && b["turnstile"].is_string())
            state().turnstileOutcome = text(b, "turnstile");
        if (path == u"/__captcha/slider" && r.method == "GET") {
            const auto &s = state();
            if (s.latest.isEmpty())
                return fail(404, 404, QStringLiteral("no puzzle generated yet"));
            const Challenge c = s.challenges.value(s.latest);
            return ok(Json{{"token", toStd(s.latest)}, {"x", c.x}, {"y", c.y}});
        }
        return std::nullopt;
    });

    server.addRoute(
        "POST", QStringLiteral("/api/v1/captcha/slider/generate"),
        [](const MiniRequest &r, const QRegularExpressionMatch &) {
            if (text(body(r), "scene").isEmpty())
                return fail(400, 400, QStringLiteral("scene is required"));
            auto *random = QRandomGenerator::global();
            // x starts at 80 to keep the hole clear of the piece, which begins at x = 0 and is 60
            // wide. The reply gives away y as "start_y" but not x, which the player has to find.
            const Challenge c{80 + random->bounded(kWidth - kPiece - 80), random->bounded(kHeight - kPiece)};
            const auto [background, piece] = pictures(c.x, c.y);
            const QString token = QUuid::createUuid().toString(QUuid::Id128);
            state().challenges.insert(token, c);
            state().latest = token;
            return ok(Json{{"token", toStd(token)},
                           {"background", pngBase64(background).toStdString()},
                           {"slider", pngBase64(piece).toStdString()},
                           {"start_x", 0},
                           {"start_y", c.y},
                           {"width", kWidth},
                           {"height", kHeight},
                           {"slider_size", kPiece},
                           {"expires_in", 120}});
        });

    server.addRoute(
        "POST", QStringLiteral("/api/v1/captcha/slider/verify"),
        [](const MiniRequest &r, const QRegularExpressionMatch &) {
            // The puzzle is taken out before the answer is judged, so a wrong answer needs a newly
            // generated puzzle.
            const Json b = body(r);
            auto &s = state();
            const QString token = text(b, "token");
            if (!s.challenges.contains(token))
                return MiniResponse::json(400, R"({"code":400,"message":"unknown challenge","data":null})");
            // One answer per puzzle.
            const Challenge c = s.challenges.take(token);
            const bool numbers =
                b.contains("x") && b["x"].is_number() && b.contains("y") && b["y"].is_number();
            const int samples = b.contains("trail") && b["trail"].is_array() ? int(b["trail"].size()) : 0;
            // The type check comes first, so get<int>() is not reached for missing or non-numeric
            // coordinates. Fractions are cut off: 104.9 counts as 104. A trail with fewer than two
            // samples fails even when the position is right.
            if (!numbers || std::abs(b["x"].get<int>() - c.x) > kTolerance ||
                std::abs(b["y"].get<int>() - c.y) > kTolerance || samples < 2)
                return ok(Json{{"pass", false}, {"reason", "mismatch"}});
            const QString ticket = QStringLiteral("slider-") + QUuid::createUuid().toString(QUuid::Id128);
            s.sliderTickets.insert(ticket, nowMs() + kTicketTtlMs);
            return ok(Json{{"pass", true}, {"ticket", toStd(ticket)}, {"ticket_ttl", kTicketTtlMs / 1000}});
        });

    // Explicit-render Turnstile: render() answers through the parameters' callbacks as the stand-in
    // is told ("pass", "fail", "empty", "hang").
    server.addRoute(
        "GET", QStringLiteral("/turnstile/v0/api.js"),
        [](const MiniRequest &r, const QRegularExpressionMatch &) {
            auto &s = state();
            QString token;
            // The token is made when the script is served, not when render() runs, so several
            // renders from one load hand out the same single-use token. Under other outcomes it
            // stays empty.
            if (s.turnstileOutcome == u"pass") {
                token = QStringLiteral("turnstile-") + QUuid::createUuid().toString(QUuid::Id128);
                s.turnstileTokens.insert(token, nowMs() + kTicketTtlMs);
            }
            const QString onload = r.queryValue(QStringLiteral("onload"));
            // Both values go in as JSON strings, which brings their quotes and escapes along. The
            // callback runs 50 ms after render() returns; an outcome such as "hang" matches
            // neither branch, so no callback fires.
            QString script =
                QStringLiteral("(function(){var outcome=%1,token=%2;"
                               "window.turnstile={render:function(el,p){var n=typeof "
                               "el==='string'?document.querySelector(el):el;"
                               "if(n){n.setAttribute('data-rendered','1');}"
                               "setTimeout(function(){if(outcome==='pass'||outcome==='empty'){p.callback("
                               "outcome==='pass'?token:'');}"
                               "else if(outcome==='fail'){p['error-callback']('110200');}},50);return 'w0';},"
                               "execute:function(){},reset:function(){},remove:function(){}};")
                    .arg(QString::fromStdString(Json(toStd(s.turnstileOutcome)).dump()),
                         QString::fromStdString(Json(toStd(token)).dump()));
            // The name is pasted into the script as code, so it has to look like a plain
            // identifier; a dotted name such as "app.ready" is left out. The call comes after
            // window.turnstile is set, and only if the page has already defined the function.
            if (!onload.isEmpty() && onload.size() < 64 &&
                QRegularExpression(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$")).match(onload).hasMatch())
                script += QStringLiteral("if(typeof window.%1==='function'){window.%1();}").arg(onload);
            script += QStringLiteral("})();");
            MiniResponse js;
            js.setHeader("Content-Type", "application/javascript; charset=utf-8");
            js.body = script.toUtf8();
            return js;
        });
}
