// The one place a word is looked up. Each lookup goes to exactly one source (the offline database,
// the server's word dictionary, its AI dictionary or the selected MDict dictionary) and never falls
// back to another; every failure is a DictLookupException with the kind the card explains. Keeps
// no state between lookups: owners number their lookups and drop stale answers.
#pragma once

#include "models/dict_entry.h"
#include "platform/future.h"
#include "services/dict/dict_errors.h"

class PodcastDictApi;
class LanguageSettingsService;
class LocalDictService;
class MdictLookupSource;

class DictQuery
{
public:
    // language may be null (then "zh-Hans"); mdict may be null until imported dictionaries exist.
    DictQuery(PodcastDictApi *dictApi, LanguageSettingsService *language, LocalDictService *localDict,
              MdictLookupSource *mdict);

    // source has already passed effectiveSource. Fails only with DictLookupException.
    qk::Future<DictEntry> lookup(const QString &word, DictSource source, bool enhanced, bool exact);
    // ECDICT sources become the AI dictionary for any native language but Chinese.
    DictSource effectiveSource(DictSource source) const;

private:
    QString nativeLang() const;
    PodcastDictApi *m_dictApi;
    LanguageSettingsService *m_language;
    LocalDictService *m_localDict;
    MdictLookupSource *m_mdict;
};
