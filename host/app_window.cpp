#include "host/app_window.h"

#include "host/platform/disk_space.h"
#include "host/platform/window_placement.h"
#include "host/plugins/app_links_plugin.h"
#include "host/plugins/audio_fingerprint_plugin.h"
#include "host/plugins/sapi_tts_plugin.h"
#include "host/plugins/screen_lookup_plugin.h"
#include "platform/process_clock.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

static void initHostResources()
{
    Q_INIT_RESOURCE(host);
}

AppWindow::AppWindow(qk::EngineProject project, QWidget *parent)
    : QWidget(parent)
    , m_project(std::move(project))
{
    initHostResources();
    setObjectName(QStringLiteral("main-window"));
    setAttribute(Qt::WA_DeleteOnClose, false);
}

AppWindow::~AppWindow()
{
    onDestroy();
}

QString AppWindow::titleForUiLanguage(const QLocale &locale)
{
    return locale.language() == QLocale::Chinese ? QStringLiteral("夸卡电台") : QStringLiteral("Quokka");
}

bool AppWindow::create(const QString &title)
{
    setWindowTitle(title);
    setWindowIcon(QIcon(QStringLiteral(":/host/quokka.svg")));
    setMinimumSize(kMinimumClientSize);
    setGeometry(QRect(kFirstOrigin, kFirstSize));

    m_engine = std::make_unique<qk::Engine>(m_project);
    auto *messenger = m_engine->hostMessenger();

    // Channels the host serves; they exist before the application's first call.
    m_storageChannel = std::make_unique<qk::MethodChannel>(QStringLiteral("quokka/storage"), messenger);
    m_storageChannel->setMethodCallHandler([](const qk::MethodCall &call, const qk::MethodReplier &reply) {
        if (call.method == QLatin1String("diskSpace"))
            reply.success(DiskSpace::diskSpaceFor(call.arguments));
        else
            reply.notImplemented();
    });
    m_appLinks =
        std::make_unique<AppLinksPlugin>(messenger, AppLinksPlugin::linkFromArguments(m_project.arguments));
    registerAudioFingerprintPlugin(messenger);
    m_screenLookup = std::make_unique<ScreenLookupPlugin>(messenger, this);
    m_speech = std::make_unique<SapiTtsPlugin>(messenger);

    if (!m_engine->run()) {
        onDestroy();
        return false;
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_engine->view());
    // The start-up benchmark waits for this line.
    m_engine->view()->installEventFilter(this);

    // The remembered placement; a rectangle that lies on no screen is moved onto the nearest one.
    bool maximised = false;
    if (auto placement = WindowPlacement::load()) {
        QList<QRect> screens;
        for (QScreen *screen : QGuiApplication::screens())
            screens << screen->availableGeometry();
        setGeometry(WindowPlacement::ontoScreens(placement->normal, screens));
        maximised = placement->maximised;
    }

    m_engine->runAfterNextFrame([this, maximised] {
        if (m_destroyed)
            return;
        if (maximised)
            showMaximized();
        else
            show();
        m_shown = true;
        Q_EMIT firstFrameShown();
    });
    return true;
}

bool AppWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && !m_painted && watched == m_engine->view()) {
        m_painted = true;
        // Logged once the paint that is starting now has been handed to the window system.
        QTimer::singleShot(0, this, [] {
            qInfo("[Host] first paint %lld ms after process start", qk::msSinceProcessStart());
        });
    }
    return QWidget::eventFilter(watched, event);
}

void AppWindow::showMainWindow()
{
    if (m_screenLookup)
        m_screenLookup->revealMainWindow();
    else
        ScreenLookupPlugin::bringToFront(this);
}

void AppWindow::deliverLink(const QString &link)
{
    if (m_appLinks && !link.isEmpty())
        m_appLinks->deliver(link);
}

void AppWindow::closeEvent(QCloseEvent *event)
{
    // The placement is saved before anything decides what the close does.
    WindowPlacement::save(this);
    if (m_screenLookup && m_screenLookup->handleMainWindowClose())
        event->ignore();
    else
        event->accept();
}

void AppWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        updateLifecycle();
}

void AppWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateLifecycle();
}

void AppWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateLifecycle();
}

void AppWindow::updateLifecycle()
{
    if (!m_engine || m_destroyed)
        return;
    // Only coming back from hidden or minimised counts as resuming, not focus changes.
    const bool visible = isVisible() && !isMinimized();
    m_engine->setLifecycleState(visible ? qk::AppLifecycleState::Resumed : qk::AppLifecycleState::Paused);
}

void AppWindow::onDestroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    // Tear-down: the host's plug-ins (pending decodes are answered "cancelled"; the lookup thread
    // finishes its request; speech falls silent), then the storage channel, then the engine.
    unregisterAudioFingerprintPlugin();
    m_screenLookup.reset();
    m_speech.reset();
    m_appLinks.reset();
    if (m_storageChannel)
        m_storageChannel->setMethodCallHandler(nullptr);
    m_storageChannel.reset();
    if (m_engine)
        m_engine->shutdown();
    m_engine.reset();
}
