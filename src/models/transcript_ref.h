// The identity of an episode towards the server: the show id and the episode's RSS guid.
#pragma once

#include <QHash>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <functional>

struct TranscriptRef
{
    QString showId;
    QString rssGuid;

    bool operator==(const TranscriptRef &) const = default;

    // {"show_id", "rss_guid"}
    nlohmann::json toJson() const;
};

inline size_t qHash(const TranscriptRef &ref, size_t seed = 0)
{
    return qHashMulti(seed, ref.showId, ref.rssGuid);
}

template<>
struct std::hash<TranscriptRef>
{
    size_t operator()(const TranscriptRef &ref) const noexcept { return qHash(ref); }
};
