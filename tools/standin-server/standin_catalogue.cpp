/*
 * Holds the fixed sample shows and hands them out through a single accessor. The list is a
 * function-local static: the first call builds it, later calls return the same object, and callers
 * get a const reference that stays valid until the process ends.
 */
#include "standin_catalogue.h"

const QList<StandinShow> &standinCatalogue()
{
    // Rows are positional aggregates, so values must follow the field order of StandinShow and
    // StandinEpisode; a field inserted mid-struct shifts them. The episodes stop after
    // translationLangs, which leaves hasFingerprint false and daiState "no".
    static const QList<StandinShow> shows = {
        {QStringLiteral("show-slow-english"), QStringLiteral("Slow English Stories"), QStringLiteral("Quokka Sample Studio"),
         QStringLiteral("Short stories read slowly for learners."), QStringLiteral("A2"), QStringLiteral("clean"),
         1001001, QStringLiteral("1301"), 0, true,
         {{QStringLiteral("ses-001"), QStringLiteral("The Lighthouse"), QStringLiteral("2024-03-01T08:00:00.000Z"),
           6000, true, {QStringLiteral("zh"), QStringLiteral("ja")}},
          {QStringLiteral("ses-002"), QStringLiteral("A Walk in the Rain"), QStringLiteral("2024-03-08T08:00:00.000Z"),
           6000, true, {QStringLiteral("zh")}}}},
        {QStringLiteral("show-daily-news"), QStringLiteral("Daily News in Simple English"), QStringLiteral("Quokka Sample Studio"),
         QStringLiteral("The news of the day in plain words."), QStringLiteral("B1"), QStringLiteral("clean"), 1001002,
         QStringLiteral("1489"), 2, true,
         {{QStringLiteral("dns-001"), QStringLiteral("Weather and Markets"), QStringLiteral("2024-04-02T06:30:00.000Z"),
           5000, true, {}},
          {QStringLiteral("dns-002"), QStringLiteral("Science Corner"), QStringLiteral("2024-04-03T06:30:00.000Z"),
           5000, false, {}}}},
        {QStringLiteral("show-late-night"), QStringLiteral("Late Night Talk"), QStringLiteral("Night Owl Media"),
         QStringLiteral("Unscripted conversation after dark."), QStringLiteral("C1"), QStringLiteral("explicit"),
         1001003, QStringLiteral("1303"), 0, false,
         {{QStringLiteral("lnt-001"), QStringLiteral("Opening Night"), QStringLiteral("2024-05-10T22:00:00.000Z"),
           4000, false, {}}}},
    };
    return shows;
}
