// The sign-in page ("/login"): browser sign-in with the identity providers, a texted code or phone
// and password. Closes with true after a sign-in the account guard let through, false as a guest.
#pragma once

#include "platform/future.h"
#include "platform/observable.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class AuthSubmitButton;
class AuthIconButton;
class AgreementFooter;
class LoginOptionButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The shared state of the page and its phone entry: the two editors' texts live in the page.
struct LoginForm
{
    qk::Rx<QString> phone{QString()};
    qk::Rx<QString> password{QString()};
    qk::Rx<bool> agreementAccepted{false};
};

class LoginPage;

// The phone entry: code mode or password mode over the page's form.
class PhoneLoginSheet : public QWidget
{
    Q_OBJECT
public:
    PhoneLoginSheet(LoginPage &page, bool passwordMode, bool asSheet, QWidget *parent = nullptr);

    bool passwordMode() const { return m_passwordMode; }
    void togglePasswordMode();
    bool canSubmitOtp() const;
    bool canSubmitPasswordLogin() const;
    QLineEdit *phoneField() const { return m_phone; }
    QLineEdit *passwordField() const { return m_password; }
    AuthSubmitButton *submitButton() const { return m_submit; }

private:
    void onInputChanged();
    void rebuildMode();

    // The sheet may outlive the page by its closing transition.
    QPointer<LoginPage> m_page;
    bool m_passwordMode;
    bool m_passwordHidden = true;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLineEdit *m_phone;
    QWidget *m_passwordRow;
    QLineEdit *m_password;
    AuthIconButton *m_eye;
    QPushButton *m_switch;
    QLabel *m_error;
    AuthSubmitButton *m_submit;
};

// The wide layout's page form of the phone entry: a back bar titled "auth.entry.login".
class PhoneLoginFormPage : public QWidget
{
    Q_OBJECT
public:
    PhoneLoginFormPage(LoginPage &page, bool passwordMode, QWidget *parent = nullptr);
    PhoneLoginSheet *sheet() const { return m_sheet; }

private:
    PhoneLoginSheet *m_sheet;
};

class LoginPage : public QWidget
{
    Q_OBJECT
public:
    explicit LoginPage(QWidget *parent = nullptr);
    ~LoginPage() override;

    LoginForm &form() { return m_form; }
    bool isBusy() const { return m_busy; }
    bool phoneEntryOpen() const { return m_phoneEntryOpen; }
    PhoneLoginSheet *phoneEntry() const { return m_entry; }
    int logoTaps() const { return m_logoTaps; }

    void openPhoneLogin(bool passwordMode = false);
    qk::Future<void> requestOtp();
    qk::Future<void> requestPasswordLogin();
    qk::Future<void> loginWith(const QString &provider);
    qk::Future<bool> confirmAgreement();
    void openPrivacyPolicy();
    qk::Future<std::optional<QString>> requestCaptchaTicket();
    void closePhoneLoginSheet();
    void handleLogoTap();
    void exitAsGuest();

    // The identity providers in the order the UI language gives them.
    static QStringList providerOrder(const QLocale &uiLocale);

protected:
    void showEvent(QShowEvent *) override;
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setBusy(bool busy);
    void buildProviderButtons(QVBoxLayout *column);

    LoginForm m_form;
    bool m_busy = false;
    bool m_guarded = false;
    bool m_phoneEntryOpen = false;
    bool m_entryAsPage = false;
    int m_logoTaps = 0;
    QPointer<PhoneLoginSheet> m_entry;
    QLayout *m_pageLayout = nullptr;
    QList<LoginOptionButton *> m_providerButtons;
    QWidget *m_logo = nullptr;
    QWidget *m_socialSpinner = nullptr;
};
