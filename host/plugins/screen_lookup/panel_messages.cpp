/*
 * Turns JSON text from the panel's pages into typed values. Parsing runs with exceptions off, so
 * malformed text becomes a discarded value that then fails the object or array test. A card
 * message is sorted by its "type" string, and just the fields of that type are filled while the
 * rest keep their defaults. The helpers test a member's presence and type before reading it, and
 * numbers pass the finite check before they are clamped or cast.
 */
#include "host/plugins/screen_lookup/panel_messages.h"

#include <QUrl>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Heights and rectangles beyond this are no panel's: far larger than any screen, small enough
// that rounding and adding stay exact.
constexpr double kLargest = 100000;

std::optional<double> finiteNumber(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    const double v = it->get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

QString string(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

int rounded(double v)
{
    return static_cast<int>(std::lround(v));
}

QRect readRect(const nlohmann::json &rect)
{
    const auto member = [&rect](const char *key) {
        return std::clamp(finiteNumber(rect, key).value_or(0.0), 0.0, kLargest);
    };
    const double x = member("x"), y = member("y"), width = member("width"), height = member("height");
    const int left = rounded(x), top = rounded(y);
    return QRect(QPoint(left, top), QPoint(rounded(x + width) - 1, rounded(y + height) - 1));
}

} // namespace

CardMessage readCardMessage(const QString &text)
{
    CardMessage message;
    const auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (!json.is_object())
        return message;
    const QString type = string(json, "type");
    if (type == u"ready") {
        message.type = CardMessage::Type::ready;
    } else if (type == u"send") {
        message.type = CardMessage::Type::send;
        message.method = string(json, "method");
        if (const auto it = json.find("args"); it != json.end() && it->is_object())
            message.args = *it;
    } else if (type == u"rendered") {
        message.type = CardMessage::Type::rendered;
        // The clamp must precede the cast, because converting a double outside int's range is
        // undefined: 7.9 gives 7, 1e12 gives INT_MAX.
        if (const auto seq = finiteNumber(json, "seq"))
            message.seq = static_cast<int>(std::trunc(std::clamp(*seq, double(INT_MIN), double(INT_MAX))));
    } else if (type == u"height") {
        message.type = CardMessage::Type::height;
        if (const auto value = finiteNumber(json, "value"))
            message.height = std::clamp(*value, -kLargest, kLargest);
    } else if (type == u"content") {
        message.type = CardMessage::Type::content;
        const QString mode = string(json, "mode");
        message.mode = mode == u"mdict" ? CardMessage::Mode::mdict
                       : mode == u"web" ? CardMessage::Mode::web
                                        : CardMessage::Mode::none;
        message.url = string(json, "url");
        if (const auto it = json.find("rect"); it != json.end() && it->is_object())
            message.rect = readRect(*it);
    } else if (type == u"close") {
        message.type = CardMessage::Type::close;
    }
    return message;
}

std::optional<MdictCall> readMdictCall(const QString &text)
{
    const auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
    // The array and size tests must come first, since reading a missing index of a const array is
    // undefined.
    if (!json.is_array() || json.size() != 2 || !json[0].is_string())
        return std::nullopt;
    return MdictCall{QString::fromStdString(json[0].get<std::string>()), json[1]};
}

bool isLoadableWebAddress(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    // The host test also turns away text such as "http:page", which has a scheme but names no
    // server.
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}
