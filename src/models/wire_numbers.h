// Number readers shared by the wire records whose keys are strictly typed.
#pragma once

#include "models/json_read.h"

#include <optional>

namespace wire {

// An integer unchanged, a real truncated toward zero; anything else (texts included) is none.
std::optional<qint64> truncatedNumber(const Json &value);

// A strictly typed member: missing or null is none, a number is truncated, anything else throws
// std::invalid_argument naming the key.
std::optional<qint64> strictTruncated(const Json &object, const char *key);
std::optional<double> strictReal(const Json &object, const char *key);

// A member read only when it is an integer.
std::optional<qint64> integerOf(const Json &object, const char *key);

} // namespace wire
