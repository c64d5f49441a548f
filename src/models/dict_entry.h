// The common entry record of every dictionary source: the server's word database copy and AI
// dictionary, the offline word database and imported MDict dictionaries.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string_view>

struct MdictEntry;

enum class DictSource
{
    ecdictOffline,
    ecdictOnline,
    llm,
    mdict
};

struct DictPhonetic
{
    std::optional<QString> label;
    std::optional<QString> uk;
    std::optional<QString> us;
    static DictPhonetic fromJson(const nlohmann::json &object);
    bool operator==(const DictPhonetic &) const = default;
};

struct DictSense
{
    QString partOfSpeech;
    QString definition;
    std::optional<QString> definitionEn;
    std::optional<QString> example;
    std::optional<QString> exampleTranslation;
    static DictSense fromJson(const nlohmann::json &object);
    // Reads one member of the record's object into its field; other members are ignored.
    void readMember(std::string_view key, const nlohmann::json &value);
    bool operator==(const DictSense &) const = default;
};

struct DictInflection
{
    std::optional<QString> label;
    QString word;
    static DictInflection fromJson(const nlohmann::json &object);
    bool operator==(const DictInflection &) const = default;
};

struct DictExample
{
    QString text;
    std::optional<QString> translation;
    // Which example recording plays it: "ex" or "ex2".
    std::optional<QString> audio;
    static DictExample fromJson(const nlohmann::json &object);
    bool operator==(const DictExample &) const = default;
};

struct DictPhrase
{
    QString phrase;
    std::optional<QString> meaning;
    static DictPhrase fromJson(const nlohmann::json &object);
    bool operator==(const DictPhrase &) const = default;
};

struct DictEntry
{
    QString word;
    DictSource source = DictSource::llm;
    // Set only by MDict lookups.
    std::shared_ptr<const MdictEntry> mdictEntry;
    std::optional<QString> baseForm;
    QList<DictPhonetic> phonetics;
    QList<DictSense> senses;
    std::optional<QString> etymology;
    QStringList wordFamily;
    QStringList synonyms;
    QList<DictPhrase> phrases;
    QList<DictInflection> inflections;
    QStringList tags;
    std::optional<qint64> collins;
    bool oxford = false;
    std::optional<QString> meadowId;
    qint64 media = 0;
    std::optional<QString> cefr;
    QList<DictExample> examples;
    QStringList antonyms;
    std::optional<QString> tip;
    std::optional<QString> note;

    bool hasBaseForm() const;
    std::optional<QString> primaryPhonetic() const;
    bool isPlainEcdict() const;

    // A given source overrides the reply's.
    static DictEntry fromJson(const nlohmann::json &object, std::optional<DictSource> source = std::nullopt);
    bool operator==(const DictEntry &) const = default;
};

namespace wire {
// Not an array: empty; else each element's text form trimmed, empty ones dropped.
QStringList textList(const nlohmann::json &object, const char *key);
} // namespace wire
