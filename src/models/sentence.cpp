/*
 * Builds transcript lines and their timed words from parsed JSON. Sentence::fromTranscriptJson
 * insists on the index and both times, then passes each object under "words" to
 * SubtitleWord::fromJson, which tolerates gaps. Neither checks that an end lies after its start.
 */
#include "models/sentence.h"

#include "models/json_read.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

using nlohmann::json;
using wire::member;
using wire::textOf;

std::optional<qint64> intOf(const json &object, const char *key)
{
    const json *value = member(object, key);
    return value ? wire::asInt(*value) : std::nullopt;
}

} // namespace

SubtitleWord SubtitleWord::fromJson(const nlohmann::json &object)
{
    SubtitleWord word;
    word.text = textOf(object, "text");
    word.startMs = intOf(object, "start_ms").value_or(0);
    word.endMs = intOf(object, "end_ms").value_or(0);
    return word;
}

std::optional<Sentence> Sentence::fromTranscriptJson(const nlohmann::json &object)
{
    const auto idx = intOf(object, "idx");
    const auto start = intOf(object, "start_ms");
    const auto end = intOf(object, "end_ms");
    if (!idx || !start || !end)
        return std::nullopt;
    // Must come before the cast to int, which would otherwise turn a large index into a different
    // one.
    if (*idx < std::numeric_limits<int>::min() || *idx > std::numeric_limits<int>::max())
        return std::nullopt;
    Sentence sentence;
    sentence.idx = static_cast<int>(*idx);
    sentence.startMs = *start;
    sentence.endMs = *end;
    sentence.text = textOf(object, "text");
    // A missing or non-array member leaves the words empty, and an item that is no object is
    // skipped without losing the line.
    if (const json *words = member(object, "words"); words && words->is_array()) {
        for (const json &item : *words) {
            if (item.is_object())
                sentence.words.append(SubtitleWord::fromJson(item));
        }
    }
    return sentence;
}

// As an omitted argument means keep, a translation can be replaced here but not reset to none.
Sentence Sentence::copyWith(std::optional<QString> newText, std::optional<QString> newTranslation,
                            std::optional<QList<SubtitleWord>> newWords) const
{
    Sentence copy = *this;
    if (newText)
        copy.text = std::move(*newText);
    if (newTranslation)
        copy.translation = std::move(*newTranslation);
    if (newWords)
        copy.words = std::move(*newWords);
    return copy;
}
