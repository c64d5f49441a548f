/*
 * Asks a moderator for a take-down reason, sends it, and builds the function tables through which
 * the take-down and restore flows reach the API and the screen. The dialog leaves the request
 * state to its TakedownReasonForm: edits go into the form, submit starts the request, and sync
 * copies the busy flag and error key back to the controls. The route carries the answer out, true
 * after a successful request and false on cancel, and askReason turns that into a future of bool.
 */
#include "features/takedown/takedown_dialog.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "services/api/api_exception.h"
#include "services/api/podcast_debug_api.h"
#include "widgets/app_snackbar.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_route.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kBodyWidth = 320;
}

// api is moved into the form, but target is passed unmoved because the title below still reads its
// kind. A null route is tolerated: cancel and success then close nothing.
TakedownDialog::TakedownDialog(TakedownApi api, TakedownTarget target, OverlayRoute *route, QWidget *parent)
    : QWidget(parent)
    , m_form(std::make_unique<TakedownReasonForm>(std::move(api), target))
    , m_route(route)
    , m_reason(new QLineEdit(this))
    , m_error(new QLabel(this))
    , m_cancel(new QPushButton(trKey(QStringLiteral("common.cancel")), this))
    , m_submit(new QPushButton(trKey(QStringLiteral("takedown.action")), this))
{
    setObjectName(QStringLiteral("takedown-dialog"));
    const PodcastTokens tokens = PodcastTokens::of(this);

    auto *title =
        new QLabel(trKey(target.kind == TakedownKind::show ? QStringLiteral("takedown.showTitle")
                                                           : QStringLiteral("takedown.episodeTitle")),
                   this);
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);

    auto *message = new QLabel(trKey(QStringLiteral("takedown.message")), this);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setFixedWidth(kBodyWidth);

    m_reason->setObjectName(QStringLiteral("takedown-reason"));
    m_reason->setPlaceholderText(trKey(QStringLiteral("takedown.reasonHint")));
    m_reason->setMaxLength(TakedownReasonForm::kMaxReasonLength);
    m_reason->setFixedWidth(kBodyWidth);

    m_error->setObjectName(QStringLiteral("takedown-error"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, tokens.dangerForeground);
    m_error->setPalette(errorPalette);
    // Hidden until sync finds an error, so that the empty label takes no room in the column.
    m_error->hide();

    m_cancel->setObjectName(QStringLiteral("takedown-cancel"));
    m_cancel->setFlat(true);
    m_submit->setObjectName(QStringLiteral("takedown-submit"));
    m_submit->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 8px; "
                                           "padding: 6px 14px; } QPushButton:disabled { background: %2; }")
                                .arg(tokens.dangerForeground.name(), tokens.textMuted.name()));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_submit);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->addWidget(title);
    column->addSpacing(12);
    column->addWidget(message);
    column->addSpacing(12);
    column->addWidget(m_reason);
    column->addWidget(m_error);
    column->addSpacing(8);
    column->addLayout(buttons);

    // textEdited reports only the user's own edits. Text set from code would have to be given to
    // the form separately, or the form would send the old reason.
    connect(m_reason, &QLineEdit::textEdited, this, [this](const QString &text) { m_form->setReason(text); });
    connect(m_reason, &QLineEdit::returnPressed, this, &TakedownDialog::submit);
    connect(m_submit, &QPushButton::clicked, this, &TakedownDialog::submit);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_route)
            m_route->pop(false);
    });
}

// Sends the reason, from the button or the Return key. A call during a running request returns at
// once, so one dialog never has two requests in flight.
void TakedownDialog::submit()
{
    if (m_form->busy())
        return;
    // The request can outlast the dialog, so the callback holds a guarded pointer instead of this.
    QPointer<TakedownDialog> self(this);
    auto done = m_form->submit();
    // Has to follow the form's submit, because it shows the state that call leaves behind, such as
    // the busy flag that locks the controls.
    sync();
    done.onFinished([self, done] {
        if (!self)
            return;
        // Success needs both no exception and a true result. A false result is handled like an
        // exception: the dialog stays open and sync shows the error the form holds.
        if (!done.hasError() && done.result()) {
            // Stays busy until it is gone.
            if (self->m_route)
                self->m_route->pop(true);
            return;
        }
        self->sync();
    });
}

// Brings the controls in line with the form. It must be called after each step that changes the
// form's busy flag or error, since nothing here listens to the form.
void TakedownDialog::sync()
{
    const bool busy = m_form->busy();
    m_reason->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
    m_submit->setEnabled(!busy);
    if (m_form->error()) {
        // The form's error is a translation key, not text to display.
        m_error->setText(trKey(*m_form->error()));
        m_error->show();
    } else {
        m_error->hide();
    }
}

// The create and delete functions capture api by reference, so it must outlive the returned table
// and every copy of it.
TakedownApi takedownApiFor(PodcastDebugApi &api)
{
    TakedownApi out;
    // Four strings stand side by side here, so swapping two of them would still compile. Keep the
    // order reason, rssGuid, showId, title.
    out.createTakedown = [&api](TakedownKind kind, const QString &reason, const QString &rssGuid,
                                const QString &showId, const QString &title) {
        return api.createTakedown(kind, reason, rssGuid, showId, title);
    };
    out.deleteTakedown = [&api](TakedownKind kind, const QString &rssGuid, const QString &showId) {
        return api.deleteTakedown(kind, rssGuid, showId);
    };
    // An exception_ptr can only be examined by rethrowing it. An ApiException yields its status
    // code and anything else yields nullopt. The pointer must not be null, as rethrowing a null
    // one is undefined.
    out.httpStatusOf = [](const std::exception_ptr &error) -> std::optional<int> {
        try {
            std::rethrow_exception(error);
        } catch (const ApiException &e) {
            return e.statusCode;
        } catch (...) {
        }
        return std::nullopt;
    };
    return out;
}

TakedownUi takedownUiFor(QWidget *context, const TakedownApi &api)
{
    QPointer<QWidget> ctx(context);
    TakedownUi ui;
    ui.askReason = [ctx, api](const TakedownTarget &target) {
        qk::Promise<bool> promise;
        auto shown = showPaneDialog(ctx.data(), [api, target](OverlayRoute &route) {
            return new TakedownDialog(api, target, &route);
        });
        shown.onFinished([promise, shown] {
            // Only a result that really is a bool and is true counts as a yes. The type check
            // keeps out values toBool would convert, such as the number 1, and a dialog closed
            // without a result gives false.
            promise.setValue(!shown.hasError() && shown.result().typeId() == QMetaType::Bool &&
                             shown.result().toBool());
        });
        return promise.future();
    };
    ui.confirmRestore = [ctx] {
        ConfirmDialogOptions options;
        options.title = trKey(QStringLiteral("takedown.restoreTitle"));
        return showConfirmDialog(ctx.data(), trKey(QStringLiteral("takedown.restore")),
                                 trKey(QStringLiteral("takedown.restoreMessage")), options);
    };
    ui.toast = [ctx](const QString &key) {
        if (!ctx)
            return;
        SnackbarOptions options;
        options.closePrevious = true;
        showAppSnackbar(ctx.data(), trKey(key), options);
    };
    return ui;
}
