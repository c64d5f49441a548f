// The UI language: how it is chosen at start, stored per user with a guest fallback, and changed.
#pragma once

#include "app/localization/app_translations.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace qk {
class KeyValueStore;
}

class LocalizationService
{
public:
    static constexpr const char *kKeyPrefix = "app_locale.v2";

    // Marks the store ready and sets the current locale from the guest preference, else from the
    // system locale. Called once by start-up after the key-value store is open. systemLocale reads
    // the operating system's locale (QLocale::system() when none is given).
    static void init(qk::KeyValueStore *store = nullptr, std::function<QLocale()> systemLocale = {});

    static QLocale resolveLocale(const QLocale &locale);
    static QLocale readStoredLocale();
    // The user's stored choice with the guest fallback; none means "follow the system".
    static std::optional<QLocale> readStoredPreference(const std::optional<QString> &userId = std::nullopt);
    // Stores a choice (none stores "system") and sets the current locale to its resolved form.
    static qk::Future<void> persistLocale(const std::optional<QLocale> &locale,
                                          const std::optional<QString> &userId = std::nullopt);

    static QString localeToTag(const QLocale &locale);
    static QLocale localeFromTag(const QString &tag);
    static QString localeToShortCode(const QLocale &locale);

    static QLocale currentLocale();
    static void setCurrentLocale(const QLocale &locale);
    static const QList<QLocale> &supportedLocales();
    static QLocale fallbackLocale();
    static const AppTranslations &translations();

    // The operating system's locale, as init was told to read it.
    static QLocale systemLocale();

    // Back to the state before init (tests only).
    static void resetForTests();

    static QString storageKey(const std::optional<QString> &userId);
};

class LocalizationController : public QObject
{
    Q_OBJECT
public:
    explicit LocalizationController(std::function<std::optional<QString>()> currentUserId = {},
                                    QObject *parent = nullptr);
    ~LocalizationController() override;

    // Starts following the system's locale changes and loads the current user's choice.
    void onInit();

    qk::Future<void> setLocale(const QLocale &locale);
    qk::Future<void> followSystem();
    void loadStoredLocale();
    // Called when the operating system's locales change (also reached through QEvent::LocaleChange).
    void onSystemLocalesChanged(const QList<QLocale> &locales);
    QString languageLabelKey() const;

    qk::Rx<QLocale> locale;
    qk::Rx<bool> followsSystem{true};

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::optional<QString> userId() const;
    void apply(const QLocale &locale);

    std::function<std::optional<QString>()> m_currentUserId;
};

// The privacy-policy address for the current UI language ("privacy-en.html", "privacy-ja.html").
QString localizedPrivacyPolicyUrl();
QString localizedPrivacyPolicyUrl(const QString &baseUrl, const QString &languageCode);
