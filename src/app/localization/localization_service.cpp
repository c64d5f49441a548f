/*
 * Chooses, stores and applies the interface language. LocalizationService keeps one process-wide
 * State with the store, the system locale source and the current locale, and maps a locale to one
 * of three supported ones. LocalizationController adds the observable side: it reads the stored
 * preference for the present user, follows system changes while no language is chosen, and passes
 * the result to AppTranslator. init has to run before stored preferences can be read, and before a
 * controller is built if that controller is to start with the stored locale.
 */
#include "app/localization/localization_service.h"

#include "app/config/app_config.h"
#include "app/localization/translator.h"
#include "platform/key_value_store.h"
#include "platform/scheduler.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

struct State
{
    // Until init sets this, preferences read as absent and persistLocale changes the current
    // locale without writing it.
    bool storageReady = false;
    qk::KeyValueStore *store = nullptr;
    QLocale current{QLocale::Chinese, QLocale::China};
    std::function<QLocale()> systemProvider;
};

State &state()
{
    static State s;
    return s;
}

qk::KeyValueStore *store()
{
    State &s = state();
    // A null store given to init means the shared settings store. Callers still check the result
    // for null.
    return s.store ? s.store : qk::KeyValueStore::settings();
}

std::optional<QString> trimmedUser(const std::optional<QString> &userId)
{
    if (!userId)
        return std::nullopt;
    // A blank id counts as no user, so it shares the guest's key.
    const QString t = userId->trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

} // namespace

QString LocalizationService::storageKey(const std::optional<QString> &userId)
{
    const auto user = trimmedUser(userId);
    return QString::fromLatin1(kKeyPrefix) + QLatin1Char('.') + (user ? *user : QStringLiteral("guest"));
}

void LocalizationService::init(qk::KeyValueStore *s, std::function<QLocale()> systemLocale)
{
    state().systemProvider = std::move(systemLocale);
    state().store = s;
    state().storageReady = true;
    // This must come last: readStoredLocale uses the provider, the store and the ready flag set
    // above. It reads the guest's preference, as no user id is given here.
    state().current = readStoredLocale();
}

QLocale LocalizationService::resolveLocale(const QLocale &locale)
{
    // QLocale already maps deprecated subtags to their current ones.
    for (const QLocale &s : supportedLocales()) {
        if (s.language() == locale.language() && s.territory() == locale.territory())
            return s;
    }
    for (const QLocale &s : supportedLocales()) {
        if (s.language() == locale.language())
            return s;
    }
    return fallbackLocale();
}

QLocale LocalizationService::readStoredLocale()
{
    if (auto pref = readStoredPreference(std::nullopt))
        return *pref;
    return resolveLocale(systemLocale());
}

std::optional<QLocale> LocalizationService::readStoredPreference(const std::optional<QString> &userId)
{
    if (!state().storageReady)
        return std::nullopt;
    const qk::KeyValueStore *s = store();
    if (!s)
        return std::nullopt;
    std::optional<QString> value;
    if (const auto user = trimmedUser(userId))
        value = s->getString(storageKey(user));
    // The guest's choice stands in for a user who has none. A user's own "system" is not empty, so
    // it is kept even when the guest chose ja_JP.
    if (!value || value->isEmpty())
        value = s->getString(storageKey(std::nullopt));
    if (!value || value->isEmpty() || *value == QLatin1String("system"))
        return std::nullopt;
    return localeFromTag(*value);
}

qk::Future<void> LocalizationService::persistLocale(const std::optional<QLocale> &locale,
                                                    const std::optional<QString> &userId)
{
    const QLocale resolved = resolveLocale(locale ? *locale : systemLocale());
    state().current = resolved;
    if (state().storageReady) {
        if (qk::KeyValueStore *s = store()) {
            // Following the system is stored as "system", not as today's resolved tag; otherwise a
            // later change of system language would be ignored after a restart.
            s->setString(storageKey(userId), locale ? localeToTag(resolved) : QStringLiteral("system"));
            s->flush();
        }
    }
    return qk::Future<void>::ready();
}

QString LocalizationService::localeToTag(const QLocale &locale)
{
    const QString lang = QLocale::languageToCode(locale.language());
    const QString country = locale.territory() == QLocale::AnyTerritory
                                ? QString()
                                : QLocale::territoryToCode(locale.territory());
    return country.isEmpty() ? lang : lang + QLatin1Char('_') + country;
}

QLocale LocalizationService::localeFromTag(const QString &tag)
{
    // Both separators are accepted: "en-GB" splits into en and GB and resolves to en_US. In
    // "zh_Hans_CN" the second part is no territory, so the language alone gives zh_CN.
    QString t = tag.trimmed();
    t.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QStringList parts = t.split(QLatin1Char('_'));
    const QLocale::Language lang = QLocale::codeToLanguage(parts.value(0));
    if (parts.size() < 2)
        return resolveLocale(QLocale(lang));
    const QLocale::Territory territory = QLocale::codeToTerritory(parts.value(1));
    if (territory == QLocale::AnyTerritory) {
        // A script or unknown second part: resolve by the language alone.
        return resolveLocale(QLocale(lang));
    }
    return resolveLocale(QLocale(lang, territory));
}

QString LocalizationService::localeToShortCode(const QLocale &locale)
{
    switch (locale.language()) {
    case QLocale::English:
        return QStringLiteral("en");
    case QLocale::Japanese:
        return QStringLiteral("ja");
    // Languages other than English and Japanese share the Chinese code, though resolveLocale sends
    // unsupported ones to English. Resolve a locale first if that difference matters.
    default:
        return QStringLiteral("zh");
    }
}

QLocale LocalizationService::currentLocale()
{
    return state().current;
}

void LocalizationService::setCurrentLocale(const QLocale &locale)
{
    // The locale is taken as given, neither resolved nor stored.
    state().current = locale;
}

const QList<QLocale> &LocalizationService::supportedLocales()
{
    static const QList<QLocale> locales{QLocale(QLocale::Chinese, QLocale::China),
                                        QLocale(QLocale::English, QLocale::UnitedStates),
                                        QLocale(QLocale::Japanese, QLocale::Japan)};
    return locales;
}

QLocale LocalizationService::fallbackLocale()
{
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

const AppTranslations &LocalizationService::translations()
{
    return AppTranslations::instance();
}

QLocale LocalizationService::systemLocale()
{
    const auto &p = state().systemProvider;
    return p ? p() : QLocale::system();
}

void LocalizationService::resetForTests()
{
    State &s = state();
    s.storageReady = false;
    s.store = nullptr;
    s.current = QLocale(QLocale::Chinese, QLocale::China);
    s.systemProvider = {};
}

LocalizationController::LocalizationController(std::function<std::optional<QString>()> currentUserId,
                                               QObject *parent)
    : QObject(parent)
    , locale(LocalizationService::currentLocale())
    , m_currentUserId(std::move(currentUserId))
{}

LocalizationController::~LocalizationController()
{
    // The application object may already be gone when the controller is destroyed, so it is
    // checked before use.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void LocalizationController::onInit()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    loadStoredLocale();
}

bool LocalizationController::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application sees the events of other objects too. Comparing watched keeps a
    // locale change sent to a single widget from counting as a system change.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange)
        onSystemLocalesChanged({LocalizationService::systemLocale()});
    return QObject::eventFilter(watched, event);
}

std::optional<QString> LocalizationController::userId() const
{
    return m_currentUserId ? trimmedUser(m_currentUserId()) : std::nullopt;
}

void LocalizationController::apply(const QLocale &l)
{
    locale.set(l);
    LocalizationService::setCurrentLocale(l);
    // When apply returns, the controller and the service hold the new locale, but the translator
    // changes later, when the microtask runs. The locale is captured by value because the
    // reference may no longer be valid then.
    qk::Scheduler::instance().scheduleMicrotask([l] { AppTranslator::instance().updateLocale(l); });
}

void LocalizationController::loadStoredLocale()
{
    const auto pref = LocalizationService::readStoredPreference(userId());
    // No stored preference, whether missing or "system", means following the system. Nothing is
    // written back here.
    followsSystem.set(!pref.has_value());
    apply(pref ? *pref : LocalizationService::resolveLocale(LocalizationService::systemLocale()));
}

qk::Future<void> LocalizationController::setLocale(const QLocale &l)
{
    const QLocale resolved = LocalizationService::resolveLocale(l);
    // This is cleared before the locale changes, so anything reacting to the new locale already
    // sees an explicit choice. Unlike apply, this method updates the translator at once, and
    // persistLocale sets the service's current locale.
    followsSystem.set(false);
    locale.set(resolved);
    // The store writes synchronously, so the persisted future is already finished here.
    LocalizationService::persistLocale(resolved, userId());
    AppTranslator::instance().updateLocale(resolved);
    return qk::Future<void>::ready();
}

qk::Future<void> LocalizationController::followSystem()
{
    followsSystem.set(true);
    // persistLocale must come before apply: without a locale it resolves the system's and makes it
    // current, and the next line reads that value. In the other order the old locale would be
    // applied again.
    LocalizationService::persistLocale(std::nullopt, userId());
    apply(LocalizationService::currentLocale());
    return qk::Future<void>::ready();
}

void LocalizationController::onSystemLocalesChanged(const QList<QLocale> &)
{
    // The primary system locale decides, not the list the notification carries.
    if (followsSystem.value())
        apply(LocalizationService::resolveLocale(LocalizationService::systemLocale()));
}

QString LocalizationController::languageLabelKey() const
{
    // While following the system the label names that mode, not the language in effect; an
    // explicit Japanese choice gives "language.ja".
    if (followsSystem.value())
        return QStringLiteral("language.system");
    return QStringLiteral("language.") + LocalizationService::localeToShortCode(locale.value());
}

QString localizedPrivacyPolicyUrl(const QString &baseUrl, const QString &languageCode)
{
    // An address with another ending has no place for the suffix and is returned unchanged, as it
    // is for languages other than English and Japanese.
    if (!baseUrl.endsWith(QLatin1String(".html")))
        return baseUrl;
    QString suffix;
    if (languageCode == QLatin1String("en"))
        suffix = QStringLiteral("-en");
    else if (languageCode == QLatin1String("ja"))
        suffix = QStringLiteral("-ja");
    else
        return baseUrl;
    // The 5 is the length of ".html": "privacy.html" is cut to "privacy" and becomes
    // "privacy-en.html".
    return baseUrl.left(baseUrl.size() - 5) + suffix + QStringLiteral(".html");
}

QString localizedPrivacyPolicyUrl()
{
    const AppTranslator &t = AppTranslator::instance();
    // The translator's locale is used, so the page follows the language of the texts. Before it
    // has one, the empty code selects the base page.
    const QString lang = t.hasLocale() ? QLocale::languageToCode(t.locale.value().language()) : QString();
    return localizedPrivacyPolicyUrl(AppConfig::resolved().privacyPolicyUrl, lang);
}
