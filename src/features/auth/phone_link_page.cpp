/*
 * Links a phone number in two steps that share one button and submit(). While m_codeSent is false,
 * submit() has SocialAuthService text a code to the number; once it is true, submit() verifies the
 * typed code and closes the page with true. The retry button leads back to the first step. m_busy
 * blocks a second request, the retry and leaving the page while one runs, and refresh() derives
 * the state of the controls from these two flags.
 */
#include "features/auth/phone_link_page.h"

#include "app/localization/translator.h"
#include "features/auth/auth_controls.h"
#include "features/auth/auth_page_support.h"
#include "services/auth/auth_controller.h"
#include "services/auth/social_auth_service.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/view_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

using AuthPages::paintLabel;
using AuthPages::textLabel;

// Limits both the length and the characters: with maxDigits 6 the pattern is [0-9]{0,6}, so
// letters, spaces and a seventh digit cannot be typed. The validator is a child of the field and
// is deleted with it.
void digitsOnly(QLineEdit *field, int maxDigits)
{
    field->setMaxLength(maxDigits);
    field->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(maxDigits)), field));
}

} // namespace

PhoneLinkPage::PhoneLinkPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PhoneLinkPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new PageBackBar(nullptr, trKey(QStringLiteral("auth.social.linkPhone")), true, this);
    connect(bar, &PageBackBar::backRequested, this, [this] {
        if (!m_busy)
            AuthPages::close(this, QVariant());
    });
    outer->addWidget(bar);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    auto *hint = textLabel(trKey(QStringLiteral("auth.social.phoneHint")), 14, QFont::Normal, content);
    column->addWidget(hint);

    auto *phoneLabel = textLabel(trKey(QStringLiteral("profile.phone")), 13, QFont::Medium, content);
    column->addWidget(phoneLabel);
    m_phone = authEntryField(QString(), content);
    m_phone->setObjectName(QStringLiteral("phone-link-phone-field"));
    m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly | Qt::ImhNoPredictiveText);
    digitsOnly(m_phone, 11);
    column->addWidget(new AuthFieldBox(AuthGlyph::phone, QStringLiteral("+86"), m_phone, nullptr, content));

    // Label and field share one container, so refresh() shows or hides the whole second step with
    // a single call.
    m_codeBox = new QWidget(content);
    auto *codeColumn = new QVBoxLayout(m_codeBox);
    codeColumn->setContentsMargins(0, 0, 0, 0);
    codeColumn->setSpacing(14);
    auto *codeLabel = textLabel(trKey(QStringLiteral("auth.social.code")), 13, QFont::Medium, m_codeBox);
    codeColumn->addWidget(codeLabel);
    m_code = authEntryField(QString(), m_codeBox);
    m_code->setObjectName(QStringLiteral("phone-link-code-field"));
    m_code->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    digitsOnly(m_code, 6);
    connect(m_code, &QLineEdit::returnPressed, this, [this] { (void)submit(); });
    codeColumn->addWidget(new AuthFieldBox(AuthGlyph::padlock, QString(), m_code, nullptr, m_codeBox));
    column->addWidget(m_codeBox);
    connect(m_phone, &QLineEdit::returnPressed, this, [this] { (void)submit(); });

    m_error = textLabel(QString(), 13, QFont::Normal, content);
    m_error->setObjectName(QStringLiteral("phone-link-error"));
    m_error->hide();
    column->addWidget(m_error);

    m_submit = new AuthSubmitButton(
        QString(), [this] { (void)submit(); }, content);
    m_submit->setObjectName(QStringLiteral("phone-link-submit"));
    column->addWidget(m_submit);
    m_retry = new QPushButton(trKey(QStringLiteral("auth.social.retryPhone")), content);
    m_retry->setObjectName(QStringLiteral("phone-link-retry"));
    m_retry->setFlat(true);
    m_retry->setCursor(Qt::PointingHandCursor);
    // Back to the number: it may be changed and the code sent again.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_busy)
            return;
        // Clearing the flag sends the next submit() down the sending path again, and refresh()
        // unlocks the number. The old code is emptied so that it is not left in the field when a
        // new one arrives.
        m_codeSent = false;
        m_code->clear();
        setError(std::nullopt);
        refresh();
    });
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    m_spinner = new AppSpinner(20, 2.2, content);
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    column->addStretch(1);
    outer->addWidget(new AdaptiveContentWidth(content), 1);

    followTheme(this, [this, hint, phoneLabel, codeLabel] {
        const ViewTheme theme = ViewTheme::current();
        paintLabel(hint, theme.tokens.textSecondary);
        paintLabel(phoneLabel, theme.tokens.textPrimary);
        paintLabel(codeLabel, theme.tokens.textPrimary);
        paintLabel(m_error, theme.tokens.dangerForeground);
        m_retry->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; font-size: 13px; }")
                                   .arg(theme.tokens.accent.name()));
        update();
    });
    // Gives the button its label, which was created empty, and hides the code step, the retry
    // button and the spinner at the start.
    refresh();
}

QString PhoneLinkPage::errorText() const
{
    // isVisible() also depends on the parents, so this is empty as long as the page itself is not
    // shown, even if an error is set.
    return m_error->isVisible() ? m_error->text() : QString();
}

void PhoneLinkPage::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // A widget can be shown many times; the flag keeps the guard from being installed again.
    if (m_guarded)
        return;
    m_guarded = true;
    // Back waits while a request runs.
    AuthPages::guardPops(this, [this] { return m_busy; });
}

void PhoneLinkPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), ViewTheme::current().tokens.pageBackground);
}

void PhoneLinkPage::setBusy(bool busy)
{
    m_busy = busy;
    refresh();
}

void PhoneLinkPage::setError(const std::optional<QString> &message)
{
    m_error->setText(message.value_or(QString()));
    m_error->setVisible(message.has_value());
}

void PhoneLinkPage::refresh()
{
    // The number stays locked after the code is sent because submit() reads the field anew: the
    // code is then verified against the number it was sent to.
    m_phone->setEnabled(!m_busy && !m_codeSent);
    m_codeBox->setVisible(m_codeSent);
    m_retry->setVisible(m_codeSent);
    m_retry->setEnabled(!m_busy);
    m_spinner->setVisible(m_busy);
    m_submit->setLabel(
        trKey(m_codeSent ? QStringLiteral("common.confirm") : QStringLiteral("auth.social.sendCode")));
    m_submit->setEnabledFlag(!m_busy);
}

qk::Future<void> PhoneLinkPage::submit()
{
    if (m_busy)
        return qk::Future<void>::ready();
    auto *auth = AuthController::to();
    auto *social = SocialAuthService::to();
    const QString typed = m_phone->text();
    // The order counts: the null checks come before the call on auth.
    if (!auth || !social || !auth->isValidPhoneNumber(typed)) {
        setError(trKey(QStringLiteral("auth.phone.invalid")));
        return qk::Future<void>::ready();
    }
    const QString phone = auth->formatPhoneNumber(typed);
    const QString code = m_code->text();
    // The code matters only in the second step; in the first the field is hidden and its text is
    // not checked.
    if (m_codeSent && code.size() != 6) {
        setError(trKey(QStringLiteral("auth.otp.incomplete")));
        return qk::Future<void>::ready();
    }
    setError(std::nullopt);
    setBusy(true);
    // The values are handed over as parameters, which the coroutine keeps across its waits. The
    // page may be deleted meanwhile, so self is tested before each use after one.
    return qk::toFuture([](QPointer<PhoneLinkPage> self, SocialAuthService *social, QString phone,
                           QString code) -> QCoro::Task<void> {
        // The exception is kept until after the try block, so one check for a deleted page serves
        // success and failure alike.
        std::exception_ptr failure;
        try {
            if (!self->m_codeSent) {
                const qk::Future<void> sent = social->sendPhoneLinkCode(phone);
                co_await sent;
                if (self) {
                    // The code step does not appear here yet; setBusy(false) at the end runs
                    // refresh(), which shows it.
                    self->m_codeSent = true;
                    self->m_code->setFocus();
                }
            } else {
                const qk::Future<void> verified = social->verifyPhoneLink(phone, code);
                co_await verified;
                if (self) {
                    // Busy ends before the close, since the guard set in showEvent() holds back
                    // leaving the page while m_busy is true.
                    self->setBusy(false);
                    AuthPages::close(self, true);
                    co_return;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure)
            self->setError(socialAuthError(failure));
        // Reached after a sent code and after a failure in either step. A failed verification
        // keeps m_codeSent, so the user can correct the code and submit again.
        self->setBusy(false);
    }(this, social, phone, code));
}
