/*
 * Joins a transcript and its translation into one list of lines. Both texts pass through
 * decodeList; the transcript becomes Sentence objects, the translation a map from idx to text.
 * Lines are matched by idx, not by position, so the two files may differ in order and length.
 */
#include "models/sentence_list.h"

#include "models/json_read.h"

#include <QHash>

#include <algorithm>
#include <limits>

using wire::Json;

namespace {

// Parsing with exceptions turned off gives a discarded value on bad text, which is no array and so
// ends in the same empty result.
std::optional<Json> decodeList(const QByteArray &text)
{
    Json doc = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (!doc.is_array())
        return std::nullopt;
    return doc;
}

QHash<int, QString> translationMap(const std::optional<QByteArray> &translationJson)
{
    QHash<int, QString> map;
    if (!translationJson || translationJson->isEmpty())
        return map;
    const auto list = decodeList(*translationJson);
    if (!list)
        return map;
    for (const Json &item : *list) {
        if (!item.is_object())
            continue;
        const Json *idxValue = wire::member(item, "idx");
        if (!idxValue)
            continue;
        const std::optional<qint64> idx = wire::asInt(*idxValue);
        if (!idx.has_value())
            continue;
        const qint64 index = idx.value();
        const QString text = wire::textOf(item, "text");
        // Skipping empty texts leaves such a line without a translation instead of with an empty
        // one. When an idx occurs twice, the later non-empty text wins.
        if (text.isEmpty() || index < std::numeric_limits<int>::min() ||
            index > std::numeric_limits<int>::max())
            continue;
        map.insert(int(index), text);
    }
    return map;
}

} // namespace

QList<Sentence> parseSentences(const QByteArray &transcriptJson,
                               const std::optional<QByteArray> &translationJson)
{
    QList<Sentence> lines;
    const auto list = decodeList(transcriptJson);
    if (!list)
        return lines;
    lines.reserve(qsizetype(list->size()));
    for (const Json &item : *list) {
        if (!item.is_object())
            continue;
        if (auto sentence = Sentence::fromTranscriptJson(item))
            lines.append(std::move(*sentence));
    }
    const QHash<int, QString> translations = translationMap(translationJson);
    if (!translations.isEmpty()) {
        for (Sentence &line : lines) {
            const auto it = translations.constFind(line.idx);
            if (it != translations.cend())
                line.translation = *it;
        }
    }
    // The sort is stable, so lines with the same start keep their order in the file.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Sentence &a, const Sentence &b) { return a.startMs < b.startMs; });
    return lines;
}
