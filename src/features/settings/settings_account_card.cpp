/*
 * Paints the round avatar and lays out the account card, whose texts come from the current auth
 * session. The constructor, a session change and a theme change lead to refresh(), which takes its
 * texts from rowForSession(), recolours the labels, replaces the avatar when its address differs
 * and ends in elide(). elide() cuts the full texts kept in m_row to the present width, so a resize
 * needs no new row. The avatar loads its image asynchronously and shows a gradient with a glyph
 * until one arrives.
 */
#include "features/settings/settings_account_card.h"

#include "app/localization/translator.h"
#include "services/auth/auth_controller.h"
#include "services/image/network_image_cache.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/plain_tool_tip.h"
#include "widgets/settings_rows.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

AccountAvatar::AccountAvatar(const QString &avatarUrl, int diameter, QWidget *parent)
    : QWidget(parent)
    , m_url(avatarUrl)
    , m_diameter(diameter)
{
    setObjectName(QStringLiteral("account-avatar"));
    setFixedSize(diameter, diameter);
    // Presses on the avatar go through to the card underneath, which is the button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    followTheme(this);
    if (m_url.isEmpty() || !NetworkImageCache::isFetchable(m_url))
        return;
    // The image is requested in device pixels, rounded up: a diameter of 52 at a ratio of 1.25
    // asks for 65 x 65.
    const int px = int(std::ceil(diameter * devicePixelRatioF()));
    const qk::Future<QImage> loaded = NetworkImageCache::instance().load(m_url, QSize(px, px));
    // The weak pointer expires when the avatar is destroyed, as happens when refresh() swaps it
    // for another address while a load still runs. The callback must test it before touching a
    // member; a failed load leaves the gradient.
    std::weak_ptr<bool> alive = m_alive;
    loaded.onFinished([this, alive, loaded] {
        if (alive.expired() || loaded.hasError())
            return;
        m_image = loaded.result();
        update();
    });
}

void AccountAvatar::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(rect());
    QPainterPath circle;
    circle.addEllipse(box);
    if (!m_image.isNull()) {
        p.setClipPath(circle);
        // The scaled image covers the box and the clip cuts the overhang: a 200 x 100 image in a
        // box of 52 becomes 104 x 52, centred, losing 26 on the left and on the right.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(), scaled);
        target.moveCenter(box.center());
        p.drawImage(target, m_image);
        return;
    }
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, t.tokens.accentLight);
    gradient.setColorAt(1, t.tokens.accent);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(box);
    const double glyph = box.width() * 0.52;
    Glyphs::paint(p, SettingsGlyph::person,
                  QRectF(box.center().x() - glyph / 2, box.center().y() - glyph / 2, glyph, glyph),
                  t.scheme.onPrimary);
}

// The title is the trimmed nickname, else the masked phone, else a translated "signed in" text, so
// a nickname of blanks counts as none. The subtitle is the masked phone, or the profile-edit text
// without one; a user with a phone but no nickname therefore sees the number on both lines.
SettingsAccountCard::Row SettingsAccountCard::rowForSession(const AuthSessionPtr &session,
                                                            const AuthController *auth)
{
    if (!session)
        return {trKey(QStringLiteral("auth.entry.login")), trKey(QStringLiteral("auth.login.subtitle")), {}};
    const QString phone = session->phone.value_or(QString());
    QString masked;
    if (!phone.isEmpty()) {
        // A number that does not start with +81 is masked by the +86 rules. The unmasked branch
        // needs a session without a controller, which refresh() never passes.
        const QString country =
            phone.startsWith(QLatin1String("+81")) ? QStringLiteral("+81") : QStringLiteral("+86");
        masked = auth ? auth->maskPhoneNumber(phone, country) : phone;
    }
    Row row;
    row.title = session->nickname.value_or(QString()).trimmed();
    if (row.title.isEmpty())
        row.title = masked;
    if (row.title.isEmpty())
        row.title = trKey(QStringLiteral("auth.social.signedIn"));
    row.subtitle = masked.isEmpty() ? trKey(QStringLiteral("profile.editTitle")) : masked;
    row.avatarUrl = session->avatarUrl.value_or(QString());
    return row;
}

SettingsAccountCard::SettingsAccountCard(AuthController *auth, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent)
    , m_auth(auth)
{
    setObjectName(QStringLiteral("settings-account-card"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(84);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 14, 14);
    row->setSpacing(14);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    const ViewTheme t = ViewTheme::current();
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("settings-account-title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(TextStyles::font(TextStyles::Role::titleMedium, QFont::Bold));
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("settings-account-subtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setFont(TextStyles::font(TextStyles::Role::bodySmall));
    // The card elides to its width; the texts never widen it.
    for (QLabel *label : {m_title, m_subtitle})
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    // The avatar is not in the layout: this gap keeps its 52 and the 14 after it free, and
    // refresh() and resizeEvent() place it by hand at x = 16, the layout's left margin.
    row->addSpacing(52 + 14);
    row->addLayout(texts, 1);
    row->addWidget(new SettingsTrailingChevron(this));
    connect(this, &QAbstractButton::clicked, this, [onTap] {
        if (onTap)
            onTap();
    });
    if (m_auth)
        m_auth->session.listen(this, [this] { refresh(); });
    followTheme(this, [this] { refresh(); });
    refresh();
    Q_UNUSED(t)
}

void SettingsAccountCard::refresh()
{
    m_row = rowForSession(m_auth ? m_auth->session.value() : nullptr, m_auth);
    const ViewTheme t = ViewTheme::current();
    QPalette title = m_title->palette();
    title.setColor(QPalette::WindowText, t.scheme.onSurface);
    m_title->setPalette(title);
    QPalette sub = m_subtitle->palette();
    sub.setColor(QPalette::WindowText, t.onSurfaceVariant());
    m_subtitle->setPalette(sub);
    // Only a changed address makes a new avatar, so a theme or nickname change does not load the
    // image again.
    if (!m_avatar || m_avatar->avatarUrl() != m_row.avatarUrl) {
        delete m_avatar;
        m_avatar = new AccountAvatar(m_row.avatarUrl, 52, this);
        m_avatar->move(16, (height() - 52) / 2);
        m_avatar->show();
    }
    setAccessibleName(m_row.title);
    elide();
}

void SettingsAccountCard::elide()
{
    // What the texts leave free: left margin, avatar, gap, gap, chevron, right margin, 130 in all.
    // A card 400 wide gives them 270; below 170 the floor of 40 holds.
    const int width = std::max(40, this->width() - 16 - 52 - 14 - 14 - 20 - 14);
    m_title->setText(m_title->fontMetrics().elidedText(m_row.title, Qt::ElideRight, width));
    m_subtitle->setText(m_subtitle->fontMetrics().elidedText(m_row.subtitle, Qt::ElideRight, width));
    setPlainToolTip(m_title, m_row.title);
}

void SettingsAccountCard::resizeEvent(QResizeEvent *e)
{
    QAbstractButton::resizeEvent(e);
    if (m_avatar)
        m_avatar->move(16, (height() - 52) / 2);
    elide();
}

void SettingsAccountCard::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Pressed wins over hovered, and keyboard focus shares the hover tint.
    QColor fill = settingsSectionColor(t);
    if (isDown())
        fill = blendOver(fill, t.scheme.onSurface, 0.10);
    else if (m_hovered || hasFocus())
        fill = blendOver(fill, t.scheme.onSurface, 0.05);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), SettingsGroup::kRadius, SettingsGroup::kRadius);
    if (hasFocus()) {
        p.setPen(QPen(withOpacity(t.tokens.accent, 0.6), 1.5));
        p.setBrush(Qt::NoBrush);
        // The inset is half the 1.5 pen width, which keeps the whole focus ring inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), SettingsGroup::kRadius,
                          SettingsGroup::kRadius);
    }
}

void SettingsAccountCard::enterEvent(QEnterEvent *e)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(e);
}

void SettingsAccountCard::leaveEvent(QEvent *e)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(e);
}
