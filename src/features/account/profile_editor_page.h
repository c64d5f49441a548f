// "/settings/profile": the signed-in user's avatar, nickname and phone, and the entry to deleting
// the account; the nickname sheet it opens.
#pragma once

#include "features/settings/settings_page.h"
#include "platform/future.h"

#include <QPointer>

class OverlayRoute;
class QLabel;
class QLineEdit;
class QPushButton;

class ProfileEditorPage : public SettingsPage
{
    Q_OBJECT
public:
    explicit ProfileEditorPage(QWidget *parent = nullptr);

    // Refused in minor mode; otherwise confirm, stop playback and run the deletion.
    qk::Future<void> confirmDeleteAccount();
    qk::Future<void> openNicknameEditor();
    // The phone as the row shows it ("" hides the row).
    static QString maskedPhone(const QString &phone);

protected:
    void rebuild() override;
};

// The nickname sheet's content: the field (15 characters at most) with its error and Save.
class NicknameEditorSheet : public QWidget
{
    Q_OBJECT
public:
    NicknameEditorSheet(OverlayRoute *route, const QString &current, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QPushButton *saveButton() const { return m_save; }
    QString errorText() const;
    bool isSaving() const { return m_saving; }
    qk::Future<void> save();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void setSaving(bool saving);
    void setError(const std::optional<QString> &error);

    QPointer<OverlayRoute> m_route;
    QLineEdit *m_field;
    QLabel *m_error;
    QLabel *m_counter;
    QPushButton *m_save;
    bool m_saving = false;
};
