// One transcript line and its timed words, as read from a transcript file. Times are milliseconds on
// the transcript's own time line (end exclusive).
#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

struct SubtitleWord
{
    QString text;
    qint64 startMs = 0;
    qint64 endMs = 0;
    // Set on words rebuilt from a subtitle correction; never by the parser.
    bool corrected = false;

    // Lenient: a missing text is empty, missing or unreadable times are 0.
    static SubtitleWord fromJson(const nlohmann::json &object);

    bool operator==(const SubtitleWord &) const = default;
};

struct Sentence
{
    int idx = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text;
    std::optional<QString> translation;
    QList<SubtitleWord> words;

    // None when idx, start_ms or end_ms is missing or unreadable; the translation is never set here.
    static std::optional<Sentence> fromTranscriptJson(const nlohmann::json &object);

    // A copy with the given fields replaced; an omitted argument keeps the current value.
    Sentence copyWith(std::optional<QString> newText = std::nullopt,
                      std::optional<QString> newTranslation = std::nullopt,
                      std::optional<QList<SubtitleWord>> newWords = std::nullopt) const;

    bool operator==(const Sentence &) const = default;
};
