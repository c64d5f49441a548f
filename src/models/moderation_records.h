// Records of the internal moderation endpoints: takedown rows and a show's inserted-ads and
// language tags.
#pragma once

#include "models/episode_transcript_status.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

enum class TakedownKind
{
    show,
    episode
};

namespace TakedownKinds {
std::optional<TakedownKind> fromWire(const nlohmann::json &value);
QString wireName(TakedownKind kind);
} // namespace TakedownKinds

struct TakedownItem
{
    TakedownKind kind = TakedownKind::show;
    QString showId;
    QString rssGuid;
    QString title;
    QString showTitle;
    QString coverUrl;
    QString reason;
    // In the zone the text gave.
    std::optional<QDateTime> createdAt;

    // None without a valid kind.
    static std::optional<TakedownItem> fromJson(const nlohmann::json &object);
    bool operator==(const TakedownItem &) const = default;
};

struct ShowDaiTag
{
    QString title;
    // Empty (automatic), "yes" or "no".
    QString override;
    qint64 yesUsers = 0;
    qint64 noUsers = 0;
    ShowDaiState autoState = ShowDaiState::unknown;
    qint64 yesThreshold = 0;
    qint64 noThreshold = 0;

    static ShowDaiTag fromJson(const nlohmann::json &object);
    bool operator==(const ShowDaiTag &) const = default;
};

struct ShowLangTag
{
    QString title;
    QString language;
    QString langTarget;
    QString langFrom;

    static ShowLangTag fromJson(const nlohmann::json &object);
    bool operator==(const ShowLangTag &) const = default;
};
