// The account card at the top of the settings tab: the sign-in form for a guest, the user's
// avatar, name and masked phone with a session. A tap anywhere on it opens the account.
#pragma once

#include "services/auth/auth_session.h"

#include <QAbstractButton>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>

class AuthController;
class QLabel;

// A round avatar: the image at the address, cover-fitted, or a person on the accent gradient when
// there is none or it cannot be loaded.
class AccountAvatar : public QWidget
{
    Q_OBJECT
public:
    explicit AccountAvatar(const QString &avatarUrl, int diameter = 52, QWidget *parent = nullptr);
    const QString &avatarUrl() const { return m_url; }
    bool showsImage() const { return !m_image.isNull(); }
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_url;
    int m_diameter;
    QImage m_image;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

public:
    ~AccountAvatar() override { *m_alive = false; }
};

class SettingsAccountCard : public QAbstractButton
{
    Q_OBJECT
public:
    struct Row
    {
        QString title;
        QString subtitle;
        QString avatarUrl;
    };
    // What the card shows for a session (none: the sign-in form).
    static Row rowForSession(const AuthSessionPtr &session, const AuthController *auth);

    SettingsAccountCard(AuthController *auth, std::function<void()> onTap, QWidget *parent = nullptr);
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    AccountAvatar *avatar() const { return m_avatar; }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void refresh();
    void elide();
    AuthController *m_auth;
    AccountAvatar *m_avatar = nullptr;
    QLabel *m_title;
    QLabel *m_subtitle;
    Row m_row;
    bool m_hovered = false;
};
