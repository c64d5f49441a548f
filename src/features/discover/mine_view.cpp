/*
 * Shows either a sign-in guide or the signed-in tabs, depending on the current session.
 * MineView::follow() compares the session's user with the one last shown and swaps the content
 * widget when they differ, at construction and on session changes. The guide is built from
 * ordinary widgets, except that its icon is painted by the guide itself over an empty placeholder.
 */
#include "features/discover/mine_view.h"

#include "app/localization/translator.h"
#include "app/nav/sign_in_gate.h"
#include "features/discover/discover_page.h"
#include "features/discover/discover_shared_views.h"
#include "features/discover/mine_timeline_controller.h"
#include "features/discover/mine_view_support.h"
#include "features/player/episode_play_button.h"
#include "features/show_detail/transcript_badge.h"
#include "platform/scheduler.h"
#include "services/auth/auth_controller.h"
#include "services/download/episode_download_service.h"
#include "services/minor_mode/minor_mode_service.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace mine_view_detail;

// ---- MineLoginGuide ----

MineLoginGuide::MineLoginGuide(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mine-login-guide"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 0, 32, 0);
    layout->setSpacing(16);
    layout->addStretch(1);
    // Only reserves space in the layout. paintEvent() finds it by its object name, so the two
    // names must match.
    auto *icon = new QWidget;
    icon->setFixedSize(44, 44);
    icon->setObjectName(QStringLiteral("mine-login-icon"));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto *text = new QLabel(trKey(QStringLiteral("discover.mine.loginGuide")));
    text->setObjectName(QStringLiteral("mine-login-text"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setFont(TextStyles::font(TextStyles::Role::bodyMedium));
    layout->addWidget(text);
    auto *button = new QPushButton(trKey(QStringLiteral("auth.entry.login")));
    button->setObjectName(QStringLiteral("mine-login-button"));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [] { (void)requireLogin(); });
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    auto restyle = [text, button] {
        const ViewTheme t = ViewTheme::current();
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, t.onSurfaceVariant());
        text->setPalette(pal);
        // The transparent border keeps its 2 pixels at all times, so focus changes only the colour
        // and nothing shifts. With the minimum height of 36 it makes 40 pixels, and the radius of
        // 20 rounds the ends fully.
        button->setStyleSheet(
            QStringLiteral(
                "QPushButton#mine-login-button { border: 2px solid transparent; border-radius: 20px;"
                " padding: 0px 24px; min-height: 36px;"
                " color: %1; background: %2; font-weight: 600; }"
                "QPushButton#mine-login-button:hover { background: %3; }"
                "QPushButton#mine-login-button:focus { border-color: %4; }")
                .arg(t.scheme.onPrimary.name(QColor::HexArgb), t.scheme.primary.name(QColor::HexArgb),
                     t.scheme.primary.lighter(112).name(QColor::HexArgb),
                     t.tokens.accentStrong.name(QColor::HexArgb)));
    };
    restyle();
    // The lambda holds the label and button by pointer; both are children of this widget, which is
    // also the context passed here.
    followTheme(this, restyle);
}

void MineLoginGuide::paintEvent(QPaintEvent *)
{
    // The person-with-plus glyph over the icon's place.
    auto *icon = findChild<QWidget *>(QStringLiteral("mine-login-icon"));
    if (!icon)
        return;
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(icon->geometry());
    // In the 44-pixel box the person covers 0 to 36 and the plus 26 to 44 on both axes, so the
    // plus overlaps the person's lower right corner by 10 pixels.
    Glyphs::paint(p, SettingsGlyph::person, box.adjusted(0, 0, -8, -8), t.scheme.primary);
    Glyphs::paint(p, MediaGlyph::plus, QRectF(box.right() - 18, box.bottom() - 18, 18, 18), t.scheme.primary);
}

// ---- MineView ----

MineView::MineView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("discover-library"));
    if (auto *auth = AuthController::to())
        auth->session.listen(this, [this] { follow(); });
    follow();
}

void MineView::follow()
{
    const auto *auth = AuthController::to();
    const AuthSessionPtr session = auth ? auth->session.value() : nullptr;
    const std::optional<QString> user = session ? std::optional<QString>(session->userId) : std::nullopt;
    // The content test matters on the first call: a guest's absent user equals the initial
    // m_shownUser, yet the guide still has to be built.
    if (m_content && user == m_shownUser)
        return;
    m_shownUser = user;
    if (m_content) {
        // Deletion waits for the event loop, as this can run while the old content is still
        // handling an event. Hiding it at once keeps it from showing meanwhile.
        m_content->hide();
        m_content->deleteLater();
    }
    // A different user gets new tabs too, so no widget carries over between accounts.
    m_content = user ? static_cast<QWidget *>(new MineTabs(this)) : new MineLoginGuide(this);
    m_content->setGeometry(rect());
    // A child added to a parent that is already visible stays hidden until shown explicitly.
    m_content->show();
}

void MineView::resizeEvent(QResizeEvent *)
{
    // No layout manages the content, so its size has to follow the view's here.
    if (m_content)
        m_content->setGeometry(rect());
}
