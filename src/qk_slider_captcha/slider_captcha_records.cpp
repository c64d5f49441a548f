/*
 * Turns the server's JSON into records, strictly for a challenge and leniently for a verdict.
 * SliderChallenge::fromJson() reads its keys through helpers that check presence and type and
 * throw through bad(), then checks the sizes against each other. SliderVerifyResult::fromJson()
 * starts from not passed and throws just for a mistyped ticket or ticket_ttl.
 */
#include "qk_slider_captcha/slider_captcha_records.h"

#include <cmath>
#include <stdexcept>

namespace {
using json = nlohmann::json;

[[noreturn]] void bad(const std::string &what)
{
    throw std::invalid_argument("unreadable slider challenge: " + what);
}

QString requiredText(const json &map, const char *key)
{
    // The key must be known to exist before it is read: operator[] on a const json has no defined
    // result for a missing key.
    if (!map.contains(key) || !map[key].is_string())
        bad(std::string(key) + " missing or not text");
    return QString::fromStdString(map[key].get<std::string>());
}

int requiredInt(const json &map, const char *key)
{
    if (!map.contains(key) || !map[key].is_number())
        bad(std::string(key) + " missing or not a number");
    const double v = map[key].get<double>();
    // Checked before the cast, since converting a double outside int's range is undefined; 1e9
    // fits in 32 bits.
    if (!std::isfinite(v) || std::abs(v) > 1e9)
        bad(std::string(key) + " out of range");
    // Fractions are cut towards zero: 12.9 becomes 12 and -3.7 becomes -3.
    return int(std::trunc(v));
}

QByteArray decodeBase64(const json &map, const char *key)
{
    const QString text = requiredText(map, key);
    if (text.size() > SliderChallenge::kMaxBase64Chars)
        bad(std::string(key) + " too large");
    // The abort option makes a stray character an error instead of being skipped. Characters
    // outside Latin-1 become question marks in toLatin1() and fail the same way.
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        bad(std::string(key) + " is not base64");
    return decoded.decoded;
}
} // namespace

SliderChallenge SliderChallenge::fromJson(const json &map)
{
    if (!map.is_object())
        bad("not an object");
    SliderChallenge c;
    c.token = requiredText(map, "token");
    c.backgroundImage = decodeBase64(map, "background");
    c.pieceImage = decodeBase64(map, "slider");
    c.startX = requiredInt(map, "start_x");
    c.startY = requiredInt(map, "start_y");
    c.width = requiredInt(map, "width");
    c.height = requiredInt(map, "height");
    c.pieceSize = requiredInt(map, "slider_size");
    if (!map.contains("expires_in") || !map["expires_in"].is_number())
        bad("expires_in missing or not a number");
    // Zero or negative sizes divide by zero and invert the drag clamp.
    if (c.width <= 0 || c.height <= 0 || c.pieceSize <= 0)
        bad("sizes must be positive");
    // Keeps width - pieceSize and height - pieceSize, the upper ends of the drag range, from going
    // below zero. Equal sizes pass and leave a range of 0 to 0.
    if (c.pieceSize > c.width || c.pieceSize > c.height)
        bad("piece larger than the picture");
    if (c.width > kMaxSide || c.height > kMaxSide)
        bad("picture too large");
    return c;
}

SliderVerifyResult SliderVerifyResult::fromJson(const json &map)
{
    SliderVerifyResult r;
    if (!map.is_object())
        return r;
    // Nothing but a JSON true passes; 1 or "true" counts as a rejection.
    r.passed = map.contains("pass") && map["pass"].is_boolean() && map["pass"].get<bool>();
    // An absent or null ticket leaves the field empty, so a passed result can come without one.
    if (map.contains("ticket") && map["ticket"].is_string())
        r.ticket = QString::fromStdString(map["ticket"].get<std::string>());
    else if (map.contains("ticket") && !map["ticket"].is_null())
        throw std::invalid_argument("ticket is not text");
    if (map.contains("ticket_ttl") && !map["ticket_ttl"].is_null() && !map["ticket_ttl"].is_number())
        throw std::invalid_argument("ticket_ttl is not a number");
    if (map.contains("reason") && map["reason"].is_string())
        r.reason = QString::fromStdString(map["reason"].get<std::string>());
    return r;
}
