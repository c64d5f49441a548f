// Moderators' take-down and restore of a show or an episode. The server calls and the dialogs are
// handed in, so pages and the takedown management page share one flow; results name translation
// keys for the caller to show.
#pragma once

#include "models/moderation_records.h"
#include "platform/future.h"

#include <QString>

#include <exception>
#include <functional>
#include <optional>

// The internal moderation endpoints (authorised by the developer debug token).
struct TakedownApi
{
    std::function<qk::Future<void>(TakedownKind kind, const QString &reason, const QString &rssGuid,
                                   const QString &showId, const QString &title)>
        createTakedown;
    std::function<qk::Future<void>(TakedownKind kind, const QString &rssGuid, const QString &showId)>
        deleteTakedown;
    // The HTTP status of a failed call, when it had one.
    std::function<std::optional<int>(const std::exception_ptr &error)> httpStatusOf;
};

struct TakedownTarget
{
    TakedownKind kind = TakedownKind::show;
    QString showId;
    // Empty for a show.
    QString rssGuid;
    QString title;
};

// The views the flows open. Each may be left empty: a missing dialog counts as cancelled, a
// missing toast shows nothing.
struct TakedownUi
{
    // Shows the reason dialog (driven by a TakedownReasonForm) and completes with true only when it
    // closed after a successful submit.
    std::function<qk::Future<bool>(const TakedownTarget &target)> askReason;
    // "takedown.restoreTitle" / "takedown.restoreMessage" / "takedown.restore"; true when confirmed.
    std::function<qk::Future<bool>()> confirmRestore;
    // A toast of a translation key, closing any toast still shown; the caller skips it once its view
    // is gone.
    std::function<void(const QString &key)> toast;
};

// "devMode.langTag.unauthorized" for an HTTP 401, else "takedown.failed".
QString takedownErrorText(const std::exception_ptr &error, const TakedownApi &api);

// The state of the reason dialog: the reason (at most 200 characters), busy while submitting, and
// the error key of the last failed submit.
class TakedownReasonForm
{
public:
    static constexpr int kMaxReasonLength = 200;

    TakedownReasonForm(TakedownApi api, TakedownTarget target);

    const QString &reason() const { return m_reason; }
    // Input past the limit is refused.
    void setReason(const QString &text);
    bool busy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }
    const TakedownTarget &target() const { return m_target; }

    // Sends the trimmed reason; true when the dialog should close. While a submit is in flight a
    // second one is refused (false at once, no request).
    qk::Future<bool> submit();

private:
    TakedownApi m_api;
    TakedownTarget m_target;
    QString m_reason;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

public:
    ~TakedownReasonForm() { *m_alive = false; }
};

// Asks for a reason and takes the item down; true when taken down, false when cancelled. Refreshes
// the takedown list (when the service is registered) so the lists hide the item at once.
qk::Future<bool> takedownWithReason(const TakedownUi &ui, const TakedownTarget &target);

// Restores a taken-down item; true when restored, false when declined or failed.
qk::Future<bool> restoreTakedown(const TakedownApi &api, const TakedownUi &ui, TakedownKind kind,
                                 const QString &showId, bool confirm = true,
                                 const QString &rssGuid = QString());
