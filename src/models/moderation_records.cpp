/*
 * Builds moderation rows from JSON objects through the lenient wire readers, so a missing text
 * becomes empty and an unreadable number 0. Only a takedown row can be refused as a whole, when
 * its kind is not recognised; the two tag readers always return a record.
 */
#include "models/moderation_records.h"

#include "models/json_read.h"
#include "models/wire_numbers.h"

using wire::Json;

// The match is exact, case included. A null value becomes empty text here and so gives none.
std::optional<TakedownKind> TakedownKinds::fromWire(const Json &value)
{
    const QString text = wire::textForm(value).value_or(QString());
    if (text == u"show")
        return TakedownKind::show;
    if (text == u"episode")
        return TakedownKind::episode;
    return std::nullopt;
}

QString TakedownKinds::wireName(TakedownKind kind)
{
    return kind == TakedownKind::show ? QStringLiteral("show") : QStringLiteral("episode");
}

std::optional<TakedownItem> TakedownItem::fromJson(const Json &object)
{
    const Json *kind = wire::member(object, "kind");
    const auto parsed = kind ? TakedownKinds::fromWire(*kind) : std::nullopt;
    if (!parsed)
        return std::nullopt;
    TakedownItem t;
    t.kind = *parsed;
    t.showId = wire::textOf(object, "show_id");
    t.rssGuid = wire::textOf(object, "rss_guid");
    t.title = wire::textOf(object, "title");
    t.showTitle = wire::textOf(object, "show_title");
    t.coverUrl = wire::textOf(object, "cover_url");
    t.reason = wire::textOf(object, "reason");
    const QString created = wire::textOf(object, "created_at");
    // A missing or unreadable time leaves createdAt unset, and the row is kept.
    if (!created.isEmpty()) {
        const QDateTime time = QDateTime::fromString(created, Qt::ISODateWithMs);
        if (time.isValid())
            t.createdAt = time;
    }
    return t;
}

namespace {
// Folds a missing member and an unreadable one into the same 0, so the caller cannot tell either
// from a real 0.
qint64 numberOr0(const Json &object, const char *key)
{
    const Json *value = wire::member(object, key);
    return (value ? wire::truncatedNumber(*value) : std::nullopt).value_or(0);
}
} // namespace

ShowDaiTag ShowDaiTag::fromJson(const Json &object)
{
    ShowDaiTag t;
    t.title = wire::textOf(object, "title");
    t.override = wire::textOf(object, "override");
    t.yesUsers = numberOr0(object, "yes_users");
    t.noUsers = numberOr0(object, "no_users");
    const Json *state = wire::member(object, "auto_state");
    // A missing member is passed on as JSON null, so parseShowDaiState decides that case too.
    t.autoState = parseShowDaiState(state ? *state : Json());
    t.yesThreshold = numberOr0(object, "yes_threshold");
    t.noThreshold = numberOr0(object, "no_threshold");
    return t;
}

ShowLangTag ShowLangTag::fromJson(const Json &object)
{
    // The values are matched to the fields by position. All four are QString, so reordering the
    // struct's fields would still compile but mix up the texts.
    return ShowLangTag{wire::textOf(object, "title"), wire::textOf(object, "language"),
                       wire::textOf(object, "lang_target"), wire::textOf(object, "lang_from")};
}
