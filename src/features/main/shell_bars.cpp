/*
 * Draws the shell's tab items, hosts the mini player and the compact search field, and answers the
 * route questions that decide what they show. A tap or activation key on a tab item only reports
 * its index through the callback; the selected look changes when setActiveIndex is called, which
 * animates the items whose state differs. The mini player places are handed the top route and hide
 * their slot when the page already plays the current episode. A slot owns one view at a time,
 * created by the registered MiniPlayerViews or set later.
 */
#include "features/main/shell_bars.h"

#include "app/localization/translator.h"
#include "app/nav/episode_detail_arguments.h"
#include "features/show_detail/show_detail_controller.h"
#include "features/show_detail/show_detail_page.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/image/network_image_cache.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/interaction_states.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/shared_controls.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QVariantAnimation>

namespace {

bool isActivationKey(QKeyEvent *e)
{
    return e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}
} // namespace

const std::array<TabItemSpec, 3> &tabItems()
{
    // The position in this array is the index that tab items report. Labels are kept as keys and
    // translated on use, so the table outlives a language change.
    static const std::array<TabItemSpec, 3> items = {{
        {ShellGlyph::compass, "nav.discover"},
        {ShellGlyph::book, "nav.vocabulary"},
        {ShellGlyph::gear, "nav.settings"},
    }};
    return items;
}

std::optional<ShowDetailHandle> showDetailAt(const std::optional<qk::RouteSettings> &settings)
{
    if (!settings || settings->name != QLatin1String("/show"))
        return std::nullopt;
    ShowDetailController *c = ShowDetailRegistry::instance().controllerFor(settings);
    if (!c)
        return std::nullopt;
    const auto &show = c->show.value();
    // A snapshot, to be asked for again after a change. An empty cover address is ambiguous on its
    // own: showLoaded tells a show without a cover from one still loading.
    return ShowDetailHandle{c, show.has_value(), show ? show->coverUrl : QString()};
}

// ---- TabItem ----

TabItem::TabItem(int index, std::function<void(int)> onTap, QWidget *parent)
    : QWidget(parent)
    , m_index(index)
    , m_onTap(std::move(onTap))
    , m_anim(new QVariantAnimation(this))
    , m_states(new InteractionStates(this))
{
    setObjectName(QStringLiteral("tab-item-%1").arg(index));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_anim->setDuration(200);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_t = v.toDouble();
        update();
    });
    retranslate();
    followTheme(this);
}

void TabItem::retranslate()
{
    // paintEvent draws the accessible name as the visible label, so this sets both.
    setAccessibleName(trKey(QString::fromLatin1(tabItems()[size_t(m_index)].labelKey)));
    setAccessibleDescription(m_selected ? QStringLiteral("selected") : QString());
}

void TabItem::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    retranslate();
    m_anim->stop();
    // Starting from the current m_t avoids a jump when the selection flips midway: deselected at
    // 0.4, the pill fades from 0.4 to 0.
    m_anim->setStartValue(m_t);
    m_anim->setEndValue(selected ? 1.0 : 0.0);
    if (isVisible())
        m_anim->start();
    else {
        m_t = selected ? 1.0 : 0.0;
        update();
    }
}

void TabItem::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour switches at once; only the pill behind the glyph fades.
    const QColor fg = m_selected ? t.tokens.accent : t.onSurfaceVariant();
    const QString label = accessibleName();
    // Size 10.5, with the user's text scale capped for chrome.
    QFont font = chromeFont(this->font(), 10.5);
    font.setWeight(QFont::DemiBold);
    // One line, scaled down to fit with 2 of side inset.
    QFontMetricsF fm(font);
    const double room = width() - 4;
    if (fm.horizontalAdvance(label) > room && room > 0) {
        // An item 64 wide leaves 60 for the label: one 75 wide at 15 pixels drops to 12. The
        // metrics are rebuilt because the layout below uses their height.
        font.setPixelSize(std::max(5, int(font.pixelSize() * room / fm.horizontalAdvance(label))));
        fm = QFontMetricsF(font);
    }
    // Pill, gap and label are centred as one block: in a height of 56 with text 13 high, the total
    // is 46, the pill starts at 5 and the label at 38.
    const double total = 30 + 3 + fm.height();
    const double top = (height() - total) / 2;
    const QRectF pill(width() / 2.0 - 23, top, 46, 30);
    QColor pillColor = t.tokens.accentTint;
    // Scales the theme's own alpha, so a finished fade ends at the intended tint, not at an opaque
    // pill.
    pillColor.setAlphaF(pillColor.alphaF() * m_t);
    p.setPen(Qt::NoPen);
    p.setBrush(pillColor);
    p.drawRoundedRect(pill, 15, 15);
    m_states->paintTint(p, pill, 15);
    const QRectF glyph(pill.center().x() - 11, pill.center().y() - 11, 22, 22);
    Glyphs::paint(p, {tabItems()[size_t(m_index)].glyph, m_selected}, glyph, fg);
    p.setFont(font);
    p.setPen(fg);
    p.drawText(QRectF(2, pill.bottom() + 3, width() - 4, fm.height()), Qt::AlignCenter, label);
    m_states->paintFocusRing(p, pill, 15);
}

void TabItem::mouseReleaseEvent(QMouseEvent *e)
{
    if (rect().contains(e->position().toPoint()) && m_onTap)
        m_onTap(m_index);
}

void TabItem::keyPressEvent(QKeyEvent *e)
{
    if (isActivationKey(e) && m_onTap) {
        m_onTap(m_index);
        return;
    }
    QWidget::keyPressEvent(e);
}

void TabItem::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange) {
        retranslate();
        update();
    }
    QWidget::changeEvent(e);
}

// ---- TabPillBar ----

TabPillBar::TabPillBar(std::function<void(int)> onTabSelected, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tab-pill-bar"));
    auto *row = new QWidget;
    for (int i = 0; i < 3; ++i)
        m_items[size_t(i)] = new TabItem(i, onTabSelected, row);
    m_glass = new GlassSurface(row, 999, this);
}

void TabPillBar::setActiveIndex(int index)
{
    // An index outside 0..2 leaves no tab selected.
    for (int i = 0; i < 3; ++i)
        m_items[size_t(i)]->setSelected(i == index);
}

void TabPillBar::resizeEvent(QResizeEvent *)
{
    const QRect surface = rect().marginsRemoved(kShadowRoom);
    m_glass->setGeometry(surface);
    // Equal widths, inset so the outer items clear the rounded ends.
    const double inset = 8;
    // A surface 240 wide gives items 74 wide at 8, 82 and 157, positions and widths being cut to
    // whole pixels.
    const double w = (surface.width() - 2 * inset) / 3.0;
    for (int i = 0; i < 3; ++i)
        m_items[size_t(i)]->setGeometry(int(inset + i * w), 4, int(w), surface.height() - 8);
}

// ---- Motion ----

std::optional<bool> &shellMotionOverride()
{
    // Returned by reference, so an assigned value holds until it is reset to nullopt.
    static std::optional<bool> forced;
    return forced;
}

bool shellMotionEnabled()
{
    // The override comes first so that motion can be forced on even on the offscreen platform.
    if (const auto forced = shellMotionOverride())
        return *forced;
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return false;
    return QApplication::style() &&
           QApplication::style()->styleHint(QStyle::SH_Widget_Animation_Duration) > 0;
}

// ---- MiniPlayerSlot ----

MiniPlayerSlot::MiniPlayerSlot(double bottomSpacing, QWidget *parent)
    : QWidget(parent)
    , m_bottomSpacing(bottomSpacing)
{
    setObjectName(QStringLiteral("mini-player-slot"));
    if (auto *views = qk::Registry::instance().require<MiniPlayerViews>())
        setContent(views->create());
}

void MiniPlayerSlot::setContent(QWidget *content)
{
    // Without this check, setting the same view again would delete it and then use it.
    if (m_content == content)
        return;
    delete m_content.data();
    m_content = content;
    if (content) {
        // setParent hides the widget, so it has to be shown again.
        content->setParent(this);
        content->show();
    }
    updateGeometry();
}

QSize MiniPlayerSlot::sizeHint() const
{
    // The spacing exists only while a bar is shown.
    if (!m_content || m_content->sizeHint().height() <= 0)
        return {0, 0};
    // A view 64 high with a spacing of 8 asks for 72; resizeEvent takes the 8 off again at the
    // bottom.
    return {m_content->sizeHint().width(), m_content->sizeHint().height() + int(m_bottomSpacing)};
}

void MiniPlayerSlot::resizeEvent(QResizeEvent *)
{
    if (m_content)
        m_content->setGeometry(0, 0, width(), std::max(0, height() - int(m_bottomSpacing)));
}

// ---- CompactSearchBar ----

CompactSearchBar::CompactSearchBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("search-bottom-bar"));
    auto *row = new QWidget;
    m_back = new CircleNavButton(
        Glyphs::icon(AppIcons::Glyph::backChevron),
        [this] {
            // Looked up on each tap, because configure can change the id and the navigator may be
            // gone by then.
            if (auto *nav = qk::Navigator::byId(m_navId))
                nav->maybePop();
        },
        QString(), row);
    m_back->setObjectName(QStringLiteral("search-bottom-bar-back"));
    // The search field of the open search page goes here.
    m_field = new QLabel(row);
    m_field->setObjectName(QStringLiteral("search-field-slot"));
    m_glass = new GlassSurface(row, 28, this);
    followTheme(this, [this] {
        QPalette pal = m_field->palette();
        pal.setColor(QPalette::WindowText, ViewTheme::current().onSurfaceVariant());
        m_field->setPalette(pal);
    });
}

void CompactSearchBar::configure(int navId, const std::optional<QString> &hintKey)
{
    m_navId = navId;
    m_field->setText(hintKey ? trKey(*hintKey) : QString());
}

void CompactSearchBar::showField(quintptr key, const std::function<QWidget *()> &make)
{
    // The same key keeps the field already there. If that field was destroyed elsewhere, m_custom
    // is null and a maker builds it anew; a new key without a maker removes the field and brings
    // back the hint.
    if (key == m_customKey && (m_custom || !make))
        return;
    delete m_custom.data();
    m_customKey = key;
    m_custom = make ? make() : nullptr;
    if (m_custom) {
        m_custom->setParent(m_field->parentWidget());
        m_custom->setGeometry(m_field->geometry());
        m_custom->show();
    }
    m_field->setVisible(!m_custom);
}

void CompactSearchBar::resizeEvent(QResizeEvent *)
{
    m_glass->setGeometry(0, 0, width(), std::min(height(), 56));
    m_back->setGeometry(6, (56 - 44) / 2, 44, 44);
    // The field starts 6 after the back button, which ends at 50, and stops 12 before the right
    // edge: 332 wide in a bar of 400.
    m_field->setGeometry(56, 0, std::max(0, width() - 68), 56);
    // The label keeps its geometry while hidden and serves as the template for the custom field.
    if (m_custom)
        m_custom->setGeometry(m_field->geometry());
}

// ---- Mini player places ----

bool episodeRouteShowsNowPlaying(const std::optional<qk::RouteSettings> &top)
{
    if (!top || top->name != QLatin1String("/episode"))
        return false;
    auto *player = AudioPlayerService::to();
    if (!player || !player->nowPlaying.value())
        return false;
    const auto args = EpisodeDetailArguments::from(top->arguments);
    // Arguments that cannot be read as an episode count as no match, so the mini player stays.
    return args && args->episode.guid == player->nowPlaying.value()->guid;
}

CompactMergedMiniPlayer::CompactMergedMiniPlayer(QWidget *parent)
    : QWidget(parent)
    , m_slot(new MiniPlayerSlot(0, this))
{
    setObjectName(QStringLiteral("compact-merged-mini-player"));
}

void CompactMergedMiniPlayer::setTopRoute(const std::optional<qk::RouteSettings> &top)
{
    // The playing episode is read here, not followed: a change of episode shows only at the next
    // call. Without a top route the mini player is shown.
    const bool shown = !episodeRouteShowsNowPlaying(top);
    m_slot->setVisible(shown);
    // Without its slot the place is empty: clicks reach the page under it (the control bar).
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
}

void CompactMergedMiniPlayer::resizeEvent(QResizeEvent *)
{
    m_slot->setGeometry(rect());
}

WideMiniPlayer::WideMiniPlayer(QWidget *parent)
    : QWidget(parent)
    , m_slot(new MiniPlayerSlot(0, this))
{
    setObjectName(QStringLiteral("wide-mini-player"));
}

void WideMiniPlayer::setTopRoute(const std::optional<qk::RouteSettings> &top)
{
    const bool review = top && top->name == QLatin1String("/review");
    const bool shown = !review && !episodeRouteShowsNowPlaying(top);
    m_slot->setVisible(shown);
    // Without its slot the place is empty: clicks reach the page under it (the control bar).
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
}

void WideMiniPlayer::resizeEvent(QResizeEvent *)
{
    m_slot->setGeometry(rect());
}
