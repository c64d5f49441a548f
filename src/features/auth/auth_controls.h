// The small views the sign-in pages share: the submit button, the agreement line, the option
// buttons with their glyphs, the field box, and the mainland phone-number formatter.
#pragma once

#include "platform/observable.h"
#include "widgets/glyphs/auth_glyphs.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

// Digits only; a leading "86" dropped from more than 11 digits; at most 11 kept; grouped 3-4-4.
QString formatChinaPhoneInput(const QString &text);

// Filled with the accent gradient; active when enabled and no sign-in request runs, half opaque
// otherwise; a small spinner replaces the label while a request runs.
class AuthSubmitButton : public QWidget
{
    Q_OBJECT
public:
    AuthSubmitButton(QString label, std::function<void()> action, QWidget *parent = nullptr);
    void setEnabledFlag(bool enabled);
    void setLabel(const QString &label);
    const QString &label() const { return m_label; }
    bool isActive() const;
    QSize sizeHint() const override { return {320, 50}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void timerEvent(QTimerEvent *) override;

private:
    QString m_label;
    std::function<void()> m_action;
    bool m_enabled = true;
    int m_angle = 0;
    int m_timer = 0;
};

// The privacy-policy line: a tap flips the flag, a tap on the link opens the policy.
class AgreementFooter : public QWidget
{
    Q_OBJECT
public:
    AgreementFooter(qk::Rx<bool> &accepted, std::function<void()> openPolicy, Qt::Alignment alignment,
                    QWidget *parent = nullptr);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The link's box, in widget coordinates.
    QRectF linkRect() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;

private:
    struct Layout
    {
        QRectF mark;
        QRectF prefix;
        QRectF link;
        bool wrapped = false;
    };
    Layout layoutFor(int width) const;

    qk::Rx<bool> &m_accepted;
    std::function<void()> m_openPolicy;
    Qt::Alignment m_alignment;
};

// A full-width choice with a glyph and a one-line label.
class LoginOptionButton : public QWidget
{
    Q_OBJECT
public:
    LoginOptionButton(AuthGlyph glyph, QString label, std::function<void()> onTap, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {320, 50}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void changeEvent(QEvent *) override;

private:
    AuthGlyph m_glyph;
    QString m_label;
    std::function<void()> m_onTap;
    bool m_hovered = false;
};

// A round glyph button (close, password eye).
class AuthIconButton : public QWidget
{
    Q_OBJECT
public:
    AuthIconButton(AuthGlyph glyph, const QString &tooltip, std::function<void()> onTap, int size = 40,
                   QWidget *parent = nullptr);
    void setGlyph(AuthGlyph glyph, const QString &tooltip);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    AuthGlyph m_glyph;
    std::function<void()> m_onTap;
    int m_size;
    bool m_hovered = false;
};

// The sign-in pages' text field: 16 px, no frame, a hint.
QLineEdit *authEntryField(const QString &hint, QWidget *parent);

// A rounded field box with a leading glyph (and optional fixed text) around an editor.
class AuthFieldBox : public QWidget
{
public:
    AuthFieldBox(AuthGlyph glyph, const QString &prefix, QWidget *editor, QWidget *trailing, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *, QEvent *e) override;

private:
    void restyle();
    AuthGlyph m_glyph;
    QWidget *m_editor;
    QLabel *m_prefix = nullptr;
};
