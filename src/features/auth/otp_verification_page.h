// The code page ("/otp-verification"): six digits, a 60-second countdown (on qk::Clock) before a
// new code may be asked for, and a close with true once the code and the account check passed.
#pragma once

#include "platform/clock.h"
#include "platform/future.h"

#include <QVariant>
#include <QWidget>

#include <optional>

class AuthSubmitButton;
class QKVerificationCode;
class QLabel;

class OtpVerificationPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCountdownSeconds = 60;

    // phoneNumber wins; else the "phoneNumber" entry of the arguments when they are a map.
    explicit OtpVerificationPage(const std::optional<QString> &phoneNumber, const QVariant &arguments = {},
                                 QWidget *parent = nullptr);

    const QString &phoneNumber() const { return m_phone; }
    const QString &enteredCode() const { return m_code; }
    int secondsLeft() const { return m_secondsLeft; }
    bool canResend() const { return m_canResend; }
    bool isVerifying() const { return m_verifying; }
    QKVerificationCode *codeEntry() const { return m_entry; }

    qk::Future<void> verify();
    qk::Future<void> resendOtp();
    void startCountdown();
    void onOtpChanged(const QString &text);
    void clearOtpInputs();

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void tick();
    void refresh();

    QString m_phone;
    QString m_code;
    int m_secondsLeft = kCountdownSeconds;
    bool m_canResend = false;
    std::optional<QString> m_pageError;
    bool m_verifying = false;
    qk::TimerHandle m_timer;
    QKVerificationCode *m_entry;
    QLabel *m_sentTo;
    QLabel *m_error;
    QLabel *m_resendWait;
    QLabel *m_resendLink;
    AuthSubmitButton *m_submit;
};
