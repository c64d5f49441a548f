/*
 * Converts a dictionary bundle to and from JSON and answers small questions about it. Both
 * fromJson overloads go through one template, which checks each value's type before reading it and
 * throws std::invalid_argument when a required one is missing or of the wrong type. The two
 * optional values, oxford and definitionLanguage, never make a load fail. Languages travel as
 * names, and the same name function serves writing and reading, so the two directions agree.
 */
#include "dict_reader/mdict_models.h"

#include <stdexcept>

QString definitionLanguageName(DefinitionLanguage language)
{
    switch (language) {
    case DefinitionLanguage::original:
        return QStringLiteral("original");
    case DefinitionLanguage::target:
        return QStringLiteral("target");
    case DefinitionLanguage::bilingual:
        // Leaves the switch for the shared return below, which also answers a value outside the
        // enumerators.
        break;
    }
    return QStringLiteral("bilingual");
}

std::optional<DefinitionLanguage> definitionLanguageFromName(const QString &name)
{
    // Tries each language's own name, so the spellings stay in one place; a new enumerator must
    // join this list to be readable. The match is case-sensitive: "Original" gives none.
    for (auto language :
         {DefinitionLanguage::original, DefinitionLanguage::target, DefinitionLanguage::bilingual}) {
        if (definitionLanguageName(language) == name)
            return language;
    }
    return std::nullopt;
}

namespace {

template<typename Json>
QString requiredString(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        throw std::invalid_argument(std::string("MdictBundle: missing or invalid string ") + key);
    return QString::fromStdString(it->template get<std::string>());
}

template<typename Json>
MdictBundle parseBundle(const Json &json)
{
    if (!json.is_object())
        throw std::invalid_argument("MdictBundle: not an object");
    MdictBundle bundle;
    bundle.id = requiredString(json, "id");
    bundle.directory = requiredString(json, "directory");
    bundle.name = requiredString(json, "name");
    bundle.mdx = requiredString(json, "mdx");

    const auto files = json.find("files");
    if (files == json.end() || !files->is_array())
        throw std::invalid_argument("MdictBundle: missing or invalid files");
    for (const auto &file : *files) {
        if (!file.is_string())
            throw std::invalid_argument("MdictBundle: a file name is not a string");
        bundle.files.append(QString::fromStdString(file.template get<std::string>()));
    }

    const auto size = json.find("sizeBytes");
    if (size == json.end() || !size->is_number_integer())
        throw std::invalid_argument("MdictBundle: missing or invalid sizeBytes");
    // An integer above INT64_MAX is held as unsigned and would wrap on conversion:
    // 9223372036854775808 would read as a negative size.
    if (size->is_number_unsigned() && size->template get<uint64_t>() > uint64_t(INT64_MAX))
        throw std::invalid_argument("MdictBundle: sizeBytes out of range");
    bundle.sizeBytes = size->template get<qint64>();

    const auto oxford = json.find("oxford");
    // The type test comes before get, which throws on a non-boolean; a missing value or a 1 gives
    // false.
    bundle.oxford = oxford != json.end() && oxford->is_boolean() && oxford->template get<bool>();

    const auto language = json.find("definitionLanguage");
    // An unknown name becomes bilingual, while a missing or non-string value leaves the field's
    // initial value.
    if (language != json.end() && language->is_string())
        bundle.definitionLanguage =
            definitionLanguageFromName(QString::fromStdString(language->template get<std::string>()))
                .value_or(DefinitionLanguage::bilingual);
    return bundle;
}

} // namespace

MdictBundle MdictBundle::fromJson(const nlohmann::json &json)
{
    return parseBundle(json);
}
MdictBundle MdictBundle::fromJson(const nlohmann::ordered_json &json)
{
    return parseBundle(json);
}

nlohmann::ordered_json MdictBundle::toJson() const
{
    // The ordered type keeps insertion order, so the assignments below fix the order of the
    // written keys.
    nlohmann::ordered_json json;
    json["id"] = id.toStdString();
    json["directory"] = directory.toStdString();
    json["name"] = name.toStdString();
    json["mdx"] = mdx.toStdString();
    auto list = nlohmann::ordered_json::array();
    for (const auto &file : files)
        list.push_back(file.toStdString());
    json["files"] = list;
    json["sizeBytes"] = sizeBytes;
    json["oxford"] = oxford;
    json["definitionLanguage"] = definitionLanguageName(definitionLanguage).toStdString();
    return json;
}

bool MdictBundle::hasResources() const
{
    for (const auto &file : files) {
        // Lower-cased first, so "Sound.MDD" counts too.
        if (file.toLower().endsWith(QStringLiteral(".mdd")))
            return true;
    }
    return false;
}

MdictBundle MdictBundle::withLanguage(DefinitionLanguage language) const
{
    MdictBundle copy = *this;
    copy.definitionLanguage = language;
    return copy;
}
