// The main window: it runs the engine with the application library, serves the host's channels,
// remembers its placement, and is shown once the first frame of the root view is ready.
#pragma once

#include "platform/engine.h"
#include "platform/method_channel.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class AppLinksPlugin;
class SapiTtsPlugin;
class ScreenLookupPlugin;

class AppWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize kMinimumClientSize{360, 600};
    static constexpr QPoint kFirstOrigin{10, 10};
    static constexpr QSize kFirstSize{1280, 720};

    explicit AppWindow(qk::EngineProject project, QWidget *parent = nullptr);
    ~AppWindow() override;

    // Starts the engine and the channels; false when the engine could not run the application.
    bool create(const QString &title);

    qk::Engine *engine() const { return m_engine.get(); }
    ScreenLookupPlugin *screenLookup() const { return m_screenLookup.get(); }
    // Restores when minimised, shows when hidden, and brings the window to the front; through the
    // screen lookup plug-in, which also settles the tray icon.
    void showMainWindow();
    void deliverLink(const QString &link);
    bool shownAfterFirstFrame() const { return m_shown; }

    // "Quokka", or the Chinese title for a Chinese UI language.
    static QString titleForUiLanguage(const QLocale &locale);

Q_SIGNALS:
    void firstFrameShown();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onDestroy();
    void updateLifecycle();

    qk::EngineProject m_project;
    std::unique_ptr<qk::Engine> m_engine;
    std::unique_ptr<qk::MethodChannel> m_storageChannel;
    std::unique_ptr<AppLinksPlugin> m_appLinks;
    std::unique_ptr<ScreenLookupPlugin> m_screenLookup;
    std::unique_ptr<SapiTtsPlugin> m_speech;
    bool m_shown = false;
    bool m_painted = false;
    bool m_destroyed = false;
};
