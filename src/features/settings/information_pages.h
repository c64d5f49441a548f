// The four read-only information pages of the settings tab: app information (for developers),
// contact, copyright credits and the public filing number. None keeps state; each builds from
// configuration when it is built.
#pragma once

#include "features/settings/settings_page.h"
#include "models/runtime_config.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QList>
#include <QUrl>

#include <optional>

class AppInfoPage : public SettingsPage
{
    Q_OBJECT
public:
    explicit AppInfoPage(QWidget *parent = nullptr);
    // "0 s", "600 s (10 min)", "86400 s (24 h)", "90 s".
    static QString formatSeconds(qint64 seconds);

protected:
    void rebuild() override;

private:
    QString m_track;
    QList<qk::Worker> m_workers;
};

class ContactUsPage : public SettingsPage
{
    Q_OBJECT
public:
    explicit ContactUsPage(QWidget *parent = nullptr);
    // The address a method opens, or none when it may not be opened: a url method only as an
    // http(s) address with a host, an email method only as a plain address after "mailto:".
    static std::optional<QUrl> launchTarget(const AppRuntimeContactMethod &method);
    qk::Future<void> handleContact(const AppRuntimeContactMethod &method);
    void copy(const QString &text, const std::optional<QString> &message = std::nullopt);

protected:
    void rebuild() override;

private:
    AppRuntimeContactConfig m_contact;
    QList<qk::Worker> m_workers;
};

class CopyrightInfoPage : public SettingsPage
{
    Q_OBJECT
public:
    struct CreditCard
    {
        QString name;
        QString descriptionKey;
        QString license;
        QString modificationKey;
        QString projectUrl;
    };
    static QList<CreditCard> credits();
    explicit CopyrightInfoPage(QWidget *parent = nullptr);

protected:
    void rebuild() override;
};

class FilingInfoPage : public SettingsPage
{
    Q_OBJECT
public:
    explicit FilingInfoPage(QWidget *parent = nullptr);
    static void openFilingWebsite();

protected:
    void rebuild() override;
};
