#include "features/discover/mine_view.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/nav/episode_detail_arguments.h"
#include "app/nav/sign_in_gate.h"
#include "app/theme/podcast_tokens.h"
#include "features/discover/discover_page.h"
#include "features/discover/discover_shared_views.h"
#include "features/discover/mine_timeline_controller.h"
#include "features/downloads/episode_download_buttons.h"
#include "features/player/episode_play_button.h"
#include "features/show_detail/transcript_badge.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/auth/auth_controller.h"
#include "services/download/episode_download_service.h"
#include "services/minor_mode/minor_mode_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "services/transcription/transcript_status_store.h"
#include "utils/format_helpers.h"
#include "widgets/cached_text.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/tappable.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStaticText>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {
constexpr int kInsetX = 20;
constexpr int kInsetY = 12;
constexpr int kCover = 52;
constexpr int kButton = 40;
constexpr int kBadgeHeight = 20;

QFont headerFont()
{
    return TextStyles::font(TextStyles::Role::labelSmall, QFont::Bold);
}
QFont titleFont()
{
    return TextStyles::font(TextStyles::Role::titleSmall, QFont::Bold);
}
QFont detailFont()
{
    return TextStyles::font(TextStyles::Role::bodySmall);
}

std::optional<QString> orNone(const QString &s)
{
    return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
}

void openShowFromMaster(const QString &showId)
{
    (void)AppNav::pushInTab(QStringLiteral("/show"), AppNav::kDiscoverNav, showId, true);
}

void openEpisodeFromMaster(const EpisodeDetailArguments &args)
{
    (void)AppNav::pushInTab(QStringLiteral("/episode"), AppNav::kDiscoverNav, QVariant::fromValue(args),
                            true);
}

void playReplacingStack(const RssEpisode &episode, const std::optional<QString> &cover, const QString &showId,
                        const std::optional<QString> &showTitle)
{
    AppNav::EpisodePlayerOptions options;
    options.replaceStack = true;
    (void)AppNav::openEpisodePlayer(episode, cover, showId, showTitle, options);
}

QWidget *downloadButtonFor(const RssEpisode &episode, const QString &showId,
                           const std::optional<QString> &showTitle, const QString &coverUrl)
{
    auto *buttons = qk::Registry::instance().require<EpisodeDownloadButtons>();
    return buttons
               ? buttons->create(episode, showId, showTitle,
                                 coverUrl.isEmpty() ? std::nullopt : std::optional<QString>(coverUrl), 40, 15)
               : nullptr;
}

qk::Future<void> refreshTranscriptStatuses()
{
    if (auto *store = TranscriptStatusStore::maybe())
        return store->refreshAll();
    return qk::Future<void>::ready();
}

// Waits for both futures, failures included.
qk::Future<void> whenBoth(const qk::Future<void> &a, const qk::Future<void> &b)
{
    qk::Promise<void> done;
    auto left = std::make_shared<int>(2);
    auto finish = [done, left]() mutable {
        if (--*left == 0)
            done.setValue();
    };
    a.onFinished(finish);
    b.onFinished(finish);
    return done.future();
}

// A vertical scroll area on the page background whose content can always be pulled.
void setUpScroll(QScrollArea *area)
{
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
}

QWidget *newColumn(QVBoxLayout **layout)
{
    auto *w = new QWidget;
    w->setAutoFillBackground(false);
    *layout = new QVBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(0);
    return w;
}

void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Off the tree at once, so lookups and layouts never see the old rows again.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

// A state view (loading, empty, error) that fills the visible height below what precedes it.
QWidget *fillingState(QWidget *state, int minHeight)
{
    state->setMinimumHeight(minHeight);
    return state;
}

QWidget *emptyState(const QString &key, MediaGlyph glyph, const QString &name)
{
    auto *w = new AppEmptyState(trKey(key), Glyphs::icon(glyph, Qt::black));
    w->setObjectName(name);
    return w;
}

QList<MineEpisodeRow *> rowsIn(const QScrollArea *area)
{
    return area->widget() ? area->widget()->findChildren<MineEpisodeRow *>() : QList<MineEpisodeRow *>();
}

bool minorMode()
{
    return discoverMinorModeEnabled();
}

void listenMinorMode(QObject *owner, std::function<void()> fn)
{
    if (auto *minor = MinorModeService::to())
        QObject::connect(minor->isEnabled.notifier(), &qk::RxNotifier::changed, owner, std::move(fn));
}
} // namespace

// ---- MineTapBlock ----

MineTapBlock::MineTapBlock(const QString &message, std::function<void()> action, QWidget *parent)
    : QWidget(parent)
    , m_message(message)
    , m_action(std::move(action))
{
    setObjectName(QStringLiteral("mine-tap-block"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(message);
    setMinimumHeight(96);
    followTheme(this);
}

void MineTapBlock::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(kInsetX, 8, -kInsetX, -8);
    p.setPen(Qt::NoPen);
    p.setBrush(m_hovered || hasFocus() ? withOpacity(t.scheme.onSurface, 0.08)
                                       : withOpacity(t.scheme.onSurface, 0.04));
    p.drawRoundedRect(box, 16, 16);
    const QFont f = TextStyles::font(TextStyles::Role::bodyMedium);
    const QFontMetrics fm(f);
    const double total = 24 + 8 + fm.height();
    const double top = box.top() + (box.height() - total) / 2;
    Glyphs::paint(p, AppIcons::Glyph::refresh, QRectF(box.center().x() - 12, top, 24, 24), t.scheme.primary);
    p.setFont(f);
    p.setPen(t.onSurfaceVariant());
    p.drawText(QRectF(box.left() + 12, top + 32, box.width() - 24, fm.height()), Qt::AlignCenter,
               fm.elidedText(m_message, Qt::ElideRight, int(box.width()) - 24));
}

void MineTapBlock::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_action)
        m_action();
}

void MineTapBlock::keyPressEvent(QKeyEvent *e)
{
    if (isTapActivationKey(e) && m_action)
        m_action();
    else
        QWidget::keyPressEvent(e);
}

void MineTapBlock::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void MineTapBlock::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

// ---- MineEpisodeRow ----

MineEpisodeRow::MineEpisodeRow(Fields fields, QWidget *parent)
    : QWidget(parent)
    , m_fields(std::move(fields))
{
    setObjectName(m_fields.key);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_fields.title);
    if (m_fields.localCoverPath) {
        QPixmap file;
        if (file.load(*m_fields.localCoverPath))
            m_localCover = file;
    }
    if (m_localCover.isNull()) {
        m_cover = new ShowCover(m_fields.coverUrl, kCover, 12, true, this);
        m_cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (m_fields.download) {
        m_fields.download->setParent(this);
        m_fields.download->show();
    }
    m_play = new EpisodePlayButton(m_fields.showId, m_fields.guid,
                                   m_fields.play ? m_fields.play : std::function<void()>([] {}), kButton, 15,
                                   this);
    if (m_fields.transcriptBadge) {
        requestTranscriptStatus(m_fields.showId, m_fields.guid);
        followTranscriptStatuses(this, [this] { update(); });
    }
    followTheme(this);
}

int MineEpisodeRow::textWidth() const
{
    int right = kInsetX + kButton + (m_fields.download ? 10 + kButton : 0) + 12;
    return std::max(40, width() - kInsetX - kCover - 12 - right);
}

QString MineEpisodeRow::headerText() const
{
    QString text = m_fields.timeText;
    if (!m_fields.showTitle.isEmpty()) {
        if (!text.isEmpty())
            text += QStringLiteral(" · ");
        text += m_fields.showTitle + QStringLiteral(" ›");
    }
    return text;
}

QRect MineEpisodeRow::showTitleRect() const
{
    if (m_fields.showTitle.isEmpty())
        return {};
    const QFontMetrics fm(headerFont());
    const int x = kInsetX + kCover + 12;
    const QString lead = m_fields.timeText.isEmpty() ? QString() : m_fields.timeText + QStringLiteral(" · ");
    const int start = fm.horizontalAdvance(lead);
    const int end = std::min(textWidth(), fm.horizontalAdvance(headerText()));
    return QRect(x + start, kInsetY, std::max(0, end - start), fm.height());
}

int MineEpisodeRow::fixedHeight()
{
    // Asked once per row whenever the list is measured: kept for the application font it was
    // measured with.
    static QFont measured;
    static int height = -1;
    const QFont font = QApplication::font();
    if (height < 0 || !(font == measured) || font.families() != measured.families()) {
        // Header, two title lines and the detail line: every row has room for all of them.
        const int text = QFontMetrics(headerFont()).height() + 2 +
                         2 * QFontMetrics(titleFont()).lineSpacing() + 6 + kBadgeHeight;
        height = std::max(kCover, text) + 2 * kInsetY + 1;
        measured = font;
    }
    return height;
}

QSize MineEpisodeRow::sizeHint() const
{
    const int headerH = headerText().isEmpty() ? 0 : QFontMetrics(headerFont()).height() + 2;
    const int titleH = 2 * QFontMetrics(titleFont()).lineSpacing();
    const bool detail = !m_fields.detailText.isEmpty() || m_fields.transcriptBadge;
    const int text = headerH + titleH + (detail ? 6 + kBadgeHeight : 0);
    return {360, std::max(kCover, text) + 2 * kInsetY + 1};
}

void MineEpisodeRow::layoutText(int width)
{
    // Laid out once per width and font: rows repaint on every scroll step, and shaping text is
    // most of a row's paint.
    if (m_lines.width == width)
        return;
    m_lines.width = width;
    m_lines.headerFont = headerFont();
    m_lines.titleFont = titleFont();
    m_lines.detailFont = detailFont();
    const QFontMetrics hfm(m_lines.headerFont), tfm(m_lines.titleFont), dfm(m_lines.detailFont);
    const QString header = headerText();
    m_lines.headerHeight = header.isEmpty() ? 0 : hfm.height();
    m_lines.header = CachedText::prepared(hfm.elidedText(header, Qt::ElideRight, width), m_lines.headerFont);
    // The title: two lines at most, wrapped at words, the rest elided.
    const auto [first, second] = CachedText::twoLines(m_fields.title, tfm, width);
    m_lines.first = CachedText::prepared(first, m_lines.titleFont);
    m_lines.second = CachedText::prepared(second, m_lines.titleFont);
    m_lines.titleLines = second.isEmpty() ? 1 : 2;
    m_lines.titleHeight = tfm.height();
    m_lines.lineSpacing = tfm.lineSpacing();
    m_lines.detail = CachedText::prepared(m_fields.detailText, m_lines.detailFont);
    m_lines.detailHeight = dfm.height();
    m_lines.detailAdvance = dfm.horizontalAdvance(m_fields.detailText);
}

void MineEpisodeRow::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::FontChange || e->type() == QEvent::ApplicationFontChange)
        m_lines.width = -1;
    QWidget::changeEvent(e);
}

void MineEpisodeRow::resizeEvent(QResizeEvent *)
{
    const int h = height() - 1;
    const int cy = (h - kButton) / 2;
    int right = width() - kInsetX - kButton;
    m_play->setGeometry(right, cy, kButton, kButton);
    if (m_fields.download) {
        right -= 10 + kButton;
        m_fields.download->setGeometry(right, cy, kButton, kButton);
    }
    if (m_cover)
        m_cover->setGeometry(kInsetX, (h - kCover) / 2, kCover, kCover);
    m_lines.width = -1;
}

void MineEpisodeRow::paintEvent(QPaintEvent *)
{
    const ViewTheme theme = ViewTheme::current();
    const PodcastTokens &t = theme.tokens;
    QPainter p(this);
    if (m_hovered)
        p.fillRect(rect(), withOpacity(theme.scheme.onSurface, 0.04));
    const int h = height() - 1;
    if (!m_localCover.isNull()) {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(kInsetX, (h - kCover) / 2.0, kCover, kCover);
        QPainterPath clip;
        clip.addRoundedRect(box, 12, 12);
        p.save();
        p.setClipPath(clip);
        const QSize scaled = m_localCover.size().scaled(box.size().toSize(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(box.center().x() - scaled.width() / 2.0, box.center().y() - scaled.height() / 2.0,
                            scaled.width(), scaled.height());
        p.drawPixmap(target, m_localCover, QRectF(m_localCover.rect()));
        p.restore();
    }
    const int x = kInsetX + kCover + 12;
    const int w = textWidth();
    layoutText(w);
    const Lines &l = m_lines;
    const int headerH = l.headerHeight ? l.headerHeight + 2 : 0;
    const bool detail = !m_fields.detailText.isEmpty() || m_fields.transcriptBadge;
    const int textH = headerH + l.titleLines * l.lineSpacing + (detail ? 6 + kBadgeHeight : 0);
    int y = std::max(kInsetY, (h - textH) / 2);
    // Each line sits vertically centred in its box, as in a one-line label.
    auto drawLine = [&p](int left, int top, int boxHeight, int textHeight, const QStaticText &line) {
        p.drawStaticText(QPointF(left, top + (boxHeight - textHeight) / 2), line);
    };
    if (headerH) {
        p.setFont(l.headerFont);
        p.setPen(t.textSecondary);
        drawLine(x, y, l.headerHeight, l.headerHeight, l.header);
        y += headerH;
    }
    p.setFont(l.titleFont);
    p.setPen(theme.scheme.onSurface);
    drawLine(x, y, l.lineSpacing, l.titleHeight, l.first);
    y += l.lineSpacing;
    if (l.titleLines > 1) {
        drawLine(x, y, l.lineSpacing, l.titleHeight, l.second);
        y += l.lineSpacing;
    }
    if (detail) {
        y += 6;
        int mx = x;
        if (!m_fields.detailText.isEmpty()) {
            p.setFont(l.detailFont);
            p.setPen(t.textSecondary);
            drawLine(mx, y, kBadgeHeight, l.detailHeight, l.detail);
            mx += l.detailAdvance + 8;
        }
        if (m_fields.transcriptBadge) {
            if (const TranscriptStatus status = transcriptStatusOf(m_fields.showId, m_fields.guid);
                status != TranscriptStatus::none) {
                p.setRenderHint(QPainter::Antialiasing);
                TranscriptBadge::paint(p, QPointF(mx, y), status,
                                       transcriptOriginalOnly(m_fields.showId, m_fields.guid), this);
            }
        }
    }
    p.setRenderHint(QPainter::Antialiasing);
    if (hasFocus()) {
        p.setPen(QPen(theme.scheme.primary, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -3), 10, 10);
    }
    if (m_fields.divider) {
        // A half-pixel line as a filled band: the same coverage without the stroker.
        const double dy = height() - 0.75;
        p.fillRect(QRectF(kInsetX, dy - 0.25, width() - 2 * kInsetX, 0.5), theme.divider());
    }
}

void MineEpisodeRow::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    if (m_fields.openShow && showTitleRect().contains(e->position().toPoint()))
        m_fields.openShow();
    else if (m_fields.open)
        m_fields.open();
}

void MineEpisodeRow::keyPressEvent(QKeyEvent *e)
{
    if (isTapActivationKey(e) && m_fields.open)
        m_fields.open();
    else
        QWidget::keyPressEvent(e);
}

void MineEpisodeRow::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void MineEpisodeRow::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

// ---- MineFollowsStrip ----

namespace {
constexpr int kChipCover = 62;
constexpr int kChipBox = kChipCover + 4;
constexpr int kAllWidth = 66;
constexpr int kChipGap = 10;
constexpr int kStripPadY = 8;

// The "All" tile: a chevron over the label; it opens the followed-shows grid.
class AllFollowsButton : public Tappable<QWidget>
{
public:
    explicit AllFollowsButton(QWidget *parent = nullptr)
        : Tappable([] { (void)AppNav::openFollowedShows(); }, parent)
    {
        setObjectName(QStringLiteral("mine-all-follows"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(trKey(QStringLiteral("discover.mine.allFollows")));
        setFixedSize(kAllWidth, kChipBox);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 2.5, -0.5, -2.5);
        p.setPen(QPen(withOpacity(t.divider(), 0.5), 1));
        p.setBrush(m_hovered ? withOpacity(t.scheme.onSurface, 0.05) : QColor(Qt::transparent));
        p.drawRoundedRect(box, 16, 16);
        Glyphs::paint(p, SettingsGlyph::chevronRight, QRectF(box.center().x() - 10, box.top() + 12, 20, 20),
                      t.onSurfaceVariant());
        const QFont f = TextStyles::font(TextStyles::Role::labelMedium, QFont::Bold);
        p.setFont(f);
        p.setPen(t.scheme.onSurface);
        p.drawText(QRectF(box.left(), box.top() + 36, box.width(), QFontMetricsF(f).height()),
                   Qt::AlignCenter, accessibleName());
        if (hasFocus()) {
            p.setPen(QPen(t.scheme.primary, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 15, 15);
        }
    }
    void enterEvent(QEnterEvent *) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hovered = false;
        update();
    }

private:
    bool m_hovered = false;
};

// One followed show: its cover in a 2-pixel ring, drawn in the primary colour while it is the
// filter; the others dim while a filter is set.
class FollowChip : public QWidget
{
public:
    FollowChip(MineTimelineController *controller, const FaveItem &show, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_controller(controller)
        , m_showId(show.showId)
        , m_cover(new ShowCover(show.coverUrl, kChipCover, 14, true, this))
        , m_effect(new QGraphicsOpacityEffect(m_cover))
        , m_fade(new QPropertyAnimation(m_effect, "opacity", this))
        , m_press(new QTimer(this))
    {
        setObjectName(QStringLiteral("mine-follow-") + show.showId);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(show.title);
        setFixedSize(kChipBox, kChipBox);
        m_cover->setGeometry(2, 2, kChipCover, kChipCover);
        m_cover->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_cover->setGraphicsEffect(m_effect);
        m_fade->setDuration(150);
        const auto filter = controller->filterShowId();
        m_effect->setOpacity(filter && *filter != m_showId ? 0.45 : 1.0);
        m_press->setSingleShot(true);
        m_press->setInterval(MineFollowsStrip::kLongPressMs);
        connect(m_press, &QTimer::timeout, this, [this] {
            m_longPressed = true;
            openShowFromMaster(m_showId);
        });
        followTheme(this);
    }
    // Animates the dimming to the controller's filter.
    void follow(const std::optional<QString> &previous)
    {
        const auto filter = m_controller->filterShowId();
        const double from = previous && *previous != m_showId ? 0.45 : 1.0;
        const double to = filter && *filter != m_showId ? 0.45 : 1.0;
        m_fade->stop();
        m_fade->setStartValue(from);
        m_fade->setEndValue(to);
        m_fade->start();
        update();
    }
    double opacity() const { return m_effect->opacity(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool selected = m_controller->filterShowId() == m_showId;
        if (selected || hasFocus()) {
            p.setPen(QPen(selected ? t.scheme.primary : withOpacity(t.scheme.primary, 0.5), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 19, 19);
        }
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton) {
            m_longPressed = false;
            m_press->start();
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        const bool wasPending = m_press->isActive();
        m_press->stop();
        if (e->button() == Qt::LeftButton && wasPending && !m_longPressed &&
            rect().contains(e->position().toPoint()))
            m_controller->toggleShowFilter(m_showId);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (isTapActivationKey(e))
            m_controller->toggleShowFilter(m_showId);
        else
            QWidget::keyPressEvent(e);
    }

private:
    MineTimelineController *m_controller;
    QString m_showId;
    ShowCover *m_cover;
    QGraphicsOpacityEffect *m_effect;
    QPropertyAnimation *m_fade;
    QTimer *m_press;
    bool m_longPressed = false;
};
} // namespace

MineFollowsStrip::MineFollowsStrip(MineTimelineController *controller, const QList<FaveItem> &shows,
                                   QWidget *parent)
    : QScrollArea(parent)
    , m_controller(controller)
    , m_shows(shows)
{
    setObjectName(QStringLiteral("mine-follows-strip"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    // The row is as wide as every cover together; the covers are placed on it by index.
    m_row = new QWidget;
    m_row->setAutoFillBackground(false);
    m_all = new AllFollowsButton(m_row);
    setWidget(m_row);
    setWidgetResizable(false);
    // Room below the covers for the horizontal scroll bar.
    setFixedHeight(kChipBox + 16 + 12);
    placeRow();
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { syncChips(); });
    QPointer<MineFollowsStrip> self(this);
    auto previous = std::make_shared<std::optional<QString>>(controller->filterShowId());
    controller->filterShowId.listen(this, [self, controller, previous] {
        if (!self)
            return;
        for (QWidget *chip : std::as_const(self->m_chips))
            static_cast<FollowChip *>(chip)->follow(*previous);
        *previous = controller->filterShowId();
    });
    syncChips();
}

QList<QWidget *> MineFollowsStrip::chips() const
{
    return m_chips.values();
}

int MineFollowsStrip::chipLeft(int index) const
{
    return kInsetX + kAllWidth + kChipGap + index * (kChipBox + kChipGap);
}

int MineFollowsStrip::chipTop() const
{
    // Centred in the height the scroll bar leaves, as a row of the strip's height would be.
    return (m_row->height() - kChipBox) / 2;
}

void MineFollowsStrip::placeRow()
{
    // At least the viewport's size, as a row laid out by the scroll area would be.
    m_row->setFixedSize(std::max(chipLeft(int(m_shows.size())) - kChipGap + kInsetX, viewport()->width()),
                        std::max(kChipBox + 2 * kStripPadY, viewport()->height()));
    m_all->move(kInsetX, chipTop());
    for (auto it = m_chips.cbegin(); it != m_chips.cend(); ++it)
        it.value()->move(chipLeft(it.key()), chipTop());
}

bool MineFollowsStrip::viewportEvent(QEvent *e)
{
    // The viewport changes with the strip and with its scroll bar showing or going.
    if (e->type() == QEvent::Resize) {
        placeRow();
        syncChips();
    }
    return QScrollArea::viewportEvent(e);
}

void MineFollowsStrip::syncChips()
{
    const int n = int(m_shows.size());
    if (n == 0)
        return;
    const int pitch = kChipBox + kChipGap;
    const int left = horizontalScrollBar()->value();
    // A strip not laid out yet counts as a phone's width, so its first covers exist at once.
    const int right = left + std::max(viewport()->width(), 420);
    const int first = std::clamp((left - chipLeft(0)) / pitch - kOverscanChips, 0, n - 1);
    const int last = std::clamp((right - chipLeft(0)) / pitch + kOverscanChips, 0, n - 1);
    for (auto it = m_chips.begin(); it != m_chips.end();) {
        if (it.key() < first || it.key() > last) {
            // A cover that is pressed or focused may be leaving: it goes at the end of the turn.
            it.value()->hide();
            it.value()->deleteLater();
            it = m_chips.erase(it);
        } else {
            ++it;
        }
    }
    bool added = false;
    for (int i = first; i <= last; ++i) {
        if (m_chips.contains(i))
            continue;
        auto *chip = new FollowChip(m_controller, m_shows[i], m_row);
        chip->move(chipLeft(i), chipTop());
        chip->show();
        m_chips.insert(i, chip);
        added = true;
    }
    if (added) {
        // Tab goes through the covers in their order, whichever were built first.
        QWidget *previous = m_all;
        for (QWidget *chip : std::as_const(m_chips)) {
            QWidget::setTabOrder(previous, chip);
            previous = chip;
        }
    }
}

// ---- MineShowsTab ----

MineShowsTab::MineShowsTab(MineTimelineController *controller, QWidget *parent)
    : VirtualRowList(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("mine-shows-tab"));
    QVBoxLayout *stripLayout;
    m_strip = newColumn(&stripLayout);
    m_strip->setObjectName(QStringLiteral("mine-strip-area"));
    setHeader(m_strip);
    QVBoxLayout *footerLayout;
    m_timeline = newColumn(&footerLayout);
    m_timeline->setObjectName(QStringLiteral("mine-timeline"));
    setFooter(m_timeline);

    m_pull = new PullToRefresh(this, [controller] {
        const qk::Future<void> follows = controller->load(true);
        return whenBoth(follows, refreshTranscriptStatuses());
    });

    auto timeline = [this] { scheduleRebuild(false, true); };
    auto both = [this] { scheduleRebuild(true, true); };
    for (qk::RxNotifier *n : {controller->follows.notifier(), controller->loading.notifier(),
                              controller->error.notifier(), controller->filterShowId.notifier()})
        connect(n, &qk::RxNotifier::changed, this, both);
    for (qk::RxNotifier *n : {controller->timeline.notifier(), controller->visibleCount.notifier(),
                              controller->pendingFeeds.notifier()})
        connect(n, &qk::RxNotifier::changed, this, timeline);
    listenMinorMode(this, both);
    followTheme(this, [this] {
        m_shownKeys.clear();
        scheduleRebuild(true, true);
    });

    connect(this, &VirtualRowList::scrolled, this, [this] { checkPaging(remainingBelow()); });
    rebuildStrip();
    rebuildTimeline();
}

void MineShowsTab::checkPaging(int remaining)
{
    if (std::max(0, remaining) < kLoadMoreWithin)
        m_controller->showMore();
}

void MineShowsTab::scheduleRebuild(bool strip, bool timeline)
{
    m_stripQueued = m_stripQueued || strip;
    m_timelineQueued = m_timelineQueued || timeline;
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QTimer::singleShot(0, this, [this] { flush(); });
}

void MineShowsTab::flush()
{
    m_flushQueued = false;
    if (m_stripQueued)
        rebuildStrip();
    if (m_timelineQueued)
        rebuildTimeline();
    m_stripQueued = m_timelineQueued = false;
}

void MineShowsTab::rebuildStrip()
{
    auto *layout = static_cast<QVBoxLayout *>(m_strip->layout());
    clearLayout(layout);
    const bool minor = minorMode();
    QList<FaveItem> shows;
    for (const FaveItem &f : m_controller->follows())
        if (!minor || !f.isExplicit())
            shows << f;
    if (!shows.isEmpty()) {
        auto *strip = new MineFollowsStrip(m_controller, shows);
        // The strip's own scrolling pages the timeline too.
        connect(strip->horizontalScrollBar(), &QScrollBar::valueChanged, this,
                [this, strip](int value) { checkPaging(strip->horizontalScrollBar()->maximum() - value); });
        layout->addWidget(strip);
    } else if (m_controller->loading()) {
        auto *spinner = new QWidget;
        spinner->setObjectName(QStringLiteral("mine-strip-loading"));
        spinner->setFixedHeight(96);
        auto *l = new QVBoxLayout(spinner);
        l->addWidget(new AppSpinner(28, PullToRefresh::kIndicatorStroke), 0, Qt::AlignCenter);
        layout->addWidget(spinner);
    } else if (const auto error = m_controller->error()) {
        auto *controller = m_controller;
        layout->addWidget(new MineTapBlock(*error, [controller] { (void)controller->load(true); }));
    }
    m_strip->adjustSize();
    relayoutChrome();
}

MineEpisodeRow *MineShowsTab::buildRow(int index) const
{
    const TimelineEntry &entry = m_entries[index];
    const FaveItem show = entry.show;
    const RssEpisode episode = entry.episode;
    MineEpisodeRow::Fields fields;
    fields.key = m_shownKeys.value(index);
    fields.showId = show.showId;
    fields.guid = episode.guid;
    fields.coverUrl = episode.imageUrl && !episode.imageUrl->isEmpty() ? *episode.imageUrl : show.coverUrl;
    fields.timeText = episode.publishedAt ? formatRelativeTime(*episode.publishedAt) : QString();
    fields.showTitle = show.title;
    fields.title = episode.title;
    fields.detailText = episodeDurationLabel(episode.durationMs).value_or(QString());
    fields.transcriptBadge = true;
    fields.divider = index < rowCount() - 1;
    fields.download = downloadButtonFor(episode, show.showId, show.title, show.coverUrl);
    fields.play = [episode, show] { playReplacingStack(episode, show.coverUrl, show.showId, show.title); };
    fields.open = [episode, show] {
        EpisodeDetailArguments args;
        args.episode = episode;
        args.showId = show.showId;
        args.showTitle = show.title;
        args.showAuthor = show.author;
        args.coverUrl = show.coverUrl;
        openEpisodeFromMaster(args);
    };
    fields.openShow = [id = show.showId] { openShowFromMaster(id); };
    return new MineEpisodeRow(fields);
}

void MineShowsTab::rebuildTimeline()
{
    const bool minor = minorMode();
    // Only the rows to show are copied: the timeline may hold thousands.
    const QList<TimelineEntry> all = m_controller->filteredTimeline();
    const int limit = std::max(0, m_controller->visibleCount());
    QList<TimelineEntry> entries;
    for (const TimelineEntry &e : all) {
        if (entries.size() >= limit)
            break;
        if (!minor || (!e.show.isExplicit() && !e.episode.isExplicit))
            entries << e;
    }
    const int shown = int(entries.size());
    QStringList keys;
    keys.reserve(shown);
    for (int i = 0; i < shown; ++i)
        keys << QStringLiteral("tl-%1-%2").arg(entries[i].show.showId, entries[i].episode.guid);
    // Paging on keeps the rows already shown and adds the next ones below them; the row that was
    // last gets its divider.
    const bool pagingOn = !m_shownKeys.isEmpty() && keys.size() > m_shownKeys.size() &&
                          keys.mid(0, m_shownKeys.size()) == m_shownKeys;
    const bool same = !m_shownKeys.isEmpty() && keys == m_shownKeys;
    const int previousCount = rowCount();
    const QList<TimelineEntry> previous = std::exchange(m_entries, entries);
    m_shownKeys = keys;
    if (pagingOn) {
        setRowCount(shown);
        refreshRow(previousCount - 1);
    } else if (!same) {
        setRows(
            shown, [](int, int) { return MineEpisodeRow::fixedHeight(); },
            [this](int index) { return static_cast<QWidget *>(buildRow(index)); });
    }
    if (pagingOn || same) {
        // A refreshed feed can change what a kept row shows (its title, duration, cover) under the
        // same key: those rows are built again from the new entry.
        const int kept = int(std::min(previous.size(), m_entries.size()));
        for (int i = 0; i < kept; ++i)
            if (previous[i].episode != m_entries[i].episode || !(previous[i].show == m_entries[i].show))
                refreshRow(i);
    }

    auto *layout = static_cast<QVBoxLayout *>(m_timeline->layout());
    clearLayout(layout);
    const int remainingHeight = std::max(160, viewport()->height() - m_strip->sizeHint().height() - 40);
    if (entries.isEmpty() && std::none_of(all.begin(), all.end(), [minor](const TimelineEntry &e) {
            return !minor || (!e.show.isExplicit() && !e.episode.isExplicit);
        })) {
        if (m_controller->follows().isEmpty() && !m_controller->loading()) {
            if (!m_controller->error())
                layout->addWidget(
                    fillingState(emptyState(QStringLiteral("discover.mine.followsEmpty"), MediaGlyph::heart,
                                            QStringLiteral("mine-follows-empty")),
                                 remainingHeight));
        } else if (m_controller->pendingFeeds() >= 1 || m_controller->loading()) {
            auto *loading = new AppLoadingState;
            loading->setObjectName(QStringLiteral("mine-timeline-loading"));
            layout->addWidget(fillingState(loading, remainingHeight));
        } else {
            layout->addWidget(
                fillingState(emptyState(QStringLiteral("discover.mine.timelineEmpty"), MediaGlyph::musicList,
                                        QStringLiteral("mine-timeline-empty")),
                             remainingHeight));
        }
    }
    layout->addSpacing(shellContentBottomInset(this));
    m_timeline->adjustSize();
    relayoutChrome();
}

QList<MineEpisodeRow *> MineShowsTab::rows() const
{
    QList<MineEpisodeRow *> out;
    for (int index : liveIndexes())
        if (auto *row = qobject_cast<MineEpisodeRow *>(liveRow(index)))
            out << row;
    return out;
}

// ---- MineEpisodesTab ----

std::optional<RssEpisode> MineEpisodesTab::snapshotEpisode(const FaveItem &item)
{
    if (!item.audioUrl || item.audioUrl->isEmpty())
        return std::nullopt;
    RssEpisode e;
    e.guid = item.rssGuid;
    e.title = item.title;
    e.durationMs = item.durationMs;
    e.audioUrl = *item.audioUrl;
    e.imageUrl = orNone(item.coverUrl);
    e.isExplicit = false;
    return e;
}

std::optional<RssEpisode> MineEpisodesTab::resolveEpisode(const FaveItem &item)
{
    for (const RssEpisode &cached : readRssFeedCache(item.showId))
        if (cached.guid == item.rssGuid)
            return cached;
    return snapshotEpisode(item);
}

MineEpisodesTab::MineEpisodesTab(FavedEpisodesController *controller, QWidget *parent)
    : QScrollArea(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("mine-episodes-tab"));
    setUpScroll(this);
    m_pull = new PullToRefresh(this, [controller] {
        const qk::Future<void> saved = controller->load();
        return whenBoth(saved, refreshTranscriptStatuses());
    });
    for (qk::RxNotifier *n :
         {controller->items.notifier(), controller->loading.notifier(), controller->error.notifier()})
        connect(n, &qk::RxNotifier::changed, this, &MineEpisodesTab::scheduleRebuild);
    listenMinorMode(this, [this] { scheduleRebuild(); });
    followTheme(this, [this] { scheduleRebuild(); });
    rebuild();
}

void MineEpisodesTab::scheduleRebuild()
{
    if (m_queued)
        return;
    m_queued = true;
    QTimer::singleShot(0, this, [this] { flush(); });
}

void MineEpisodesTab::flush()
{
    m_queued = false;
    rebuild();
}

void MineEpisodesTab::rebuild()
{
    QVBoxLayout *column;
    QWidget *content = newColumn(&column);
    const bool minor = minorMode();
    QList<FaveItem> items;
    for (const FaveItem &f : m_controller->items())
        if (!minor || !f.isExplicit())
            items << f;
    if (!items.isEmpty()) {
        for (int i = 0; i < items.size(); ++i) {
            const FaveItem item = items[i];
            const auto snapshot = snapshotEpisode(item);
            MineEpisodeRow::Fields fields;
            fields.key = QStringLiteral("fav-%1-%2").arg(item.showId, item.rssGuid);
            fields.showId = item.showId;
            fields.guid = item.rssGuid;
            fields.coverUrl = item.coverUrl;
            fields.showTitle = item.showTitle.value_or(QString());
            fields.title = item.title;
            fields.detailText = episodeDurationLabel(item.durationMs).value_or(QString());
            fields.transcriptBadge = true;
            fields.divider = i < items.size() - 1;
            if (snapshot)
                fields.download = downloadButtonFor(*snapshot, item.showId, item.showTitle, item.coverUrl);
            fields.play = [item] {
                if (const auto episode = resolveEpisode(item))
                    playReplacingStack(*episode, orNone(item.coverUrl), item.showId, item.showTitle);
            };
            fields.open = [item] {
                const auto episode = resolveEpisode(item);
                if (!episode)
                    return;
                EpisodeDetailArguments args;
                args.episode = *episode;
                args.showId = item.showId;
                args.showTitle = item.showTitle;
                args.showAuthor = orNone(item.author);
                args.coverUrl = orNone(item.coverUrl);
                openEpisodeFromMaster(args);
            };
            fields.openShow = [id = item.showId] { openShowFromMaster(id); };
            column->addWidget(new MineEpisodeRow(fields));
        }
        column->addStretch(1);
        column->addSpacing(shellContentBottomInset(this));
    } else {
        QWidget *state;
        if (m_controller->loading()) {
            state = new AppLoadingState;
            state->setObjectName(QStringLiteral("mine-faved-loading"));
        } else if (const auto error = m_controller->error()) {
            auto *controller = m_controller;
            state = new MineTapBlock(*error, [controller] { (void)controller->load(); });
        } else {
            state = emptyState(QStringLiteral("discover.mine.favedEmpty"), MediaGlyph::heart,
                               QStringLiteral("mine-faved-empty"));
        }
        column->addStretch(1);
        column->addWidget(state);
        column->addStretch(1);
        content->setMinimumHeight(viewport()->height() + 1);
    }
    delete takeWidget();
    setWidget(content);
}

QList<MineEpisodeRow *> MineEpisodesTab::rows() const
{
    return rowsIn(this);
}

// ---- MineDownloadsTab ----

MineDownloadsTab::MineDownloadsTab(QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("mine-downloads-tab"));
    setUpScroll(this);
    if (auto *downloads = EpisodeDownloadService::to())
        connect(downloads->revision.notifier(), &qk::RxNotifier::changed, this,
                &MineDownloadsTab::scheduleRebuild);
    followTheme(this, [this] { scheduleRebuild(); });
    rebuild();
}

void MineDownloadsTab::scheduleRebuild()
{
    if (m_queued)
        return;
    m_queued = true;
    QTimer::singleShot(0, this, [this] { flush(); });
}

void MineDownloadsTab::flush()
{
    m_queued = false;
    rebuild();
}

void MineDownloadsTab::rebuild()
{
    QVBoxLayout *column;
    QWidget *content = newColumn(&column);
    auto *downloads = EpisodeDownloadService::to();
    const QList<EpisodeDownloadRecord> entries =
        downloads ? downloads->listEntries() : QList<EpisodeDownloadRecord>();
    if (downloads && entries.isEmpty()) {
        column->addStretch(1);
        column->addWidget(emptyState(QStringLiteral("discover.mine.downloadsEmpty"), MediaGlyph::download,
                                     QStringLiteral("mine-downloads-empty")));
        column->addStretch(1);
    } else if (downloads) {
        for (int i = 0; i < entries.size(); ++i) {
            const EpisodeDownloadRecord record = entries[i];
            const RssEpisode episode = record.toEpisode();
            MineEpisodeRow::Fields fields;
            fields.key = QStringLiteral("dl-%1-%2").arg(record.showId, record.rssGuid);
            fields.showId = record.showId;
            fields.guid = record.rssGuid;
            fields.coverUrl = record.coverUrl.value_or(QString());
            fields.localCoverPath = downloads->localCoverPath(record.showId, record.rssGuid);
            fields.showTitle = record.showTitle.value_or(QString());
            fields.title = record.title;
            QStringList detail;
            if (const auto label = episodeDurationLabel(record.durationMs))
                detail << *label;
            if (record.done)
                detail << formatByteSize(record.audioBytes);
            fields.detailText = detail.join(QStringLiteral(" · "));
            fields.divider = i < entries.size() - 1;
            fields.download = downloadButtonFor(episode, record.showId, record.showTitle, fields.coverUrl);
            fields.play = [episode, record] {
                playReplacingStack(episode, record.coverUrl, record.showId, record.showTitle);
            };
            fields.open = [episode, record] {
                EpisodeDetailArguments args;
                args.episode = episode;
                args.showId = record.showId;
                args.showTitle = record.showTitle;
                args.coverUrl = record.coverUrl;
                openEpisodeFromMaster(args);
            };
            fields.openShow = [id = record.showId] { openShowFromMaster(id); };
            column->addWidget(new MineEpisodeRow(fields));
        }
        column->addStretch(1);
        column->addSpacing(shellContentBottomInset(this));
    }
    delete takeWidget();
    setWidget(content);
}

QList<MineEpisodeRow *> MineDownloadsTab::rows() const
{
    return rowsIn(this);
}

// ---- MineTabs ----

MineTabs::MineTabs(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mine-tabs"));
    m_faved = FavedEpisodesController::ensure();
    const bool existed = MineTimelineController::to() != nullptr;
    m_timeline = MineTimelineController::ensure();

    auto *segments = new AppSegmentedControl<int>(
        {{0, trKey(QStringLiteral("discover.mine.tab.shows")), QStringLiteral("mine-tab-shows")},
         {1, trKey(QStringLiteral("discover.mine.tab.episodes")), QStringLiteral("mine-tab-episodes")},
         {2, trKey(QStringLiteral("discover.mine.tab.downloads")), QStringLiteral("mine-tab-downloads")}},
        m_timeline->subTab(), [this](int i) { m_timeline->selectSubTab(i); });
    segments->setObjectName(QStringLiteral("mine-sub-tabs"));
    m_segments = segments;
    m_stack = new QStackedWidget;
    m_shows = new MineShowsTab(m_timeline);
    m_episodes = new MineEpisodesTab(m_faved);
    m_downloads = new MineDownloadsTab;
    m_stack->addWidget(m_shows);
    m_stack->addWidget(m_episodes);
    m_stack->addWidget(m_downloads);
    m_stack->setCurrentIndex(std::clamp(m_timeline->subTab(), 0, 2));
    m_timeline->subTab.listen(this, [this, segments](const int &i) {
        segments->setSelected(i);
        m_stack->setCurrentIndex(std::clamp(i, 0, 2));
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(segments, 0, Qt::AlignHCenter);
    layout->addWidget(m_stack, 1);

    // The library reloads every time it is built: at once for a new controller, after the first
    // frame for one that outlived an earlier library.
    if (existed) {
        std::weak_ptr<bool> alive = m_alive;
        auto *timeline = m_timeline;
        qk::Scheduler::instance().addPostFrameCallback([alive, timeline] {
            if (auto held = alive.lock(); held && *held)
                (void)timeline->load(true);
        });
    } else {
        (void)m_timeline->load(true);
    }
    (void)m_faved->load();
}

MineTabs::~MineTabs()
{
    *m_alive = false;
}

QWidget *MineTabs::currentTab() const
{
    return m_stack->currentWidget();
}

// ---- MineLoginGuide ----

MineLoginGuide::MineLoginGuide(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mine-login-guide"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 0, 32, 0);
    layout->setSpacing(16);
    layout->addStretch(1);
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
    if (m_content && user == m_shownUser)
        return;
    m_shownUser = user;
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = user ? static_cast<QWidget *>(new MineTabs(this)) : new MineLoginGuide(this);
    m_content->setGeometry(rect());
    m_content->show();
}

void MineView::resizeEvent(QResizeEvent *)
{
    if (m_content)
        m_content->setGeometry(rect());
}
