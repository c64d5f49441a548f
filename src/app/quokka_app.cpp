#include "app/quokka_app.h"

#include "app/app_binding.h"
#include "services/logger/app_logger.h"

#include <QLabel>
#include <QVBoxLayout>

QuokkaApp::QuokkaApp(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("quokka-app"));
    build();
    if (auto *binding = qk::Binding::instance()) {
        m_lastState = binding->lifecycle().value();
        binding->lifecycle().listen(this, [this](const qk::AppLifecycleState &s) { onLifecycle(s); });
    }
}

void QuokkaApp::build()
{
    // The registration runs before the first page is built.
    AppBinding::dependencies();

    m_pageLayer = new QWidget(this);
    m_pageLayer->setObjectName(QStringLiteral("root-page-layer"));
    auto *pageLayout = new QVBoxLayout(m_pageLayer);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    // The bootstrap page takes this place once routing exists.
    auto *initial = new QLabel(QStringLiteral("Quokka"), m_pageLayer);
    initial->setObjectName(QStringLiteral("bootstrap-page"));
    initial->setAlignment(Qt::AlignCenter);
    pageLayout->addWidget(initial);

    m_overlayLayer = new QWidget(this);
    m_overlayLayer->setObjectName(QStringLiteral("root-overlay-layer"));
    m_overlayLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_overlayLayer->setAttribute(Qt::WA_NoSystemBackground);
    m_overlayLayer->raise();
}

void QuokkaApp::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_pageLayer->setGeometry(rect());
    m_overlayLayer->setGeometry(rect());
}

void QuokkaApp::onLifecycle(qk::AppLifecycleState state)
{
    const bool resumed = state == qk::AppLifecycleState::Resumed && m_lastState != state;
    m_lastState = state;
    if (!resumed)
        return;
    ++m_resumeCount;
    // Each refresh runs only when its service is registered, without awaiting: the network probe
    // when stale, the takedown list, and the update policy.
}
