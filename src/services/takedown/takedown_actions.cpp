/*
 * Carries out take-downs and restores as coroutines over callbacks supplied by the caller. For a
 * take-down the dialog's form sends the request, and the outer flow only refreshes the list and
 * shows a toast; a restore sends its request itself. A failure becomes a translation key, which
 * the form keeps for its dialog and the restore flow shows as a toast.
 */
#include "services/takedown/takedown_actions.h"

#include "platform/registry.h"
#include "services/takedown/takedown_service.h"

#include <QCoroTask>

QString takedownErrorText(const std::exception_ptr &error, const TakedownApi &api)
{
    // Without a status callback, or for an error with no HTTP status, the general key is used.
    if (api.httpStatusOf && api.httpStatusOf(error) == 401)
        return QStringLiteral("devMode.langTag.unauthorized");
    return QStringLiteral("takedown.failed");
}

namespace {

qk::Future<void> refreshTakedowns()
{
    if (auto *service = qk::Registry::instance().tryFind<TakedownService>())
        return service->refresh();
    return qk::Future<void>::ready();
}

void toast(const TakedownUi &ui, const QString &key)
{
    if (ui.toast)
        ui.toast(key);
}

} // namespace

TakedownReasonForm::TakedownReasonForm(TakedownApi api, TakedownTarget target)
    : m_api(std::move(api))
    , m_target(std::move(target))
{}

void TakedownReasonForm::setReason(const QString &text)
{
    // Longer text is cut, not rejected as a whole: of 250 pasted characters the first 200 stay.
    m_reason = text.left(kMaxReasonLength);
}

qk::Future<bool> TakedownReasonForm::submit()
{
    if (m_busy || !m_api.createTakedown)
        return qk::Future<bool>::ready(false);
    // Set before the coroutine starts, so a second call made during the request is already
    // refused.
    m_busy = true;
    m_error.reset();
    return qk::toFuture([](TakedownReasonForm *self, std::shared_ptr<bool> alive) -> QCoro::Task<bool> {
        // The form may be destroyed during the request. The frame therefore owns copies of the
        // callbacks, the target and the alive flag, and the reason is read before the first
        // suspension.
        const TakedownApi api = self->m_api;
        const TakedownTarget t = self->m_target;
        std::exception_ptr error;
        try {
            co_await api.createTakedown(t.kind, self->m_reason.trimmed(), t.rssGuid, t.showId, t.title);
        } catch (...) {
            error = std::current_exception();
        }
        // Once the flag is false, self dangles and must not be touched; the result then comes from
        // the local error alone.
        if (!*alive)
            co_return !error;
        if (!error)
            co_return true; // stays busy until the dialog is gone
        self->m_busy = false;
        self->m_error = takedownErrorText(error, api);
        co_return false;
    }(this, m_alive));
}

qk::Future<bool> takedownWithReason(const TakedownUi &ui, const TakedownTarget &target)
{
    return qk::toFuture([](TakedownUi ui, TakedownTarget target) -> QCoro::Task<bool> {
        if (!ui.askReason)
            co_return false;
        const bool done = co_await ui.askReason(target);
        if (!done)
            co_return false;
        // The dialog has already sent the request by now. Awaiting the refresh first makes the
        // toast appear after the list has been updated.
        co_await refreshTakedowns();
        toast(ui, QStringLiteral("takedown.done"));
        co_return true;
    }(ui, target));
}

qk::Future<bool> restoreTakedown(const TakedownApi &api, const TakedownUi &ui, TakedownKind kind,
                                 const QString &showId, bool confirm, const QString &rssGuid)
{
    // Everything is passed by value, because the caller's references may end while the coroutine
    // is suspended.
    return qk::toFuture([](TakedownApi api, TakedownUi ui, TakedownKind kind, QString showId, bool confirm,
                           QString rssGuid) -> QCoro::Task<bool> {
        if (confirm) {
            const bool confirmed = ui.confirmRestore ? co_await ui.confirmRestore() : false;
            if (!confirmed)
                co_return false;
        }
        std::exception_ptr error;
        try {
            // Thrown inside the try so that a missing callback ends like a failed call, with the
            // general error toast and false.
            if (!api.deleteTakedown)
                throw std::logic_error("no restore endpoint");
            co_await api.deleteTakedown(kind, rssGuid, showId);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            toast(ui, takedownErrorText(error, api));
            co_return false;
        }
        co_await refreshTakedowns();
        toast(ui, QStringLiteral("takedown.restored"));
        co_return true;
    }(api, ui, kind, showId, confirm, rssGuid));
}
