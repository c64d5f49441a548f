#include "features/onboarding/onboarding_controller.h"

#include "platform/navigator.h"
#include "platform/registry.h"
#include "services/language/language_settings_service.h"

#include <QPointer>

#include <stdexcept>

OnboardingController::OnboardingController(LanguageSettingsService *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings ? settings : qk::Registry::instance().tryFind<LanguageSettingsService>())
{}

qk::Rx<QString> &OnboardingController::selectedNativeLang()
{
    if (!m_selected)
        m_selected.emplace(m_settings ? m_settings->nativeLang()
                                      : QString::fromLatin1(LanguageSettingsService::kZhHans));
    return *m_selected;
}

void OnboardingController::selectNativeLang(const QString &code)
{
    if (LanguageSettingsService::isAllowed(code))
        selectedNativeLang().set(code);
}

qk::Future<void> OnboardingController::complete()
{
    if (busy())
        return m_completion ? *m_completion : qk::Future<void>::ready();
    busy.set(true);
    // The coroutine runs up to its first wait right here, and when the settings are stored at once
    // it replaces the routes, which discards this controller with its route: nothing of it is
    // touched after that unless it is still alive.
    QPointer<OnboardingController> alive(this);
    qk::Future<void> completion = qk::toFuture([](OnboardingController *self) -> QCoro::Task<void> {
        QPointer<OnboardingController> guard(self);
        std::exception_ptr failure;
        try {
            if (!self->m_settings)
                throw std::runtime_error("Language settings are not available");
            co_await self->m_settings->completeOnboarding(self->selectedNativeLang()());
            if (!guard)
                co_return;
            auto *nav = qk::Navigator::root();
            if (!nav)
                throw std::runtime_error("No navigator to open the shell in");
            nav->replaceAllNamed(QStringLiteral("/home"));
        } catch (...) {
            failure = std::current_exception();
        }
        // Replacing the routes may already have discarded this controller with its route.
        if (guard)
            guard->busy.set(false);
        if (failure)
            std::rethrow_exception(failure);
    }(this));
    if (alive)
        m_completion = completion;
    return completion;
}
