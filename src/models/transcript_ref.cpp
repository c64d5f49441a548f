/*
 * Writes both ids as one JSON object, without checking for empty values.
 */
#include "models/transcript_ref.h"

#include "models/json_read.h"

nlohmann::json TranscriptRef::toJson() const
{
    return nlohmann::json{{"show_id", wire::toStd(showId)}, {"rss_guid", wire::toStd(rssGuid)}};
}
