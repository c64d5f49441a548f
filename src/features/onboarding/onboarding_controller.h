// The onboarding route's state: the chosen native language and whether completion is running.
#pragma once

#include "platform/future.h"
#include "platform/observable.h"

#include <QObject>
#include <QString>

#include <optional>

class LanguageSettingsService;

class OnboardingController : public QObject
{
    Q_OBJECT
public:
    // settings null: the registered language settings, when there are any.
    explicit OnboardingController(LanguageSettingsService *settings = nullptr, QObject *parent = nullptr);

    // The chosen code, "zh-Hans" or "ja"; starts as the current native language.
    qk::Rx<QString> &selectedNativeLang();
    qk::Rx<bool> busy{false};

    // Any code but the two choices is ignored.
    void selectNativeLang(const QString &code);
    // Stores the language and the completed flag, then opens the shell. Ignored while busy; a failure
    // clears busy and is passed on, leaving onboarding open.
    qk::Future<void> complete();

private:
    LanguageSettingsService *m_settings;
    std::optional<qk::Rx<QString>> m_selected;
    std::optional<qk::Future<void>> m_completion;
};
