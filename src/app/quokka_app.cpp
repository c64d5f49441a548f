#include "app/quokka_app.h"

#include "app/app_binding.h"
#include "app/routes/app_pages.h"
#include "app/theme/app_theme.h"
#include "app/version/app_version_controller.h"
#include "features/player/global_mini_player_overlay.h"
#include "features/player/playback_shortcuts.h"
#include "features/screen_lookup/screen_lookup_appearance_bridge.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/logger/app_logger.h"
#include "services/network/net_state_service.h"
#include "services/takedown/takedown_service.h"
#include "widgets/app_style.h"
#include "widgets/layout/fold_state.h"
#include "widgets/overlay_host.h"

QuokkaApp::QuokkaApp(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("quokka-app"));
    // Scroll bars and the other stock controls in the program's own look.
    AppStyle::install();
    // Overlays of callers without a widget, and the fold state, belong to the root view.
    OverlayHost::setMainWindow(this);
    new FoldScope(this);
    build();
    if (auto *binding = qk::Binding::instance()) {
        m_lastState = binding->lifecycle().value();
        binding->lifecycle().listen(this, [this](const qk::AppLifecycleState &s) { onLifecycle(s); });
    }
}

QuokkaApp::~QuokkaApp()
{
    m_navigator->removeObserver(&m_routeObserver);
    delete m_navigator;
}

void QuokkaApp::build()
{
    // The theme controller exists before the registration, which hands it the signed-in user.
    auto &registry = qk::Registry::instance();
    auto *theme =
        registry.putIfAbsent<AppThemeController>([] { return std::make_unique<AppThemeController>(); });
    AppThemeHost::instance().follow(*theme);

    // The registration runs before the first page is built.
    AppBinding::dependencies();

    m_navigator = new qk::Navigator(0, &AppPages::createRoute, this);
    m_navigator->addObserver(&m_routeObserver);
    m_navigator->pushNamed(QStringLiteral("/"));

    m_overlayLayer = new QWidget(this);
    m_overlayLayer->setObjectName(QStringLiteral("root-overlay-layer"));
    m_overlayLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_overlayLayer->setAttribute(Qt::WA_NoSystemBackground);
    m_overlayLayer->raise();
    // The host's panel follows the theme and the language; built once the registration ran.
    new ScreenLookupAppearanceBridge(this);
    // The mini player over "/vocab" and the keyboard shortcuts with their indicator.
    new GlobalMiniPlayerOverlay(this);
    new PlaybackShortcuts(this);
}

void QuokkaApp::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_navigator->setGeometry(rect());
    m_overlayLayer->setGeometry(rect());
}

void QuokkaApp::onLifecycle(qk::AppLifecycleState state)
{
    // The player saves its position whenever the program leaves the foreground.
    if (state != qk::AppLifecycleState::Resumed) {
        if (auto *player = AudioPlayerService::to())
            player->onAppPaused();
    }
    const bool resumed = state == qk::AppLifecycleState::Resumed && m_lastState != state;
    m_lastState = state;
    if (!resumed)
        return;
    ++m_resumeCount;
    // Each refresh runs only when its service is registered, without awaiting.
    auto &registry = qk::Registry::instance();
    if (auto *net = registry.tryFind<NetStateService>())
        (void)net->probeIfStale();
    if (auto *takedowns = registry.tryFind<TakedownService>())
        (void)takedowns->refresh();
    if (auto *version = registry.tryFind<AppVersionController>())
        (void)version->handleAppResumed();
}
