// The phone entry of the sign-in page, as a sheet over the page or as a page of its own: a texted
// code or phone and password, over the page's form.
#include "features/auth/login_page.h"

#include "app/localization/translator.h"
#include "features/auth/auth_controls.h"
#include "features/auth/auth_page_support.h"
#include "platform/scheduler.h"
#include "services/auth/auth_controller.h"
#include "widgets/overlay_route.h"
#include "widgets/shared_controls.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

using AuthPages::paintLabel;
using AuthPages::textLabel;

// An AuthController must exist for as long as an entry is in use, since each check for the button
// goes through here.
AuthController &auth()
{
    return *AuthController::to();
}

// Ties the label to the controller's errorMessage, with owner as the listener's owner. The direct
// call of update() at the end shows an error that was already set when the entry opened.
void attachErrorLine(QLabel *error, QObject *owner)
{
    auto *controller = AuthController::to();
    auto update = [error] {
        const auto message = AuthController::to()->errorMessage.value();
        error->setText(message.value_or(QString()));
        error->setVisible(message.has_value());
        paintLabel(error, ViewTheme::current().tokens.dangerForeground);
    };
    controller->errorMessage.listen(owner, update);
    update();
}

} // namespace

PhoneLoginSheet::PhoneLoginSheet(LoginPage &page, bool passwordMode, bool asSheet, QWidget *parent)
    : QWidget(parent)
    , m_page(&page)
    , m_passwordMode(passwordMode)
{
    setObjectName(QStringLiteral("phone-login-sheet"));
    // Its controls read the page's form: the sheet goes with the page (its overlay is the window's
    // and would otherwise stay on screen, empty).
    connect(&page, &QObject::destroyed, this, [this] {
        // When destroyed() is emitted the page's own members, the form among them, are already
        // gone, so only the sheet itself is touched. As part of PhoneLoginFormPage it may have no
        // overlay route, hence the test.
        hide();
        if (auto *route = OverlayRoute::of(this))
            route->dismiss();
    });
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, asSheet ? 10 : 16, 24, 24);
    column->setSpacing(12);
    if (asSheet) {
        auto *handle = new QWidget(this);
        handle->setFixedSize(36, 4);
        handle->setObjectName(QStringLiteral("sheet-drag-handle"));
        handle->setAutoFillBackground(true);
        QPalette pal = handle->palette();
        pal.setColor(QPalette::Window, ViewTheme::current().tokens.separator);
        handle->setPalette(pal);
        column->addWidget(handle, 0, Qt::AlignHCenter);
    }
    m_title = textLabel(QString(), 22, QFont::DemiBold, this);
    m_subtitle = textLabel(QString(), 14, QFont::Normal, this);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    column->addSpacing(4);

    m_phone = authEntryField(trKey(QStringLiteral("auth.phone.hint")), this);
    m_phone->setObjectName(QStringLiteral("phone-field"));
    // The desktop's input methods get the phone and password hints in place of keyboards.
    m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly | Qt::ImhNoPredictiveText);
    // The form outlives the entry, so reopening it brings back the number typed before.
    m_phone->setText(page.form().phone.value());
    connect(m_phone, &QLineEdit::textEdited, this, [this](const QString &text) {
        // textEdited is sent for the user's typing, not for setText(), so writing the formatted
        // text back does not call this again. The form gets the formatted text, and that is what
        // canSubmitOtp() and canSubmitPasswordLogin() test.
        const QString formatted = formatChinaPhoneInput(text);
        if (formatted != text)
            m_phone->setText(formatted);
        m_phone->setCursorPosition(int(formatted.size()));
        if (m_page)
            m_page->form().phone.set(formatted);
    });
    // "done" requests a code in either mode.
    connect(m_phone, &QLineEdit::returnPressed, this, [this] {
        if (m_page)
            (void)m_page->requestOtp();
    });
    column->addWidget(new AuthFieldBox(AuthGlyph::phone, QStringLiteral("+86"), m_phone, nullptr, this));

    m_password = authEntryField(trKey(QStringLiteral("auth.password.hint")), this);
    m_password->setObjectName(QStringLiteral("password-field"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    m_password->setText(page.form().password.value());
    connect(m_password, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_page)
            m_page->form().password.set(text);
    });
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        // Enter does not pass through the button, so its enabled state gives no protection here
        // and the same condition is tested again.
        if (m_page && canSubmitPasswordLogin())
            (void)m_page->requestPasswordLogin();
    });
    m_eye = new AuthIconButton(AuthGlyph::eye, trKey(QStringLiteral("a11y.showPassword")), [this] {
        // Only the flag changes here; rebuildMode() turns it into the echo mode, the glyph and the
        // spoken label.
        m_passwordHidden = !m_passwordHidden;
        rebuildMode();
    });
    m_eye->setObjectName(QStringLiteral("password-eye"));
    m_passwordRow = new AuthFieldBox(AuthGlyph::padlock, QString(), m_password, m_eye, this);
    column->addWidget(m_passwordRow);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *footer = new AgreementFooter(
        page.form().agreementAccepted,
        [this] {
            if (m_page)
                m_page->openPrivacyPolicy();
        },
        Qt::AlignLeft, this);
    row->addWidget(footer, 1);
    m_switch = new QPushButton(this);
    m_switch->setObjectName(QStringLiteral("phone-login-mode-switch"));
    m_switch->setFlat(true);
    m_switch->setCursor(Qt::PointingHandCursor);
    connect(m_switch, &QPushButton::clicked, this, [this] { togglePasswordMode(); });
    row->addWidget(m_switch, 0, Qt::AlignTop);
    column->addLayout(row);

    m_error = textLabel(QString(), 13, QFont::Normal, this);
    m_error->setObjectName(QStringLiteral("phone-login-error"));
    attachErrorLine(m_error, this);
    column->addWidget(m_error);

    // The mode is looked up at the press, so one button serves both modes and needs no new handler
    // after a switch.
    m_submit = new AuthSubmitButton(QString(), [this] {
        if (!m_page)
            return;
        if (m_passwordMode)
            (void)m_page->requestPasswordLogin();
        else
            (void)m_page->requestOtp();
    });
    m_submit->setParent(this);
    column->addWidget(m_submit);
    // As a page the form keeps to the top; as a sheet it has its natural height.
    if (!asSheet)
        column->addStretch(1);

    // The page's form and the controller's isLoading are the sources of the button's state: the
    // editors write to the form, and its change comes back through these listeners.
    page.form().phone.listen(this, [this] { onInputChanged(); });
    page.form().password.listen(this, [this] { onInputChanged(); });
    page.form().agreementAccepted.listen(this, [this] { onInputChanged(); });
    AuthController::to()->isLoading.listen(this, [this] { onInputChanged(); });
    followTheme(this, [this] { rebuildMode(); });
    // Runs once all controls exist. It fills in the title, subtitle, switch and button, which were
    // created without text.
    rebuildMode();
    // The focus waits until a frame has been drawn. The entry may be deleted before then, so the
    // callback holds the field by a QPointer and does not capture the sheet.
    QPointer<QLineEdit> field(m_phone);
    qk::Scheduler::instance().addPostFrameCallback([field] {
        if (field)
            field->setFocus();
    });
}

// The agreement is not part of this test or of the one for the password: the button is enabled
// without it. A page that is gone gives false.
bool PhoneLoginSheet::canSubmitOtp() const
{
    if (!m_page)
        return false;
    return auth().isValidPhoneNumber(m_page->form().phone.value()) && !auth().isLoading.value();
}

bool PhoneLoginSheet::canSubmitPasswordLogin() const
{
    if (!m_page)
        return false;
    // Trimming is for the test only: a password of three spaces counts as empty, while the form
    // keeps the text as typed.
    return auth().isValidPhoneNumber(m_page->form().phone.value()) &&
           !m_page->form().password.value().trimmed().isEmpty() && !auth().isLoading.value();
}

void PhoneLoginSheet::togglePasswordMode()
{
    m_passwordMode = !m_passwordMode;
    // Leaving password mode forgets the password. clear() does not send textEdited, so the form
    // has to be emptied separately, or it would keep the old password. The phone number stays in
    // both directions.
    if (!m_passwordMode) {
        m_password->clear();
        if (m_page)
            m_page->form().password.set(QString());
        m_passwordHidden = true;
    }
    rebuildMode();
}

void PhoneLoginSheet::onInputChanged()
{
    // The mode picks the test: with a valid number and an empty password the button is enabled in
    // code mode and disabled in password mode.
    m_submit->setEnabledFlag(m_passwordMode ? canSubmitPasswordLogin() : canSubmitOtp());
}

// Creates no widgets, only sets texts, colours and visibility from m_passwordMode and
// m_passwordHidden, so it can run on each theme change and keeps what was typed.
void PhoneLoginSheet::rebuildMode()
{
    const ViewTheme theme = ViewTheme::current();
    m_title->setText(trKey(m_passwordMode ? QStringLiteral("auth.password.login")
                                          : QStringLiteral("auth.phone.otpTitle")));
    m_subtitle->setText(trKey(m_passwordMode ? QStringLiteral("auth.password.useCurrentPhone")
                                             : QStringLiteral("auth.phone.otpSubtitle")));
    paintLabel(m_title, theme.tokens.textPrimary);
    paintLabel(m_subtitle, theme.tokens.textSecondary);
    m_passwordRow->setVisible(m_passwordMode);
    m_password->setEchoMode(m_passwordHidden ? QLineEdit::Password : QLineEdit::Normal);
    // Glyph and label name what a press will do, not the present state: a hidden password gets the
    // "show" label. The switch below likewise names the other mode.
    m_eye->setGlyph(
        m_passwordHidden ? AuthGlyph::eye : AuthGlyph::eyeOff,
        trKey(m_passwordHidden ? QStringLiteral("a11y.showPassword") : QStringLiteral("a11y.hidePassword")));
    m_switch->setText(trKey(m_passwordMode ? QStringLiteral("auth.phone.otpSwitch")
                                           : QStringLiteral("auth.password.login")));
    m_switch->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; font-size: 12px; padding: 0 2px; }")
            .arg(theme.tokens.accent.name()));
    m_submit->setLabel(
        trKey(m_passwordMode ? QStringLiteral("auth.login.action") : QStringLiteral("auth.next")));
    // The new mode may have a different condition for the button, so its enabled state is worked
    // out again.
    onInputChanged();
}

// The sheet is created without a parent; the scroll area becomes its owner in setWidget(). Passing
// false for asSheet leaves out the drag handle and keeps the form at the top.
PhoneLoginFormPage::PhoneLoginFormPage(LoginPage &page, bool passwordMode, QWidget *parent)
    : QWidget(parent)
    , m_sheet(new PhoneLoginSheet(page, passwordMode, false))
{
    setObjectName(QStringLiteral("phone-login-form-page"));
    setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 16);
    auto *bar = new PageBackBar(nullptr, trKey(QStringLiteral("auth.entry.login")), true, this);
    connect(bar, &PageBackBar::backRequested, this, [this] { AuthPages::close(this, QVariant()); });
    column->addWidget(bar);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(m_sheet);
    scroll->viewport()->setAutoFillBackground(false);
    // Must follow setWidget(), which switches the widget's background filling on. With it off here
    // and on the viewport, the page's own background shows through.
    m_sheet->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    followTheme(this, [this] {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, ViewTheme::current().tokens.pageBackground);
        setPalette(pal);
    });
}
