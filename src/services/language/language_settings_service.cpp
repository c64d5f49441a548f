/*
 * Keeps the learner's language as one of two allowed codes and records whether onboarding is done.
 * onInit() must run before the stored choice shows in nativeLang. Reading and setting both pass
 * through isAllowed() and fall back to a default derived from the system locale, so these paths
 * publish only allowed codes. The store may be null, in which case choices last only as long as
 * the object.
 */
#include "services/language/language_settings_service.h"

#include "app/localization/localization_service.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"

#include <unicode/uloc.h>

namespace {

// The language subtag of a BCP-47 tag after ICU's alias replacement ("iw" becomes "he"), lower case.
QString canonicalLanguage(const QString &tag)
{
    // ICU functions do nothing when handed a failed status, so it is reset before each later call.
    UErrorCode status = U_ZERO_ERROR;
    char localeId[ULOC_FULLNAME_CAPACITY] = {};
    uloc_forLanguageTag(tag.toLatin1().constData(), localeId, sizeof localeId, nullptr, &status);
    // A tag ICU cannot parse is cut at its first hyphen: "ja-JP" gives "ja".
    if (U_FAILURE(status))
        return tag.section(u'-', 0, 0).toLower();
    char canonical[ULOC_FULLNAME_CAPACITY] = {};
    status = U_ZERO_ERROR;
    uloc_canonicalize(localeId, canonical, sizeof canonical, &status);
    // If canonicalizing fails, the uncanonicalized identifier still yields a language.
    const char *id = U_SUCCESS(status) ? canonical : localeId;
    char language[ULOC_LANG_CAPACITY] = {};
    status = U_ZERO_ERROR;
    uloc_getLanguage(id, language, sizeof language, &status);
    if (U_FAILURE(status))
        return tag.section(u'-', 0, 0).toLower();
    return QString::fromLatin1(language).toLower();
}

} // namespace

LanguageSettingsService::LanguageSettingsService(qk::KeyValueStore *store,
                                                 std::function<QLocale()> systemLocale, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_systemLocale(std::move(systemLocale))
{}

void LanguageSettingsService::onInit()
{
    const std::optional<QString> stored =
        m_store ? m_store->getString(QString::fromLatin1(kNativeLangKey)) : std::nullopt;
    nativeLang.set(stored && isAllowed(*stored) ? *stored : deviceDefault());
}

qk::Future<void> LanguageSettingsService::setNativeLang(const QString &code)
{
    // The resolved code is what gets stored, so an unknown input never reaches the store.
    const QString resolved = isAllowed(code) ? code : deviceDefault();
    nativeLang.set(resolved);
    if (m_store) {
        m_store->setString(QString::fromLatin1(kNativeLangKey), resolved);
        m_store->flush();
    }
    return qk::Future<void>::ready();
}

bool LanguageSettingsService::onboardingCompleted() const
{
    // A missing store or value counts as not completed.
    return m_store && m_store->getBool(QString::fromLatin1(kOnboardingKey)).value_or(false);
}

qk::Future<void> LanguageSettingsService::completeOnboarding(const QString &code)
{
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine frame; captures would die with the temporary lambda. The service is held by raw
    // pointer and must outlive the task.
    return qk::toFuture([](LanguageSettingsService *self, QString code) -> QCoro::Task<void> {
        co_await self->setNativeLang(code);
        if (self->m_store) {
            self->m_store->setBool(QString::fromLatin1(kOnboardingKey), true);
            self->m_store->flush();
        }
    }(this, code));
}

QString LanguageSettingsService::deviceDefault() const
{
    return deviceDefaultFor(m_systemLocale ? m_systemLocale() : LocalizationService::systemLocale());
}

QString LanguageSettingsService::deviceDefaultFor(const QLocale &locale)
{
    // The region plays no part: "ja-JP" gives "ja", while "en-US" and "zh-TW" both give "zh-Hans".
    return canonicalLanguage(locale.bcp47Name()) == u"ja" ? QString::fromLatin1(kJa)
                                                          : QString::fromLatin1(kZhHans);
}

bool LanguageSettingsService::isAllowed(const QString &code)
{
    // The match is exact and case-sensitive, so "zh" and "JA" are refused.
    return code == QLatin1String(kZhHans) || code == QLatin1String(kJa);
}

QString LanguageSettingsService::currentNativeLang()
{
    auto *service = qk::Registry::instance().tryFind<LanguageSettingsService>();
    return service ? service->nativeLang.value() : QString::fromLatin1(kZhHans);
}

std::optional<QString> LanguageSettingsService::registeredNativeLang()
{
    if (auto *service = qk::Registry::instance().tryFind<LanguageSettingsService>())
        return service->nativeLang.value();
    return std::nullopt;
}
