// The about page ("/about"): logo, app name and version, the menu, and the footer with the privacy
// policy and the copyright line. Five taps on the version switch developer mode (which adds the
// developer rows to the menu); five taps on the app name offer a full reset.
#pragma once

#include "app/config/app_config.h"
#include "features/settings/settings_page.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QLabel>
#include <QList>

#include <memory>

class DevModeService;
#include "widgets/settings_rows.h"

// "Version 1.2.0", or "Version 1.2.0 (46)" for developers.
struct VersionLabel
{
    QString version;
    int build = 1;
    QString shortText() const;
    QString fullText() const;
};

// A one-line label whose text is scaled down to fit its width instead of wrapping or eliding.
class FitTextLabel : public QWidget
{
    Q_OBJECT
public:
    FitTextLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
    const QString &text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
    QFont m_font;
    QColor m_color;
};

class AboutPage : public SettingsPage
{
    Q_OBJECT
public:
    static constexpr int kGestureTaps = 5;
    explicit AboutPage(QWidget *parent = nullptr);
    ~AboutPage() override;

    int versionTaps() const { return m_versionTaps; }
    int appNameTaps() const { return m_appNameTaps; }
    bool resetting() const { return m_resetting; }
    SettingsGroup *menu() const { return m_menu; }
    QWidget *versionTarget() const { return m_version; }
    QWidget *appNameTarget() const { return m_appName; }

    void handleVersionTap();
    void handleAppNameTap();
    qk::Future<void> toggleDevMode();
    qk::Future<void> showResetConfirmDialog();
    qk::Future<void> performReset();
    void checkForUpdate();
    qk::Future<void> cycleChartStorefront();
    qk::Future<void> editDebugToken();
    qk::Future<void> editEnvironment(QWidget *row);
    static void openPrivacyPolicy();

protected:
    void rebuild() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openInSettingsTab(const QString &route);
    QList<QWidget *> menuRows();
    DevModeService *m_dev;
    QPointer<QLabel> m_version;
    QPointer<QLabel> m_appName;
    QPointer<SettingsGroup> m_menu;
    int m_versionTaps = 0;
    int m_appNameTaps = 0;
    bool m_resetting = false;
    QList<qk::Worker> m_workers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The environment picked in the environment popover, or none when it was dismissed.
qk::Future<std::optional<AppEnv>> showEnvironmentPopover(QWidget *context);
// The debug-token dialog: the text to save, or none when cancelled.
qk::Future<std::optional<QString>> showDebugTokenDialog(QWidget *context, const QString &current);
