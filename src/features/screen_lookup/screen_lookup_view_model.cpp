/*
 * Turns the state of a lookup into the channel map. The builder settles on one status, where
 * loading wins over an error and an error over an entry, and adds the block for that status. An
 * entry's block is gathered from helpers that return the phonetics, tags and sections as lists; a
 * built MDict page takes the place of senses and sections. Optional values get a key only when
 * they are present, so a reader of the map must expect absent keys. Nothing is kept between calls.
 */
#include "features/screen_lookup/screen_lookup_view_model.h"

#include "app/localization/translator.h"
#include "dict_reader/mdict_models.h"
#include "features/player/dictionary_card_rules.h"
#include "services/dict/meadow_media.h"

using qk::ChannelList;
using qk::ChannelMap;
using qk::ChannelValue;

namespace {

QString tr(const QString &key)
{
    return AppTranslator::instance().lookup(key);
}
QString tr(const char *key)
{
    return tr(QString::fromLatin1(key));
}

// Both the offline and the online ecdict source count. The answer decides which tags are shown,
// where the base form goes and whether speech is offered without phonetics.
bool fromWordDatabase(const DictEntry &e)
{
    return e.source == DictSource::ecdictOffline || e.source == DictSource::ecdictOnline;
}

// Starts from the generic retry block, and each case overwrites only what differs: rateLimited
// changes the message and keeps the retry action, while localMiss replaces all three values.
ChannelMap errorBlock(DictErrorKind kind)
{
    const char *message = "dict.error.generic";
    const char *action = "retry";
    const char *label = "common.retry";
    switch (kind) {
    case DictErrorKind::rateLimited:
        message = "dict.error.rateLimited";
        break;
    case DictErrorKind::unavailable:
        message = "dict.error.unavailable";
        break;
    case DictErrorKind::generic:
        break;
    case DictErrorKind::localNotDownloaded:
        message = "dict.localNotDownloaded", action = "settings", label = "localDict.title";
        break;
    case DictErrorKind::localMiss:
        message = "dict.localMiss", action = "llm", label = "dict.switchOnline";
        break;
    }
    return {{QStringLiteral("message"), tr(message)},
            {QStringLiteral("action"), QString::fromLatin1(action)},
            {QStringLiteral("actionLabel"), tr(label)}};
}

// Each DictPhonetic becomes one group of at most two rows, the preferred accent first: with both
// forms present and american preferred, the us row precedes the uk row. A blank form loses its
// row, and a group left without rows is skipped.
ChannelList phoneticGroups(const DictEntry &e, PronunciationAccent accent)
{
    ChannelList groups;
    // A plain ecdict entry has one phonetic with no accent of its own: it gives one group with one
    // row and an empty label, or no group when the text is blank.
    if (e.isPlainEcdict()) {
        const QString ph = e.primaryPhonetic().value_or(QString()).trimmed();
        if (!ph.isEmpty())
            groups.append(ChannelValue(ChannelList{ChannelMap{
                {QStringLiteral("label"), QString()}, {QStringLiteral("text"), phoneticInSlashes(ph)}}}));
        return groups;
    }
    for (const DictPhonetic &p : e.phonetics) {
        struct Row
        {
            QString label;
            std::optional<QString> form;
            PronunciationAccent accent;
        };
        QList<Row> rows{{tr("dict.phonetic.uk"), p.uk, PronunciationAccent::british},
                        {tr("dict.phonetic.us"), p.us, PronunciationAccent::american}};
        if (accent == PronunciationAccent::american)
            std::swap(rows[0], rows[1]);
        // Has to follow the swap, which indexes both rows and so needs the blank ones still in
        // place.
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [](const Row &r) { return !r.form || r.form->trimmed().isEmpty(); }),
                   rows.end());
        if (rows.isEmpty())
            continue;
        // Only the first group added can be spoken by accent, and only if it has both forms. A
        // DictPhonetic skipped for having no form leaves that place to the next one; a first group
        // with a uk form alone uses it up.
        const bool speakable = groups.isEmpty() && rows.size() == 2;
        ChannelList group;
        for (const Row &r : rows) {
            ChannelMap row{{QStringLiteral("label"), r.label},
                           {QStringLiteral("text"), phoneticInSlashes(*r.form)}};
            if (speakable)
                row.insert(QStringLiteral("speakAccent"), Accent::name(r.accent));
            // The group is still empty here only for its first row, so the label is sent once per
            // group.
            if (group.isEmpty() && p.label && !p.label->isEmpty())
                row.insert(QStringLiteral("groupLabel"), *p.label);
            group << row;
        }
        // Appended as one value: << would splice the group's rows into the list.
        groups.append(ChannelValue(group));
    }
    return groups;
}

// The kind of entry decides: one with a meadowId shows its cefr level alone, a word database entry
// its tags, collins stars and oxford mark, and others nothing.
ChannelList tags(const DictEntry &e)
{
    ChannelList out;
    if (e.meadowId) {
        if (e.cefr && !e.cefr->isEmpty())
            out << *e.cefr;
        return out;
    }
    if (!fromWordDatabase(e))
        return out;
    for (const QString &tag : e.tags)
        out << tr(QStringLiteral("dict.tag.") + tag);
    // One star per point: a collins value of 3 gives a single tag of three stars. Zero or less
    // gives no tag.
    if (e.collins && *e.collins > 0)
        out << QString(int(*e.collins), QChar(0x2605));
    if (e.oxford)
        out << tr("dict.tag.oxford");
    return out;
}

ChannelList chips(const QStringList &words)
{
    ChannelList out;
    for (const QString &w : words)
        out << ChannelMap{{QStringLiteral("text"), w}, {QStringLiteral("emphasized"), false}};
    return out;
}

// The blocks are listed in the order they are added here, and an empty list adds none. The key
// beside the title, one of text, chips, phrases or examples, tells which form the content has.
ChannelList sections(const DictEntry &e)
{
    ChannelList out;
    auto add = [&](const char *title, const QString &key, const ChannelValue &content) {
        out << ChannelMap{{QStringLiteral("title"), tr(title)}, {key, content}};
    };
    if (!e.examples.isEmpty()) {
        ChannelList examples;
        for (const DictExample &x : e.examples) {
            ChannelMap m{{QStringLiteral("text"), x.text}};
            if (x.translation)
                m.insert(QStringLiteral("translation"), *x.translation);
            examples << m;
        }
        // Not made with add, because this section carries a third key, speakLabel.
        out << ChannelMap{{QStringLiteral("title"), tr("dict.examples")},
                          {QStringLiteral("speakLabel"), tr("dict.speakExample")},
                          {QStringLiteral("examples"), examples}};
    }
    if (e.tip)
        add("dict.tip", QStringLiteral("text"), *e.tip);
    if (e.note)
        add("dict.note", QStringLiteral("text"), *e.note);
    if (e.etymology)
        add("dict.etymology", QStringLiteral("text"), *e.etymology);
    // For word database entries the base form leads these chips, emphasized. Other sources get it
    // as baseForm in addEntry instead, so it is sent in one place only.
    ChannelList forms;
    if (fromWordDatabase(e) && e.hasBaseForm())
        forms << ChannelMap{{QStringLiteral("text"), e.baseForm->trimmed()},
                            {QStringLiteral("prefix"), tr("dict.baseForm")},
                            {QStringLiteral("emphasized"), true}};
    for (const DictInflection &inf : e.inflections) {
        ChannelMap chip{{QStringLiteral("text"), inf.word}, {QStringLiteral("emphasized"), false}};
        // A label that is no translation key stays as it is.
        if (inf.label)
            chip.insert(QStringLiteral("prefix"), tr(*inf.label));
        forms << chip;
    }
    if (!forms.isEmpty())
        add("dict.inflections", QStringLiteral("chips"), forms);
    if (!e.wordFamily.isEmpty())
        add("dict.wordFamily", QStringLiteral("chips"), chips(e.wordFamily));
    if (!e.synonyms.isEmpty())
        add("dict.synonyms", QStringLiteral("chips"), chips(e.synonyms));
    if (!e.antonyms.isEmpty())
        add("dict.antonyms", QStringLiteral("chips"), chips(e.antonyms));
    if (!e.phrases.isEmpty()) {
        ChannelList phrases;
        for (const DictPhrase &p : e.phrases) {
            ChannelMap m{{QStringLiteral("phrase"), p.phrase}};
            if (p.meaning)
                m.insert(QStringLiteral("meaning"), *p.meaning);
            phrases << m;
        }
        add("dict.phrases", QStringLiteral("phrases"), phrases);
    }
    return out;
}

// Needs in.entry to be set; the builder calls it only for the entry status.
void addEntry(ChannelMap &map, const ScreenLookupViewInputs &in)
{
    const DictEntry &e = *in.entry;
    if (!fromWordDatabase(e) && e.hasBaseForm())
        map.insert(QStringLiteral("baseForm"), ChannelMap{{QStringLiteral("label"), tr("dict.baseForm")},
                                                          {QStringLiteral("word"), e.baseForm->trimmed()}});
    const ChannelList groups = phoneticGroups(e, in.accent);
    map.insert(QStringLiteral("phonetics"), groups);
    map.insert(QStringLiteral("tags"), tags(e));
    // Word database entries always offer speech, and others do when they have a phonetic group.
    // Failing both, an MDict entry offers it only if it has no audio of its own.
    bool speak = fromWordDatabase(e) || !groups.isEmpty();
    if (!speak && e.mdictEntry)
        speak = !e.mdictEntry->hasAudio;
    map.insert(QStringLiteral("speak"), speak);
    // With a page the function ends here, so senses, sections, thumb and attribution are left out,
    // while phonetics, tags and speak are already in the map. An MDict entry whose page is not
    // built falls through to the senses.
    if (e.mdictEntry && in.mdictPage) {
        ChannelMap page{{QStringLiteral("html"), in.mdictPage->html},
                        {QStringLiteral("baseUrl"), in.mdictPage->baseUrl},
                        {QStringLiteral("bundleId"), in.mdictPage->bundleId}};
        if (in.resourceMissing)
            page.insert(QStringLiteral("missing"), tr("mdict.resourceMissing"));
        map.insert(QStringLiteral("mdict"), page);
        return;
    }
    ChannelList senses;
    for (const DictSense &s : e.senses) {
        ChannelMap m{{QStringLiteral("pos"), s.partOfSpeech}, {QStringLiteral("definition"), s.definition}};
        if (s.definitionEn)
            m.insert(QStringLiteral("definitionEn"), *s.definitionEn);
        if (s.example)
            m.insert(QStringLiteral("example"), *s.example);
        if (s.exampleTranslation)
            m.insert(QStringLiteral("exampleTranslation"), *s.exampleTranslation);
        senses << m;
    }
    map.insert(QStringLiteral("senses"), senses);
    // Without senses the entry gets the noDefinition text and no thumb, even if it has media.
    if (senses.isEmpty())
        map.insert(QStringLiteral("noDefinition"), tr("dict.noDefinition"));
    else if (const auto thumb = MeadowMedia::thumbUrl(e.meadowId, e.media))
        map.insert(QStringLiteral("thumb"), *thumb);
    map.insert(QStringLiteral("sections"), sections(e));
    if (e.meadowId)
        map.insert(QStringLiteral("attribution"), tr("dict.meadowAttribution"));
}

} // namespace

qk::ChannelMap buildScreenLookupViewModel(const ScreenLookupViewInputs &in)
{
    // The channel's maps are ordered by key, not by the order they are built in; nothing on the
    // host side reads the order.
    ChannelMap map;
    // The entry's own word wins over the one asked for, and the web links below are built from it
    // too.
    const QString word = in.entry ? in.entry->word : in.word;
    map.insert(QStringLiteral("word"), word);
    map.insert(QStringLiteral("canGoBack"), in.canGoBack);
    // Loading is also the fallback when there is neither an error nor an entry. While in.loading
    // is true, an error or entry in the inputs is ignored; otherwise, with both set, the error is
    // shown.
    QString status = QStringLiteral("loading");
    if (!in.loading && in.error)
        status = QStringLiteral("error");
    else if (!in.loading && in.entry)
        status = QStringLiteral("entry");
    map.insert(QStringLiteral("status"), status);
    // Each status implies that its optional is set, which the dereference here and the one in
    // addEntry rely on.
    if (status == QLatin1String("error"))
        map.insert(QStringLiteral("error"), errorBlock(*in.error));
    else if (status == QLatin1String("entry"))
        addEntry(map, in);
    // The key is sent in every state, with an empty list when links are not allowed or the word is
    // empty.
    ChannelList links;
    if (in.linksAllowed && !word.isEmpty()) {
        links << ChannelMap{{QStringLiteral("id"), "iciba"},
                            {QStringLiteral("title"), QStringLiteral("金山词霸")},
                            {QStringLiteral("url"), icibaUrl(word)}};
        links << ChannelMap{{QStringLiteral("id"), "youdao"},
                            {QStringLiteral("title"), QStringLiteral("有道")},
                            {QStringLiteral("url"), youdaoUrl(word)}};
    }
    map.insert(QStringLiteral("links"), links);
    return map;
}
