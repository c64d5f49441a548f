/*
 * Checks the code texted to one phone number with AuthController and closes with true once
 * DeletedAccountGuard lets the account through. Input goes through onOtpChanged() into m_code,
 * which verify() reads whether the entry or the button starts it. A chain of one-second timers
 * runs until resendOtp() is allowed; that needs a captcha ticket first and restarts the count once
 * a new code is sent. Changes of state end in refresh(), which derives texts, visibility and
 * enabled states from the members and the controller's errorMessage and isLoading.
 */
#include "features/auth/otp_verification_page.h"

#include "app/localization/translator.h"
#include "features/auth/auth_controls.h"
#include "features/auth/auth_page_support.h"
#include "features/auth/qk_verification_code.h"
#include "features/auth/request_captcha_ticket.h"
#include "services/auth/auth_controller.h"
#include "services/auth/deleted_account_guard.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/shared_controls.h"
#include "widgets/view_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

using AuthPages::paintLabel;
using AuthPages::textLabel;

class InfoGlyph : public QWidget
{
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The colour is read at each paint, so a theme change needs no more than a repaint.
        QPainter p(this);
        Glyphs::paint(p, AuthGlyph::info, QRectF(rect()), ViewTheme::current().tokens.textTertiary);
    }
};

// An AuthController must exist before the page is built: the constructor already masks the number
// through it.
AuthController &auth()
{
    return *AuthController::to();
}

} // namespace

OtpVerificationPage::OtpVerificationPage(const std::optional<QString> &phoneNumber, const QVariant &arguments,
                                         QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("OtpVerificationPage"));
    // A phoneNumber holding an empty string still wins. With no number, and no map entry either,
    // m_phone stays empty and the page opens all the same.
    if (phoneNumber)
        m_phone = *phoneNumber;
    else if (arguments.typeId() == QMetaType::QVariantMap)
        m_phone = arguments.toMap().value(QStringLiteral("phoneNumber")).toString();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *bar = new PageBackBar(nullptr, std::nullopt, false, this);
    connect(bar, &PageBackBar::backRequested, this, [this] { AuthPages::close(this, QVariant()); });
    outer->addWidget(bar);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);
    auto *body = new QWidget;
    body->setAutoFillBackground(false);
    scroll->setWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(14);

    auto *title = textLabel({}, 26, QFont::DemiBold, body);
    title->setText(trKey(QStringLiteral("auth.otp.title")));
    m_sentTo = textLabel({}, 14, QFont::Normal, body);
    m_sentTo->setObjectName(QStringLiteral("otp-sent-to"));
    m_sentTo->setText(trParams(QStringLiteral("auth.otp.sentTo"),
                               {{QStringLiteral("phone"), auth().maskPhoneNumber(m_phone)}}));
    column->addWidget(title);
    column->addWidget(m_sentTo);
    column->addSpacing(8);

    const ViewTheme theme = ViewTheme::current();
    QKVerificationCodeStyle style;
    style.background = theme.tokens.surface;
    style.border = theme.tokens.separator;
    style.focusedBorder = theme.tokens.accent;
    style.text = theme.tokens.textPrimary;
    // The completion callback ignores its text because verify() reads m_code, so it relies on the
    // change callback having run first. Both can reach refresh(), which uses labels created
    // further down; neither may fire before the constructor is through.
    m_entry = new QKVerificationCode(
        style, [this](const QString &text) { onOtpChanged(text); },
        [this](const QString &) { (void)verify(); }, body);
    column->addWidget(m_entry);

    m_error = textLabel({}, 13, QFont::Normal, body);
    m_error->setObjectName(QStringLiteral("otp-error"));
    column->addWidget(m_error);

    auto *resendRow = new QHBoxLayout;
    resendRow->setSpacing(6);
    resendRow->addWidget(new InfoGlyph(body));
    m_resendWait = textLabel({}, 13, QFont::Normal, body);
    m_resendWait->setWordWrap(false);
    m_resendWait->setObjectName(QStringLiteral("otp-resend-wait"));
    m_resendLink = textLabel({}, 13, QFont::Medium, body);
    m_resendLink->setWordWrap(false);
    m_resendLink->setObjectName(QStringLiteral("otp-resend-link"));
    m_resendLink->setText(trKey(QStringLiteral("auth.otp.resendAction")));
    m_resendLink->setCursor(Qt::PointingHandCursor);
    m_resendLink->installEventFilter(this);
    resendRow->addWidget(m_resendWait);
    resendRow->addWidget(m_resendLink);
    resendRow->addStretch(1);
    column->addLayout(resendRow);
    column->addSpacing(8);

    m_submit = new AuthSubmitButton(trKey(QStringLiteral("auth.verify")), [this] { (void)verify(); });
    m_submit->setParent(body);
    column->addWidget(m_submit);
    column->addStretch(1);

    auto restyle = [this, title] {
        const ViewTheme t = ViewTheme::current();
        paintLabel(title, t.tokens.textPrimary);
        paintLabel(m_sentTo, t.tokens.textSecondary);
        paintLabel(m_error, t.tokens.dangerForeground);
        paintLabel(m_resendWait, t.tokens.textTertiary);
        paintLabel(m_resendLink, t.tokens.accent);
        m_entry->setStyleColors(t.tokens.surface, t.tokens.separator, t.tokens.accent, t.tokens.textPrimary);
        update();
    };
    followTheme(this, restyle);
    restyle();
    auth().errorMessage.listen(this, [this] { refresh(); });
    auth().isLoading.listen(this, [this] { refresh(); });
    // Has to come last: it ends in refresh(), which uses the labels and the button made above.
    startCountdown();
}

void OtpVerificationPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), ViewTheme::current().tokens.pageBackground);
}

bool OtpVerificationPage::eventFilter(QObject *watched, QEvent *event)
{
    // A QLabel has no click signal, so the release of the mouse stands in for one. The event is
    // still passed on to the label.
    if (watched == m_resendLink && event->type() == QEvent::MouseButtonRelease && m_resendLink->isEnabled())
        (void)resendOtp();
    return QWidget::eventFilter(watched, event);
}

void OtpVerificationPage::refresh()
{
    // The page's own error hides the controller's until onOtpChanged() drops it.
    const std::optional<QString> error = m_pageError ? m_pageError : auth().errorMessage.value();
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    m_resendWait->setText(trParams(QStringLiteral("auth.otp.resendWaitLong"),
                                   {{QStringLiteral("seconds"), QString::number(m_secondsLeft)}}));
    m_resendWait->setVisible(!m_canResend);
    m_resendLink->setVisible(m_canResend);
    m_resendLink->setEnabled(!auth().isLoading.value());
    m_submit->setEnabledFlag(m_code.size() == 6 && !m_verifying);
}

void OtpVerificationPage::startCountdown()
{
    // Without the cancel, a chain still running would go on beside the new one and count down
    // twice as fast.
    m_timer.cancel();
    m_secondsLeft = kCountdownSeconds;
    m_canResend = false;
    refresh();
    m_timer = qk::Clock::instance().singleShot(1000, this, [this] { tick(); });
}

void OtpVerificationPage::tick()
{
    // Each tick arms the next one. From 60, the 59th tick leaves 1; the 60th takes the other
    // branch, sets 0 and opens the resend link without arming another timer.
    if (m_secondsLeft > 1) {
        --m_secondsLeft;
        m_timer = qk::Clock::instance().singleShot(1000, this, [this] { tick(); });
    } else {
        m_secondsLeft = 0;
        m_canResend = true;
    }
    refresh();
}

void OtpVerificationPage::onOtpChanged(const QString &text)
{
    // Anything but digits is dropped, so "12 3a4" becomes "1234"; the length checks for six count
    // digits alone.
    QString digits;
    for (QChar c : text)
        if (c.isDigit())
            digits += c;
    m_code = digits;
    m_pageError.reset();
    refresh();
}

void OtpVerificationPage::clearOtpInputs()
{
    m_entry->clear();
    m_code.clear();
    refresh();
}

qk::Future<void> OtpVerificationPage::verify()
{
    if (auth().isLoading.value() || m_verifying)
        return qk::Future<void>::ready();
    if (m_code.size() != 6) {
        m_pageError = trKey(QStringLiteral("auth.otp.incomplete"));
        refresh();
        return qk::Future<void>::ready();
    }
    // The page goes in as a parameter, not a capture: parameters live in the coroutine's frame,
    // while captures would go with the temporary lambda. The QPointer turns null if the page is
    // deleted during a wait, hence the check after each one.
    return qk::toFuture([](QPointer<OtpVerificationPage> self) -> QCoro::Task<void> {
        const bool ok = co_await auth().verifyOtp(self->m_code, self->m_phone);
        if (!self)
            co_return;
        if (!ok) {
            self->clearOtpInputs();
            co_return;
        }
        // Set only after the code was accepted, so it covers the account check. Before that, the
        // test at the top relies on isLoading.
        self->m_verifying = true;
        self->refresh();
        const qk::Future<bool> checked = DeletedAccountGuard::ensureUsableAfterLogin();
        const bool usable = co_await checked;
        if (!self)
            co_return;
        self->m_verifying = false;
        self->refresh();
        // If the account is not usable the page stays open, with the button enabled again.
        if (usable)
            AuthPages::close(self, true);
    }(this));
}

qk::Future<void> OtpVerificationPage::resendOtp()
{
    if (!m_canResend || auth().isLoading.value())
        return qk::Future<void>::ready();
    return qk::toFuture([](QPointer<OtpVerificationPage> self) -> QCoro::Task<void> {
        const std::optional<QString> token =
            co_await requestCaptchaTicket(self, captchaPresentationFor(self));
        if (!self)
            co_return;
        // No ticket means no code is requested; the countdown is left as it is, so the link can be
        // used again.
        if (!token) {
            self->m_pageError = trKey(QStringLiteral("auth.error.captcha"));
            self->refresh();
            co_return;
        }
        const bool sent = co_await auth().sendOtp(*token, self->m_phone);
        // The old digits and the countdown are reset only after a successful send; a failed one
        // leaves both alone.
        if (sent && self) {
            self->clearOtpInputs();
            self->startCountdown();
        }
    }(this));
}
