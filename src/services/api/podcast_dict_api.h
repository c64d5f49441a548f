// Looks one word up in the server's dictionaries. Codes callers tell apart: 9043 (not found),
// 9041 or HTTP 429 (rate limited), 9042 or HTTP 503 (unavailable).
#pragma once

#include "models/dict_entry.h"
#include "platform/future.h"

#include <memory>

class ApiClient;

struct DictLookupOptions
{
    bool cachedOnly = false;
    bool enhanced = false;
    bool exact = false;
};

class PodcastDictApi
{
public:
    explicit PodcastDictApi(std::shared_ptr<ApiClient> client);

    // The word becomes one path segment, encoded once; an empty word, "." or ".." is refused.
    qk::Future<DictEntry> lookup(const QString &lang, DictSource source, const QString &word,
                                 DictLookupOptions options = {});

private:
    std::shared_ptr<ApiClient> m_client;
};
