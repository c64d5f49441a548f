// Calendar arithmetic shared by the date readers of feeds and caches.
#pragma once

#include <cstdint>

namespace civil {

// Days since 1970-01-01 of a proleptic Gregorian date (year 0 exists); months outside 1..12 roll
// into neighbouring years and days outside the month roll on.
constexpr int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    const int64_t m0 = m - 1;
    y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
    m = ((m0 % 12) + 12) % 12 + 1;
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + (d - 1);
}

static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(2000, 3, 1) == 11017);
static_assert(daysFromCivil(1969, 13, 1) == 0);

} // namespace civil
