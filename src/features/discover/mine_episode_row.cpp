// The library's episode row and its tap block.
#include "features/discover/mine_view.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "features/discover/discover_page.h"
#include "features/discover/discover_shared_views.h"
#include "features/discover/mine_timeline_controller.h"
#include "features/discover/mine_view_support.h"
#include "features/player/episode_play_button.h"
#include "features/show_detail/transcript_badge.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/download/episode_download_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "widgets/cached_text.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/tappable.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>

#include <utility>

using namespace mine_view_detail;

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
    // Leaves a box of 80 after the margins of 8 above and below.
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
    // Icon, gap and text line are centred as one block. In a box of 80 with a line of 16 the block
    // is 48 high and starts 16 below the box's top. The text then starts 32 below the icon's top,
    // which is the icon's 24 plus the gap of 8.
    const double total = 24 + 8 + fm.height();
    const double top = box.top() + (box.height() - total) / 2;
    Glyphs::paint(p, AppIcons::Glyph::refresh, QRectF(box.center().x() - 12, top, 24, 24), t.scheme.primary);
    p.setFont(f);
    p.setPen(t.onSurfaceVariant());
    p.drawText(QRectF(box.left() + 12, top + 32, box.width() - 24, fm.height()), Qt::AlignCenter,
               fm.elidedText(m_message, Qt::ElideRight, int(box.width()) - 24));
}

// Runs the action on a left release that is still inside the block. The action may be empty, hence
// the check.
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
    // A file that cannot be loaded leaves m_localCover null, and the row then falls back to the
    // cover address. A row has either the pixmap, which paintEvent draws, or a ShowCover child,
    // never both.
    if (m_fields.localCoverPath) {
        QPixmap file;
        if (file.load(*m_fields.localCoverPath))
            m_localCover = file;
    }
    if (m_localCover.isNull()) {
        m_cover = new ShowCover(m_fields.coverUrl, kCover, 12, true, this);
        // Lets clicks on the cover reach the row directly, as if the cover were painted.
        m_cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (m_fields.download) {
        // The row takes ownership of the download control it was given. Changing the parent hides
        // a widget, so it has to be shown again.
        m_fields.download->setParent(this);
        m_fields.download->show();
    }
    // A missing play callback is replaced by one that does nothing, so the button always gets
    // something it can call.
    m_play = new EpisodePlayButton(m_fields.showId, m_fields.guid,
                                   m_fields.play ? m_fields.play : std::function<void()>([] {}), kButton, 15,
                                   this);
    // Asks for the status once and repaints whenever statuses change. paintEvent reads the current
    // status itself, so nothing is stored in the row.
    if (m_fields.transcriptBadge) {
        requestTranscriptStatus(m_fields.showId, m_fields.guid);
        followTranscriptStatuses(this, [this] { update(); });
    }
    followTheme(this);
}

// What remains between the cover and the buttons, with gaps of 12 on both sides. The download
// button takes its own width and a gap of 10 only when there is one. The floor of 40 keeps the
// width positive in a very narrow row, and layoutText relies on that because it uses -1 for "not
// laid out".
int MineEpisodeRow::textWidth() const
{
    int right = kInsetX + kButton + (m_fields.download ? 10 + kButton : 0) + 12;
    return std::max(40, width() - kInsetX - kCover - 12 - right);
}

// Gives "time · show ›", or only the part that is known, without the separator. It is empty when
// both are missing, and the header line then takes no height.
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

// The part of the header that opens the show when tapped: from the end of the time and separator
// to the end of the header, limited to the text width. With a text width of 200, a lead of 60 and
// a header of 240 it spans 60 to 200. If the lead alone fills the width, the rectangle is empty
// and a tap opens the episode.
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
        // The extra pixel holds the divider, which is why resizeEvent and paintEvent centre the
        // content in height() - 1.
        height = std::max(kCover, text) + 2 * kInsetY + 1;
        measured = font;
    }
    return height;
}

// Counts the header and the detail line only when present, but always two title lines, because
// wrapping depends on a width not known here. fixedHeight reserves every line.
QSize MineEpisodeRow::sizeHint() const
{
    const int headerH = headerText().isEmpty() ? 0 : QFontMetrics(headerFont()).height() + 2;
    const int titleH = 2 * QFontMetrics(titleFont()).lineSpacing();
    const bool detail = !m_fields.detailText.isEmpty() || m_fields.transcriptBadge;
    const int text = headerH + titleH + (detail ? 6 + kBadgeHeight : 0);
    return {360, std::max(kCover, text) + 2 * kInsetY + 1};
}

// Fills m_lines for paintEvent. Only the width is compared, so whatever else alters the text's
// shape must reset m_lines.width to -1, as changeEvent and resizeEvent do.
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
    // The real number of lines, which paintEvent uses to centre a one-line title as a shorter
    // block.
    m_lines.titleLines = second.isEmpty() ? 1 : 2;
    m_lines.titleHeight = tfm.height();
    m_lines.lineSpacing = tfm.lineSpacing();
    m_lines.detail = CachedText::prepared(m_fields.detailText, m_lines.detailFont);
    m_lines.detailHeight = dfm.height();
    // Tells paintEvent where the transcript badge starts after the detail text.
    m_lines.detailAdvance = dfm.horizontalAdvance(m_fields.detailText);
}

void MineEpisodeRow::changeEvent(QEvent *e)
{
    // No text width is ever -1, so this forces a new layout at the next paint.
    if (e->type() == QEvent::FontChange || e->type() == QEvent::ApplicationFontChange)
        m_lines.width = -1;
    QWidget::changeEvent(e);
}

void MineEpisodeRow::resizeEvent(QResizeEvent *)
{
    const int h = height() - 1;
    const int cy = (h - kButton) / 2;
    // Works from the right edge inwards: the play button first, then the download button 10 to its
    // left. textWidth subtracts the same sizes, so the two have to change together.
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
        // The rounded clip must end with the cover, or the text and divider would be cut off by
        // it.
        p.save();
        p.setClipPath(clip);
        // Scales the image until it covers the square, keeping its proportions. For a square of 60
        // an 800 × 600 image becomes 80 × 60, and centring leaves 10 on each side for the clip to
        // cut.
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
    // Space for the detail line is kept as soon as the row may carry a transcript badge, even with
    // status none, so the text does not jump when a status arrives.
    const bool detail = !m_fields.detailText.isEmpty() || m_fields.transcriptBadge;
    const int textH = headerH + l.titleLines * l.lineSpacing + (detail ? 6 + kBadgeHeight : 0);
    // Centres the text in the row, but never starts it above the top inset when the block is too
    // tall.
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
            // The badge follows the text after a gap of 8. Without detail text it starts at the
            // left edge of the text column.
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
    // Set here for all rows, since the branches above turn it on only for some. The focus ring's
    // corners and the half-pixel divider need it.
    p.setRenderHint(QPainter::Antialiasing);
    if (hasFocus()) {
        p.setPen(QPen(theme.scheme.primary, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -3), 10, 10);
    }
    if (m_fields.divider) {
        // A half-pixel line as a filled band: the same coverage without the stroker.
        const double dy = height() - 0.75;
        // In a row 80 high the band runs from 79.0 to 79.5, half of the last pixel row, so it is
        // drawn at half strength.
        p.fillRect(QRectF(kInsetX, dy - 0.25, width() - 2 * kInsetX, 0.5), theme.divider());
    }
}

// The show title is tested first because it lies within the row. If no openShow was given, a tap
// on it opens the episode like the rest of the row.
void MineEpisodeRow::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    if (m_fields.openShow && showTitleRect().contains(e->position().toPoint()))
        m_fields.openShow();
    else if (m_fields.open)
        m_fields.open();
}

// The keyboard opens only the episode, as focus belongs to the row as a whole. Keys not used here
// go to the base class, which leaves them to the parent.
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
