/*
 * Reads dictionary replies into DictEntry and answers a few questions about the result. The word
 * and source come from the top level of the reply, the rest from its content object, whose record
 * lists go through one template to the item type's own fromJson. If content is missing or not an
 * object, the entry still carries its word and source, with the other fields at their fallbacks.
 */
#include "models/dict_entry.h"

#include "models/json_read.h"
#include "models/member_reader.h"
#include "models/wire_numbers.h"

using wire::Json;

namespace {
// Item needs a static fromJson that takes a JSON object. Elements of another type are skipped
// here, so the item readers can rely on getting an object.
template<typename Item>
QList<Item> recordList(const Json &object, const char *key)
{
    QList<Item> out;
    const Json *list = wire::member(object, key);
    if (!list || !list->is_array())
        return out;
    for (const Json &item : *list) {
        if (item.is_object())
            out.append(Item::fromJson(item));
    }
    return out;
}
} // namespace

QStringList wire::textList(const Json &object, const char *key)
{
    QStringList out;
    const Json *list = member(object, key);
    if (!list || !list->is_array())
        return out;
    for (const Json &item : *list) {
        // An element without a text form is treated like a blank one and dropped. The list "  run
        // ", " ", "run" gives "run" twice, since duplicates stay.
        const QString text = textForm(item).value_or(QString()).trimmed();
        if (!text.isEmpty())
            out.append(text);
    }
    return out;
}

DictPhonetic DictPhonetic::fromJson(const Json &o)
{
    // The values fill the members in declaration order. All three have the same type, so
    // reordering the struct's fields would still compile but mix them up.
    return {wire::nullableTextOf(o, "label"), wire::nullableTextOf(o, "uk"), wire::nullableTextOf(o, "us")};
}

DictSense DictSense::fromJson(const Json &o)
{
    return wire::readMembers<DictSense>(o);
}

// The first two fields are plain texts, so a value without a text form leaves them empty; the
// other three can stay unset. A new field needs its own branch here, as unknown keys fall through
// without effect.
void DictSense::readMember(std::string_view key, const Json &value)
{
    if (key == "part_of_speech")
        partOfSpeech = wire::textForm(value).value_or(QString());
    else if (key == "definition")
        definition = wire::textForm(value).value_or(QString());
    else if (key == "definition_en")
        definitionEn = wire::nullableText(value);
    else if (key == "example")
        example = wire::nullableText(value);
    else if (key == "example_translation")
        exampleTranslation = wire::nullableText(value);
}

DictInflection DictInflection::fromJson(const Json &o)
{
    return {wire::nullableTextOf(o, "label"), wire::textOf(o, "word")};
}

DictExample DictExample::fromJson(const Json &o)
{
    return {wire::textOf(o, "text"), wire::nullableTextOf(o, "translation"),
            wire::nullableTextOf(o, "audio")};
}

DictPhrase DictPhrase::fromJson(const Json &o)
{
    return {wire::textOf(o, "phrase"), wire::nullableTextOf(o, "meaning")};
}

bool DictEntry::hasBaseForm() const
{
    if (!baseForm)
        return false;
    const QString base = baseForm->trimmed();
    // Case is ignored: base form " Run " for the word "run" gives false, "run" for "running" gives
    // true.
    return !base.isEmpty() && base.toLower() != word.toLower();
}

std::optional<QString> DictEntry::primaryPhonetic() const
{
    if (phonetics.isEmpty())
        return std::nullopt;
    const DictPhonetic &first = phonetics.first();
    // Presence decides, not content, so a set but empty us still wins over uk. Later phonetics are
    // not consulted, even when the first has neither.
    return first.us ? first.us : first.uk;
}

bool DictEntry::isPlainEcdict() const
{
    return (source == DictSource::ecdictOffline || source == DictSource::ecdictOnline) && !meadowId;
}

DictEntry DictEntry::fromJson(const Json &object, std::optional<DictSource> source)
{
    // Both arms of the choice below are const lvalues, so c binds to the content without copying
    // it. The static object gives that reference something that outlives the statement.
    static const Json kEmpty = Json::object();
    const Json *contentValue = wire::member(object, "content");
    const Json &c = contentValue && contentValue->is_object() ? *contentValue : kEmpty;
    DictEntry e;
    e.word = wire::textOf(object, "word");
    if (source) {
        e.source = *source;
    } else {
        const Json *s = wire::member(object, "source");
        // get_ref throws on a value that is not a string, hence the type test before it. Anything
        // but the exact text becomes llm; ecdictOffline and mdict can be set only through the
        // source argument.
        e.source = s && s->is_string() && s->get_ref<const std::string &>() == "ecdict"
                       ? DictSource::ecdictOnline
                       : DictSource::llm;
    }
    e.baseForm = wire::nullableTextOf(c, "base_form");
    e.phonetics = recordList<DictPhonetic>(c, "phonetics");
    e.senses = recordList<DictSense>(c, "senses");
    e.etymology = wire::nullableTextOf(c, "etymology");
    e.wordFamily = wire::textList(c, "word_family");
    e.synonyms = wire::textList(c, "synonyms");
    e.phrases = recordList<DictPhrase>(c, "phrases");
    e.inflections = recordList<DictInflection>(c, "inflections");
    e.tags = wire::textList(c, "tags");
    e.collins = wire::integerOf(c, "collins");
    e.oxford = wire::exactlyTrue(c, "oxford");
    // A meadow_id without this origin is ignored, so the entry can still count as plain in
    // isPlainEcdict.
    if (wire::textOf(c, "origin") == u"meadow")
        e.meadowId = wire::nullableTextOf(c, "meadow_id");
    e.media = wire::integerOf(c, "media").value_or(0);
    e.cefr = wire::nullableTextOf(c, "cefr");
    e.examples = recordList<DictExample>(c, "examples");
    e.antonyms = wire::textList(c, "antonyms");
    e.tip = wire::nullableTextOf(c, "tip");
    e.note = wire::nullableTextOf(c, "note");
    return e;
}
