/*
 * Reads numbers from JSON at differing strictness: truncatedNumber works on a bare value, and the
 * others look up a member first. The strict readers throw on a wrong type, while integerOf answers
 * none.
 */
#include "models/wire_numbers.h"

#include <cmath>
#include <stdexcept>

namespace wire {

std::optional<qint64> truncatedNumber(const Json &value)
{
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        return v > quint64(std::numeric_limits<qint64>::max()) ? std::nullopt
                                                               : std::optional<qint64>(qint64(v));
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // Converting a double outside the range of qint64 is undefined, so NaN, infinities and
        // magnitudes from 9.2e18, just under the limit of about 9.223e18, are refused first.
        if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
            return std::nullopt;
        return qint64(std::trunc(v));
    }
    return std::nullopt;
}

std::optional<qint64> strictTruncated(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    const auto number = truncatedNumber(*value);
    // A real too large to convert also ends here and throws, although it is a number.
    if (!number)
        throw std::invalid_argument(std::string("\"") + key + "\" is not a number: " + value->dump());
    return number;
}

std::optional<double> strictReal(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_number())
        throw std::invalid_argument(std::string("\"") + key + "\" is not a number: " + value->dump());
    return value->get<double>();
}

// Reals are refused, not truncated: 3.0 gives none here but 3 from strictTruncated.
std::optional<qint64> integerOf(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || !(value->is_number_integer() || value->is_number_unsigned()))
        return std::nullopt;
    return truncatedNumber(*value);
}

} // namespace wire
