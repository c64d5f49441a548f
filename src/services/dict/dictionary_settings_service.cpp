/*
 * Loads the stored choices into observables, writes changes back, and moves the source when it no
 * longer fits the native language or the offline database. onInit fills the observables first and
 * then calls bindAvailability, which watches the source, the offline status and the native
 * language and runs resolveEcdictSource when one of them changes. The resolution changes the
 * source through setSource, and since the source is itself watched, it runs again until its target
 * equals the current source.
 */
#include "services/dict/dictionary_settings_service.h"

#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/dict/local_dict_service.h"
#include "services/language/language_settings_service.h"

namespace {
// Searched by dictSourceFromName: a source left out of this list could be written to the store but
// not read back, and the next start would use the default.
constexpr DictSource kAllSources[] = {DictSource::ecdictOffline, DictSource::ecdictOnline, DictSource::llm,
                                      DictSource::mdict};
} // namespace

bool isEcdictSource(DictSource source)
{
    return source == DictSource::ecdictOffline || source == DictSource::ecdictOnline;
}

// The store holds these names under kSourceKey, so renaming one makes a user's stored choice
// unreadable. The return after the switch covers a value outside the enum.
QString dictSourceName(DictSource source)
{
    switch (source) {
    case DictSource::ecdictOffline:
        return QStringLiteral("ecdictOffline");
    case DictSource::ecdictOnline:
        return QStringLiteral("ecdictOnline");
    case DictSource::llm:
        return QStringLiteral("llm");
    case DictSource::mdict:
        return QStringLiteral("mdict");
    }
    return QStringLiteral("llm");
}

std::optional<DictSource> dictSourceFromName(const QString &name)
{
    for (DictSource s : kAllSources)
        if (dictSourceName(s) == name)
            return s;
    return std::nullopt;
}

DictionarySettingsService::DictionarySettingsService(qk::KeyValueStore *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{}

DictionarySettingsService::~DictionarySettingsService()
{
    onClose();
}

DictionarySettingsService &DictionarySettingsService::to()
{
    return qk::Registry::instance().find<DictionarySettingsService>();
}

qk::KeyValueStore *DictionarySettingsService::store() const
{
    return m_store ? m_store : qk::KeyValueStore::settings();
}

// Without a store a key reads as none, the same as a choice never made, so the caller decides the
// default.
std::optional<QString> DictionarySettingsService::readString(const char *key) const
{
    auto *s = store();
    return s ? s->getString(QString::fromLatin1(key)) : std::nullopt;
}

std::optional<bool> DictionarySettingsService::readBool(const char *key) const
{
    auto *s = store();
    return s ? s->getBool(QString::fromLatin1(key)) : std::nullopt;
}

void DictionarySettingsService::writeBool(const char *key, bool value)
{
    // A failed write leaves the value in memory until the next successful write.
    if (auto *s = store()) {
        s->setBool(QString::fromLatin1(key), value);
        s->flush();
    }
}

void DictionarySettingsService::writeString(const char *key, const QString &value)
{
    if (auto *s = store()) {
        s->setString(QString::fromLatin1(key), value);
        s->flush();
    }
}

QString DictionarySettingsService::nativeLang() const
{
    return m_language ? m_language->nativeLang.value() : LanguageSettingsService::currentNativeLang();
}

void DictionarySettingsService::onInit()
{
    auto &registry = qk::Registry::instance();
    auto *language = registry.tryFind<LanguageSettingsService>();
    // An absent or unknown name counts as no choice, and the native language then decides the
    // default. That default goes into the observable only; the key is written once setSource runs.
    const std::optional<DictSource> stored = dictSourceFromName(readString(kSourceKey).value_or(QString()));
    const bool ja = language && language->nativeLang.value() == QLatin1String(LanguageSettingsService::kJa);
    source.set(stored.value_or(ja ? DictSource::llm : DictSource::ecdictOnline));
    mdictId.set(readString(kMdictIdKey));
    // A missing value is none, and none != false holds, so these two start switched on. The
    // clipboard lookup compares with true instead, so a missing value leaves it off.
    ecdictEnhanced.set(readBool(kEnhancedKey) != false);
    autoPronounce.set(readBool(kAutoPronounceKey) != false);
    clipboardLookup.set(readBool(kClipboardLookupKey) == true);
    accent.set(Accent::fromStorage(readString(kAccentKey)));
    // Comes last so that the resolution judges the stored source and not the member's initial
    // value, which it might otherwise replace in the store.
    bindAvailability(language, registry.tryFind<LocalDictService>());
}

// Also run by the destructor and by bindAvailability. The list is emptied, so a repeated call has
// nothing left to cancel.
void DictionarySettingsService::onClose()
{
    for (auto &w : m_availability)
        w.cancel();
    m_availability.clear();
}

qk::Future<void> DictionarySettingsService::setSource(DictSource value)
{
    // This early return also ends the recursion with resolveEcdictSource.
    if (source.value() == value)
        return qk::Future<void>::ready();
    // The key first: a change of source runs the resolution at once, which may set a further source,
    // and the store must end with that one.
    writeString(kSourceKey, dictSourceName(value));
    source.set(value);
    return qk::Future<void>::ready();
}

qk::Future<void> DictionarySettingsService::setBool(qk::Rx<bool> &rx, const char *key, bool value)
{
    if (rx.value() == value)
        return qk::Future<void>::ready();
    rx.set(value);
    writeBool(key, value);
    return qk::Future<void>::ready();
}

qk::Future<void> DictionarySettingsService::setEcdictEnhanced(bool on)
{
    return setBool(ecdictEnhanced, kEnhancedKey, on);
}

qk::Future<void> DictionarySettingsService::setAutoPronounce(bool on)
{
    return setBool(autoPronounce, kAutoPronounceKey, on);
}

qk::Future<void> DictionarySettingsService::setClipboardLookup(bool on)
{
    return setBool(clipboardLookup, kClipboardLookupKey, on);
}

qk::Future<void> DictionarySettingsService::setAccent(PronunciationAccent value)
{
    if (accent.value() == value)
        return qk::Future<void>::ready();
    accent.set(value);
    writeString(kAccentKey, Accent::name(value));
    return qk::Future<void>::ready();
}

// The id is set before the source, so an observer that reacts to the source finds the new id.
// Picking another dictionary while MDict is already the source changes mdictId alone, because
// setSource returns early.
qk::Future<void> DictionarySettingsService::setMdict(const QString &id)
{
    mdictId.set(id);
    writeString(kMdictIdKey, id);
    return setSource(DictSource::mdict);
}

qk::Future<void> DictionarySettingsService::useDefaultDictionary()
{
    return setSource(nativeLang() == QLatin1String(LanguageSettingsService::kJa) ? DictSource::llm
                                                                                 : DictSource::ecdictOnline);
}

QString DictionarySettingsService::promptDay(const QDateTime &now)
{
    const QDate d = now.toLocalTime().date();
    return QStringLiteral("%1-%2-%3").arg(d.year()).arg(d.month()).arg(d.day());
}

// Compares for inequality, not for a later day. With "2026-3-5" stored, another call on that local
// day gives false and one on the next day true; with nothing stored the result is true.
bool DictionarySettingsService::shouldPromptDownload(const QDateTime &now) const
{
    return readString(kPromptDayKey) != promptDay(now);
}

void DictionarySettingsService::markDownloadPromptShown(const QDateTime &now)
{
    writeString(kPromptDayKey, promptDay(now));
}

void DictionarySettingsService::bindAvailability(LanguageSettingsService *language,
                                                 LocalDictService *localDict)
{
    if (language)
        m_language = language;
    if (localDict)
        m_localDict = localDict;
    onClose();
    auto rerun = [this] { resolveEcdictSource(); };
    m_availability.append(qk::ever(source, this, rerun));
    if (m_localDict)
        m_availability.append(qk::ever(m_localDict->status, this, rerun));
    if (m_language)
        m_availability.append(qk::ever(m_language->nativeLang, this, rerun));
    // Applies the present state at once; the subscriptions above take care of later changes.
    resolveEcdictSource();
}

// Example for Chinese with a ready database and the source llm: the first branch sets
// ecdictOnline, the subscription runs this again, the target becomes ecdictOffline, and a third
// run finds target and current equal. With Japanese, both ECDICT sources lead to llm. MDict passes
// through untouched in either case.
void DictionarySettingsService::resolveEcdictSource()
{
    const QString lang = nativeLang();
    const bool zh = lang == QLatin1String(LanguageSettingsService::kZhHans);
    const bool ja = lang == QLatin1String(LanguageSettingsService::kJa);
    const DictSource current = source.value();
    if (current == DictSource::llm && m_localDict && zh) {
        // The change of source runs the resolution again, which may go on to the offline source.
        setSource(DictSource::ecdictOnline);
        return;
    }
    if (!isEcdictSource(current))
        return;
    // Keeps the target below from reading a null m_localDict. Japanese may go on, since its target
    // does not depend on the database.
    if (!m_localDict && !ja)
        return;
    const DictSource target =
        ja ? DictSource::llm
           : (m_localDict->isReady() ? DictSource::ecdictOffline : DictSource::ecdictOnline);
    if (target != current)
        setSource(target);
}
