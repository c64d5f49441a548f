// The learner's native language ("zh-Hans" or "ja"): the language of subtitle translations and
// dictionary definitions, apart from the UI language, and whether onboarding has been completed.
// One setting for the whole installation.
#pragma once

#include "platform/future.h"
#include "platform/observable.h"

#include <QLocale>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace qk {
class KeyValueStore;
}

class LanguageSettingsService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kNativeLangKey = "language_settings.native_lang.v1";
    static constexpr const char *kOnboardingKey = "onboarding.completed.v1";
    static constexpr const char *kZhHans = "zh-Hans";
    static constexpr const char *kJa = "ja";

    // systemLocale gives the operating system's primary locale; empty: the one the UI language
    // follows (LocalizationService::systemLocale).
    explicit LanguageSettingsService(qk::KeyValueStore *store, std::function<QLocale()> systemLocale = {},
                                     QObject *parent = nullptr);

    // Reads the stored language; an unknown or missing value gives the device default, which is not
    // written back.
    void onInit();

    // The current code; every change is observable.
    qk::Rx<QString> nativeLang{QString::fromLatin1(kZhHans)};

    // Publishes the code (any other value becomes the device default) and writes it.
    qk::Future<void> setNativeLang(const QString &code);
    bool onboardingCompleted() const;
    // The language first, then the flag, so an interrupted completion leaves onboarding open.
    qk::Future<void> completeOnboarding(const QString &code);

    QString deviceDefault() const;
    // "ja" for a Japanese locale, else "zh-Hans"; deprecated language subtags are replaced first.
    static QString deviceDefaultFor(const QLocale &locale);
    static bool isAllowed(const QString &code);

    // The registered service's language, "zh-Hans" when none is registered.
    static QString currentNativeLang();
    // The registered service's language, none when none is registered.
    static std::optional<QString> registeredNativeLang();

private:
    qk::KeyValueStore *m_store;
    std::function<QLocale()> m_systemLocale;
};
