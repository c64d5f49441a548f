// The temporary playlist: one show's feed played in order ("Play All"), and the JSON form in which
// it is kept per user.
#pragma once

#include <QString>

#include <optional>

struct TempPlaylist
{
    QString showId;
    QString feedUrl;
    std::optional<QString> showTitle;
    // Shown for episodes without an image of their own.
    std::optional<QString> coverUrl;
    bool newestFirst = true;
    QString currentGuid;
    // True while queue playback has taken over.
    bool parked = false;

    TempPlaylist copyWith(std::optional<QString> newCurrentGuid, std::optional<bool> newNewestFirst = {},
                          std::optional<bool> newParked = {}) const;

    // "show_title" and "cover_url" only when present.
    QString toJson() const;
    // None for text that is not a JSON object and for a form lacking show id, feed address or current
    // guid. "newest_first" is true unless exactly false; "parked" only when exactly true.
    static std::optional<TempPlaylist> fromJson(const QString &text);

    bool operator==(const TempPlaylist &) const = default;
};
