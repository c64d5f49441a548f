/*
 * Runs a captcha for a page and returns its ticket or token through a future, empty when there is
 * none. requestCaptchaTicket picks a coroutine by the configured provider, and that coroutine
 * tries its own provider first and may move on to the other. Both report to the shared
 * CaptchaFailover, whose answer to recordFailure decides whether to switch. The page can disappear
 * during a wait, so it is held in a QPointer and checked again before more is shown on it.
 * showSliderCaptcha builds the puzzle overlay and turns its result into a ticket.
 */
#include "features/auth/request_captcha_ticket.h"

#include "app/localization/translator.h"
#include "platform/registry.h"
#include "qk_slider_captcha/slider_captcha_widget.h"
#include "services/captcha/captcha_failover.h"
#include "services/captcha/captcha_service.h"
#include "services/captcha/turnstile_utils.h"
#include "services/runtime_config/app_runtime_config_service.h"
#include "widgets/app_snackbar.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"
#include "widgets/state_views.h"
#include "widgets/view_theme.h"

#include <QVBoxLayout>

namespace {
using Ticket = std::optional<QString>;
constexpr double kMaxWidth = 420;

// The values are matched to the fields of SliderCaptchaLocalization by position, so the order here
// must follow the order of that struct.
SliderCaptchaLocalization texts()
{
    return {trKey(QStringLiteral("captcha.title")),        trKey(QStringLiteral("captcha.tip")),
            trKey(QStringLiteral("captcha.success")),      trKey(QStringLiteral("captcha.failure")),
            trKey(QStringLiteral("captcha.refresh")),      trKey(QStringLiteral("captcha.cancel")),
            trKey(QStringLiteral("captcha.networkError")), trKey(QStringLiteral("captcha.dragMe"))};
}

// Outline and surfaceVariant may be unset in a colour scheme; onSurface and surface then stand in.
// It is called again on a theme change, so it reads the current theme each time.
SliderCaptchaTheme captchaTheme()
{
    const ViewTheme theme = ViewTheme::current();
    SliderCaptchaTheme t;
    t.border = theme.scheme.outline.isValid() ? theme.scheme.outline : theme.scheme.onSurface;
    t.background = theme.scheme.surfaceVariant.isValid() ? theme.scheme.surfaceVariant : theme.scheme.surface;
    t.errorText = theme.scheme.error;
    t.text = theme.tokens.textPrimary;
    t.tipBackground = withOpacity(theme.scheme.inverseSurface, 0.78);
    t.tipText = theme.scheme.onInverseSurface;
    return t;
}

// Without a registered config service the slider is used.
CaptchaProvider configuredProvider()
{
    auto *config = qk::Registry::instance().tryFind<AppRuntimeConfigService>();
    return config ? config->captchaProvider() : CaptchaProvider::qkSliderCaptcha;
}

// The pointer is null once the widget is destroyed; isVisible() also rules out a page that still
// exists but is hidden, itself or through a parent.
bool mounted(const QPointer<QWidget> &context)
{
    return context && context->isVisible();
}

void showWebViewRuntimeMissing(QWidget *context)
{
    SnackbarOptions options;
    options.title = trKey(QStringLiteral("captcha.title"));
    options.durationMs = 5000;
    options.closePrevious = true;
    showAppSnackbar(context, trKey(QStringLiteral("captcha.webView2Missing")), options);
}

QCoro::Task<Ticket> requestTurnstileToken(QPointer<QWidget> context)
{
    (void)LoadingDialog::show(context, trKey(QStringLiteral("captcha.turnstileChecking")));
    const Ticket token = co_await TurnstileUtils::getCaptchaToken(TurnstileUtils::settings());
    // The page may have gone while the token was being fetched, so it is checked before it is used
    // again. The token is returned either way.
    if (mounted(context))
        LoadingDialog::hide(context);
    co_return token;
}

// Passes no onError, so puzzle errors are not counted here and cannot close the puzzle or switch
// providers. This keeps the fallback from withTurnstileFirst from bouncing back to Turnstile.
QCoro::Task<Ticket> sliderOnly(QPointer<QWidget> context, SliderCaptchaPresentation presentation)
{
    const Ticket ticket = co_await showSliderCaptcha(context, presentation);
    if (ticket)
        CaptchaFailover::to().recordIssued(CaptchaProvider::qkSliderCaptcha);
    co_return ticket;
}

QCoro::Task<Ticket> withSliderFirst(QPointer<QWidget> context, SliderCaptchaPresentation presentation)
{
    // Shared because std::function copies its lambda: a plain bool captured by value would change
    // in the copy and this coroutine would not see it.
    auto switchToTurnstile = std::make_shared<bool>(false);
    // Named, never a temporary of the co_await: GCC 12 destroys a lambda made inside a co_await
    // expression twice, and with it the shared flag.
    std::function<bool(const QString &)> onError = [switchToTurnstile](const QString &) {
        // While the failover says no, the puzzle stays open for another try. Once it says yes, the
        // flag is set and the returned true closes the puzzle.
        if (!CaptchaFailover::to().recordFailure(CaptchaProvider::qkSliderCaptcha))
            return false;
        *switchToTurnstile = true;
        return true;
    };
    const qk::Future<Ticket> shown = showSliderCaptcha(context, presentation, onError);
    const Ticket ticket = co_await shown;
    if (ticket) {
        CaptchaFailover::to().recordIssued(CaptchaProvider::qkSliderCaptcha);
        co_return ticket;
    }
    // No ticket has two causes: the puzzle was closed without a switch, which ends the request, or
    // onError closed it, which set the flag.
    if (!*switchToTurnstile || !mounted(context))
        co_return std::nullopt;
    // Checked only now because the slider does not depend on the web view runtime.
    if (!co_await TurnstileUtils::isWebViewRuntimeAvailable()) {
        if (mounted(context))
            showWebViewRuntimeMissing(context);
        co_return std::nullopt;
    }
    const Ticket token = co_await requestTurnstileToken(context);
    if (token)
        CaptchaFailover::to().recordIssued(CaptchaProvider::cloudflareTurnstile);
    co_return token;
}

QCoro::Task<Ticket> withTurnstileFirst(QPointer<QWidget> context, SliderCaptchaPresentation presentation)
{
    const bool available = co_await TurnstileUtils::isWebViewRuntimeAvailable();
    if (!mounted(context))
        co_return std::nullopt;
    // A missing runtime leads straight to the slider and is not recorded as a Turnstile failure.
    if (!available) {
        showWebViewRuntimeMissing(context);
        co_return co_await sliderOnly(context, presentation);
    }
    const Ticket token = co_await requestTurnstileToken(context);
    if (token) {
        CaptchaFailover::to().recordIssued(CaptchaProvider::cloudflareTurnstile);
        co_return token;
    }
    // The order matters: when the page is gone the || stops early and no failure is recorded. If
    // recordFailure answers false, this request ends without a ticket and the slider is not shown.
    if (!mounted(context) || !CaptchaFailover::to().recordFailure(CaptchaProvider::cloudflareTurnstile))
        co_return std::nullopt;
    co_return co_await sliderOnly(context, presentation);
}

} // namespace

SliderCaptchaPresentation captchaPresentationFor(const QWidget *context)
{
    return AdaptiveLayoutContext::isWideLayout(context) ? SliderCaptchaPresentation::dialog
                                                        : SliderCaptchaPresentation::bottomSheet;
}

qk::Future<Ticket> requestCaptchaTicket(QWidget *context, SliderCaptchaPresentation presentation)
{
    // The coroutines take the pointer by value, so their own copy stays valid after this function
    // has returned.
    QPointer<QWidget> guarded(context);
    if (configuredProvider() == CaptchaProvider::cloudflareTurnstile)
        return qk::toFuture(withTurnstileFirst(guarded, presentation));
    return qk::toFuture(withSliderFirst(guarded, presentation));
}

qk::Future<Ticket> showSliderCaptcha(QWidget *context, SliderCaptchaPresentation presentation,
                                     std::function<bool(const QString &)> onError)
{
    auto *service = CaptchaService::to();
    // Without a page, a service or a client no overlay is opened, and the caller gets a finished
    // future with no ticket.
    if (!context || !service || !service->client())
        return qk::Future<Ticket>::ready(std::nullopt);
    // A window 1000 wide gives a width of 420 and one 360 wide gives 360; with no window kMaxWidth
    // is used. The lower bound of 1 keeps the width positive.
    const double available = std::max(
        1.0, double(OverlayHost::windowFor(context) ? OverlayHost::windowFor(context)->width() : kMaxWidth));
    const double width = std::min(available, kMaxWidth);
    std::shared_ptr<SliderCaptchaClient> client = service->client();
    OverlayBuilder build = [client, width, onError, presentation](OverlayRoute &route) -> QWidget * {
        // The view's callbacks are stored and may fire after the route is gone, so each one tests
        // this pointer before using it.
        QPointer<OverlayRoute> r(&route);
        // The dialog's puzzle is 32 narrower than the computed width, 388 for 420, while the
        // sheet's takes all of it.
        auto *view = new SliderCaptchaWidget(
            client, texts(), captchaTheme(),
            presentation == SliderCaptchaPresentation::dialog ? width - 32 : width, width);
        view->onTicket = [r](const QString &ticket) {
            if (r)
                r->pop(ticket);
        };
        view->onCancel = [r] {
            if (r)
                r->dismiss();
        };
        if (onError)
            view->onError = [r, onError](const QString &message) {
                // onError is called before r is tested, so the failure is counted even when the
                // route no longer exists.
                if (onError(message) && r)
                    r->dismiss();
            };
        // The puzzle received its colours when it was created, so they have to be set again when
        // the theme changes.
        followTheme(view, [view] { view->setTheme(captchaTheme()); });
        if (presentation == SliderCaptchaPresentation::dialog)
            return view;
        // The sheet: a drag handle over the view, centred.
        auto *sheet = new QWidget;
        auto *column = new QVBoxLayout(sheet);
        column->setContentsMargins(0, 10, 0, 8);
        column->setSpacing(0);
        auto *handle = new QWidget(sheet);
        handle->setFixedSize(36, 4);
        // A plain QWidget does not paint its palette's Window colour unless this is on; without it
        // the handle would be invisible.
        handle->setAutoFillBackground(true);
        QPalette pal = handle->palette();
        pal.setColor(QPalette::Window, ViewTheme::current().tokens.separator);
        handle->setPalette(pal);
        column->addWidget(handle, 0, Qt::AlignHCenter);
        column->addWidget(view, 0, Qt::AlignHCenter);
        return sheet;
    };
    qk::Future<QVariant> shown =
        presentation == SliderCaptchaPresentation::dialog
            ? showPaneDialog(context, build)
            : showAdaptiveSheet(context, ViewTheme::current().tokens.surface, build, AdaptiveSheetOptions{});
    qk::Promise<Ticket> out;
    shown.onFinished([shown, out] {
        // The error is checked first, so result() is read only from a future that has one.
        const QVariant v = shown.hasError() ? QVariant() : shown.result();
        // Only a QString counts as a ticket. An error, an empty variant or a value of another type
        // becomes nullopt.
        out.setValue(v.typeId() == QMetaType::QString ? Ticket(v.toString()) : std::nullopt);
    });
    return out.future();
}
