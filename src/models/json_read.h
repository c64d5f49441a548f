// Lenient readers for JSON received from the server or read from local caches: each record picks,
// key by key, how strictly a value is read.
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace wire {

using Json = nlohmann::json;

// Texts unchanged, integers in decimal, reals in their shortest form keeping a fractional part
// ("12.0"), booleans as true/false; null and missing are none. Lists and objects give their JSON.
std::optional<QString> textForm(const Json &value);

// The text form trimmed; none when missing or blank.
std::optional<QString> nullableText(const Json &value);

// A whole number in text: blanks around it, an optional sign, then decimal digits or 0x and hex.
std::optional<qint64> parseWholeNumber(QStringView text);

// Integers unchanged, reals rounded half away from zero, anything else through its text form.
std::optional<qint64> asInt(const Json &value);

// Integers unchanged, anything but a real through its text form; reals give none.
std::optional<qint64> intOrTextInt(const Json &value);

// The member of an object, nullptr when absent or when the value is no object.
const Json *member(const Json &object, const char *key);

// The text form of a member; empty when missing or null.
QString textOf(const Json &object, const char *key);
std::optional<QString> nullableTextOf(const Json &object, const char *key);
bool exactlyTrue(const Json &object, const char *key);

QString toQString(const std::string &utf8);
std::string toStd(const QString &text);

// Where each element of a JSON array of objects lies in text (offset and length), found by its
// brackets, quotes and commas alone: no value is read, so the elements can be parsed apart (and
// at once). None when the text is not one array whose elements are all objects. An element's span
// is only its outline: what is inside is checked when the element itself is parsed.
using ElementSpans = std::vector<std::pair<std::size_t, std::size_t>>;
std::optional<ElementSpans> objectArraySpans(const char *text, std::size_t size);

} // namespace wire
