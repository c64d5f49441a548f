// The plain records of imported MDict dictionaries, their lookup hits and their resources.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// Which definitions of a bilingual Oxford-style entry are shown.
enum class DefinitionLanguage
{
    original,
    target,
    bilingual,
};

QString definitionLanguageName(DefinitionLanguage language);
// The member of that name, or none.
std::optional<DefinitionLanguage> definitionLanguageFromName(const QString &name);

// One imported dictionary, as listed in the store's catalogue.
class MdictBundle
{
public:
    QString id;        // SHA-256 of the .mdx file
    QString directory; // folder name in the store
    QString name;      // display name
    QString mdx;       // file name of the .mdx inside the folder
    QStringList files; // every file of the dictionary (.mdx, .mdd, .css)
    qint64 sizeBytes = 0;
    bool oxford = false;
    DefinitionLanguage definitionLanguage = DefinitionLanguage::bilingual;

    // Throws std::invalid_argument on a missing or mistyped required key.
    static MdictBundle fromJson(const nlohmann::json &json);
    static MdictBundle fromJson(const nlohmann::ordered_json &json);
    // Keys in the catalogue's order: id, directory, name, mdx, files, sizeBytes, oxford,
    // definitionLanguage.
    nlohmann::ordered_json toJson() const;

    bool hasResources() const;
    MdictBundle withLanguage(DefinitionLanguage language) const;

    bool operator==(const MdictBundle &) const = default;
};

// One lookup hit.
struct MdictEntry
{
    MdictBundle bundle;
    QString headword; // the key whose record this is, after links were followed
    QString html;     // the record text as read from the .mdx file
    bool hasAudio = false;

    bool operator==(const MdictEntry &) const = default;
};

// One resource read from a dictionary.
struct MdictResource
{
    QByteArray data;
    QString mimeType;

    bool operator==(const MdictResource &) const = default;
};
