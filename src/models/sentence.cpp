#include "models/sentence.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

using nlohmann::json;

// The text form of a JSON value: none for null; integers in decimal; reals in their shortest form
// with a fractional part kept ("12.0").
std::optional<QString> textForm(const json &value)
{
    switch (value.type()) {
    case json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string &>());
    case json::value_t::number_integer:
        return QString::number(value.get<std::int64_t>());
    case json::value_t::number_unsigned:
        return QString::number(value.get<std::uint64_t>());
    case json::value_t::number_float: {
        char buffer[64];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
        if (ec != std::errc())
            return std::nullopt;
        std::string text(buffer, end);
        if (text.find_first_not_of("-0123456789") == std::string::npos)
            text += ".0";
        return QString::fromStdString(text);
    }
    case json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case json::value_t::null:
    case json::value_t::discarded:
        return std::nullopt;
    default:
        return QString::fromStdString(value.dump());
    }
}

// A whole number written as text: blanks around it, an optional sign, decimal digits or 0x and
// hexadecimal digits.
std::optional<qint64> parseWholeNumber(QString text)
{
    text = text.trimmed();
    bool negative = false;
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        negative = text.startsWith(u'-');
        text.remove(0, 1);
    }
    int base = 10;
    if (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"))) {
        base = 16;
        text.remove(0, 2);
    }
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool decimal = u >= u'0' && u <= u'9';
        const bool hex = decimal || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!(base == 10 ? decimal : hex))
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong magnitude = text.toULongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    const auto max = static_cast<qulonglong>(std::numeric_limits<qint64>::max());
    if (negative) {
        if (magnitude > max + 1)
            return std::nullopt;
        return magnitude == max + 1 ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(magnitude);
    }
    if (magnitude > max)
        return std::nullopt;
    return static_cast<qint64>(magnitude);
}

std::optional<qint64> asInt(const json &value)
{
    switch (value.type()) {
    case json::value_t::number_integer:
        return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(v);
    }
    case json::value_t::number_float: {
        const double v = value.get<double>();
        // Rounded halves away from zero; values outside the 64-bit range are unreadable.
        if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
            return std::nullopt;
        return static_cast<qint64>(std::llround(v));
    }
    default: {
        const auto text = textForm(value);
        if (!text)
            return std::nullopt;
        return parseWholeNumber(*text);
    }
    }
}

const json *member(const json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString textOf(const json &object, const char *key)
{
    const json *value = member(object, key);
    return value ? textForm(*value).value_or(QString()) : QString();
}

std::optional<qint64> intOf(const json &object, const char *key)
{
    const json *value = member(object, key);
    return value ? asInt(*value) : std::nullopt;
}

} // namespace

SubtitleWord SubtitleWord::fromJson(const nlohmann::json &object)
{
    SubtitleWord word;
    word.text = textOf(object, "text");
    word.startMs = intOf(object, "start_ms").value_or(0);
    word.endMs = intOf(object, "end_ms").value_or(0);
    return word;
}

std::optional<Sentence> Sentence::fromTranscriptJson(const nlohmann::json &object)
{
    const auto idx = intOf(object, "idx");
    const auto start = intOf(object, "start_ms");
    const auto end = intOf(object, "end_ms");
    if (!idx || !start || !end)
        return std::nullopt;
    if (*idx < std::numeric_limits<int>::min() || *idx > std::numeric_limits<int>::max())
        return std::nullopt;
    Sentence sentence;
    sentence.idx = static_cast<int>(*idx);
    sentence.startMs = *start;
    sentence.endMs = *end;
    sentence.text = textOf(object, "text");
    if (const json *words = member(object, "words"); words && words->is_array()) {
        for (const json &item : *words) {
            if (item.is_object())
                sentence.words.append(SubtitleWord::fromJson(item));
        }
    }
    return sentence;
}

Sentence Sentence::copyWith(std::optional<QString> newText, std::optional<QString> newTranslation,
                            std::optional<QList<SubtitleWord>> newWords) const
{
    Sentence copy = *this;
    if (newText)
        copy.text = std::move(*newText);
    if (newTranslation)
        copy.translation = std::move(*newTranslation);
    if (newWords)
        copy.words = std::move(*newWords);
    return copy;
}
