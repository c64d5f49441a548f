// The one map the host's lookup panel draws: the word, the loading, error or entry state with the
// entry's phonetics, tags, senses and sections, an MDict page, and the outside web dictionaries.
// A pure function of its inputs; every text is translated here, so the panel needs none of its own.
#pragma once

#include "models/dict_entry.h"
#include "platform/channel_value.h"
#include "services/dict/dict_errors.h"
#include "services/dict/pronunciation_accent.h"

#include <optional>

// An MDict page built for the panel (the MDict entry document comes with the MDict store).
struct ScreenLookupMdictPage
{
    QString html;
    QString baseUrl;
    QString bundleId;
};

struct ScreenLookupViewInputs
{
    PronunciationAccent accent = PronunciationAccent::american;
    bool canGoBack = false;
    std::optional<DictEntry> entry;
    std::optional<DictErrorKind> error;
    bool linksAllowed = true; // minor mode off
    bool loading = false;
    std::optional<ScreenLookupMdictPage> mdictPage;
    bool resourceMissing = false;
    QString word;
};

qk::ChannelMap buildScreenLookupViewModel(const ScreenLookupViewInputs &in);
