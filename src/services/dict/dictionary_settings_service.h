// The user's dictionary choices, one key each in the key-value store and one observable each:
// the source lookups use, the selected MDict dictionary, enhanced entries, automatic pronunciation,
// clipboard lookup and the accent. It also keeps the source consistent with the native language
// and the offline database: Chinese-speaking learners use the ECDICT sources (offline when the
// database is ready), Japanese-speaking learners the AI dictionary; either may pick MDict.
#pragma once

#include "models/dict_entry.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/dict/pronunciation_accent.h"

#include <QDateTime>
#include <QObject>

#include <optional>

namespace qk {
class KeyValueStore;
}
class LanguageSettingsService;
class LocalDictService;

QString dictSourceName(DictSource source);
std::optional<DictSource> dictSourceFromName(const QString &name);
// The offline or the online ECDICT.
bool isEcdictSource(DictSource source);

class DictionarySettingsService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kSourceKey = "dictionary.source.v3";
    static constexpr const char *kMdictIdKey = "dictionary.mdict_id.v1";
    static constexpr const char *kEnhancedKey = "dictionary.ecdict_enhanced.v1";
    static constexpr const char *kAutoPronounceKey = "dictionary.auto_pronounce.v1";
    static constexpr const char *kClipboardLookupKey = "dictionary.clipboard_lookup.v1";
    static constexpr const char *kAccentKey = "dictionary.pronunciation_accent.v1";
    static constexpr const char *kPromptDayKey = "dictionary.ecdict_prompt_day.v1";

    // store: none uses the process's settings container.
    explicit DictionarySettingsService(qk::KeyValueStore *store = nullptr, QObject *parent = nullptr);
    ~DictionarySettingsService() override;

    static DictionarySettingsService &to();

    qk::Rx<DictSource> source{DictSource::ecdictOnline};
    qk::Rx<std::optional<QString>> mdictId;
    qk::Rx<bool> ecdictEnhanced{true};
    qk::Rx<bool> autoPronounce{true};
    qk::Rx<bool> clipboardLookup{false};
    qk::Rx<PronunciationAccent> accent{PronunciationAccent::american};

    // Reads every key, then binds the resolution to the registered language and offline services.
    void onInit();
    void onClose();

    // Each writes only on a change: the observable first, then the key.
    qk::Future<void> setSource(DictSource source);
    qk::Future<void> setEcdictEnhanced(bool on);
    qk::Future<void> setAutoPronounce(bool on);
    qk::Future<void> setClipboardLookup(bool on);
    qk::Future<void> setAccent(PronunciationAccent accent);
    // Always writes, then switches the source to MDict.
    qk::Future<void> setMdict(const QString &id);
    // The AI dictionary for a Japanese-speaking learner, else online ECDICT.
    qk::Future<void> useDefaultDictionary();

    bool shouldPromptDownload(const QDateTime &now) const;
    void markDownloadPromptShown(const QDateTime &now);
    // "2026-3-5": the local date without leading zeros.
    static QString promptDay(const QDateTime &now);

    // Rebinds the resolution; a null argument keeps the service bound before. The previous
    // subscription is replaced, never doubled.
    void bindAvailability(LanguageSettingsService *language, LocalDictService *localDict);
    void resolveEcdictSource();

    LanguageSettingsService *boundLanguage() const { return m_language; }
    LocalDictService *boundLocalDict() const { return m_localDict; }

private:
    qk::KeyValueStore *store() const;
    void writeBool(const char *key, bool value);
    void writeString(const char *key, const QString &value);
    std::optional<QString> readString(const char *key) const;
    std::optional<bool> readBool(const char *key) const;
    QString nativeLang() const;
    qk::Future<void> setBool(qk::Rx<bool> &rx, const char *key, bool value);

    qk::KeyValueStore *m_store;
    LanguageSettingsService *m_language = nullptr;
    LocalDictService *m_localDict = nullptr;
    QList<qk::Worker> m_availability;
};
