// "/settings/minor-mode": turning minor mode on (choosing the PIN the first time) and off, and the
// PIN sheet both ways use.
#pragma once

#include "platform/future.h"

#include <QDateTime>
#include <QWidget>

#include <optional>

class SettingsTile;

// The PIN typed (twice when confirmTitle is given), or none when the sheet was dismissed.
qk::Future<std::optional<QString>> showMinorModePinSheet(QWidget *context, const QString &title,
                                                         const std::optional<QString> &confirmTitle = {});

class MinorModePage : public QWidget
{
    Q_OBJECT
public:
    explicit MinorModePage(QWidget *parent = nullptr);

    SettingsTile *switchRow() const { return m_row; }
    qk::Future<void> enable();
    qk::Future<void> disable();
    // The lock toast's minutes: until the lock ends, rounded up, from 1 to 60.
    static int lockMinutes(const std::optional<QDateTime> &lockedUntil);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refresh();
    void toast(const QString &message);

    SettingsTile *m_row;
};
