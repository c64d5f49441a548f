// What the dictionary needs of the imported MDict dictionaries: the selected dictionary's lookup
// and its recordings. The MDict service implements it; with none given, every MDict lookup answers
// "no such word" (as with no dictionary selected) and MDict audio is skipped.
#pragma once

#include "dict_reader/mdict_models.h"
#include "platform/future.h"

#include <optional>

class MdictLookupSource
{
public:
    virtual ~MdictLookupSource() = default;
    // The selected dictionary's entry for the word, or none (also when nothing is selected).
    virtual qk::Future<std::optional<MdictEntry>> lookup(const QString &word) = 0;
    // Plays a sound resource of the bundle; true when it played.
    virtual qk::Future<bool> playAudio(const MdictBundle &bundle, const QString &reference) = 0;
    virtual qk::Future<void> stopAudio() = 0;
};
