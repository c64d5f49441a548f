// "/phone-link": links a phone number to the signed-in account with a texted code. Optional for
// the user; it lets them sign in with a code on other platforms.
#pragma once

#include "platform/future.h"

#include <QWidget>

class AuthSubmitButton;
class QLabel;
class QLineEdit;
class QPushButton;

class PhoneLinkPage : public QWidget
{
    Q_OBJECT
public:
    explicit PhoneLinkPage(QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    bool codeSent() const { return m_codeSent; }
    QLineEdit *phoneField() const { return m_phone; }
    QLineEdit *codeField() const { return m_code; }
    AuthSubmitButton *submitButton() const { return m_submit; }
    QPushButton *retryButton() const { return m_retry; }
    QString errorText() const;

    // Sends the code, or, once sent, verifies it and closes the page.
    qk::Future<void> submit();

protected:
    void showEvent(QShowEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    void setBusy(bool busy);
    void setError(const std::optional<QString> &message);
    void refresh();

    bool m_busy = false;
    bool m_codeSent = false;
    bool m_guarded = false;
    QLineEdit *m_phone;
    QWidget *m_codeBox;
    QLineEdit *m_code;
    QLabel *m_error;
    AuthSubmitButton *m_submit;
    QPushButton *m_retry;
    QWidget *m_spinner;
};
