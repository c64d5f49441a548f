/*
 * Measures, paints and runs one episode row. heightFor works out the height before a row exists,
 * so it has to add up the same blocks, fonts and column width that the painting uses later. The
 * text parts are painted into a cached pixmap, while the cover and the play and download buttons
 * are child widgets placed on top. Taps, long presses and swipes end in methods that read the
 * show's details from the controller at that moment and cope with a missing one. The text painter
 * and the splitting of text into highlighted runs are here too.
 */
#include "features/show_detail/show_episode_row.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/nav/episode_detail_arguments.h"
#include "app/theme/podcast_tokens.h"
#include "features/discover/discover_shared_views.h"
#include "features/downloads/episode_download_buttons.h"
#include "features/player/episode_play_button.h"
#include "features/share/share_menus.h"
#include "features/show_detail/show_detail_controller.h"
#include "features/show_detail/transcript_badge.h"
#include "models/playback_record.h"
#include "platform/registry.h"
#include "services/queue/play_queue_service.h"
#include "services/takedown/takedown_service.h"
#include "utils/format_helpers.h"
#include "widgets/app_snackbar.h"
#include "widgets/slidable_row.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QDateTime>
#include <QPainter>
#include <QTextLayout>

namespace {

// Measuring, painting and placing the buttons share these sizes, so a change here reaches all
// three together.
constexpr int kInsetX = 20;
constexpr int kInsetY = 14;
constexpr int kCover = 52;
constexpr int kButton = 40;
// The line for duration, transcript badge and takedown tag. Its height is reserved even when the
// row has none of them.
constexpr int kMetaHeight = 20;

// The three fonts come from functions so that measuring and painting cannot drift apart, and they
// are asked for again after a theme change.
QFont dateFont()
{
    return TextStyles::font(TextStyles::Role::bodySmall, QFont::Bold);
}
QFont titleFont()
{
    return TextStyles::font(TextStyles::Role::titleSmall, QFont::Bold);
}
QFont snippetFont()
{
    return TextStyles::font(TextStyles::Role::bodySmall);
}

// The width of the text column of a row.
int columnWidth(const ShowEpisodeRow::Options &o, int width, bool download)
{
    // Takes off both side insets, the play button and its gap, then the optional parts. At a width
    // of 400 that leaves 308; the download button makes it 258 and a cover 194.
    int w = width - 2 * kInsetX - 12 - kButton;
    if (download)
        w -= kButton + 10;
    if (o.showEpisodeCover)
        w -= kCover + 12;
    // Keeps the width usable on a very narrow row: at 200 with both extras the sum is -6, and the
    // text is laid out 40 wide instead.
    return std::max(40, w);
}

// Gives the number of lines the text takes at this width, from 1 up to maxLines. Empty text counts
// as one line, so its place in the row is kept.
int lineCount(const QString &text, const QFont &font, int width, int maxLines)
{
    const QFontMetrics fm(font);
    // Most titles fit one line; only those are laid out in full.
    if (fm.horizontalAdvance(text) <= width)
        return 1;
    if (maxLines == 1)
        return 1;
    QTextLayout layout(text, font);
    layout.beginLayout();
    int lines = 0;
    while (lines < maxLines) {
        QTextLine line = layout.createLine();
        // The layout returns an invalid line once the text is used up.
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return std::max(1, lines);
}

// Lays out up to maxLines of text, the last cut with an ellipsis, the runs that match in accent.
int paintLines(QPainter &p, const QString &text, const QFont &font, const QRectF &box, int maxLines,
               const QColor &color, const QColor &accent, const std::optional<QRegularExpression> &highlight)
{
    const QFontMetricsF fm(font);
    QTextLayout layout(text, font);
    QList<QTextLayout::FormatRange> formats;
    // Formats need offsets into the whole text, and the runs joined together give exactly that
    // text, so adding up their lengths is enough. For "new cat show" and the pattern "cat" the one
    // format starts at 4 and is 3 long.
    int at = 0;
    for (const auto &[run, match] : highlightRuns(text, highlight)) {
        if (match) {
            QTextCharFormat f;
            f.setForeground(accent);
            formats.append({at, int(run.size()), f});
        }
        at += int(run.size());
    }
    layout.setFormats(formats);
    layout.beginLayout();
    double y = 0;
    int lines = 0;
    int lastStart = 0;
    while (lines < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(box.width());
        line.setPosition(QPointF(0, y));
        lastStart = line.textStart();
        // Lines advance by the font's line spacing, not by the height of the laid out line,
        // because heightFor multiplies by that same spacing.
        y += fm.lineSpacing();
        ++lines;
    }
    layout.endLayout();
    p.setPen(color);
    p.setFont(font);
    // True when the last line laid out ends before the text does, so something is left over that
    // needs an ellipsis.
    const bool cut =
        lines > 0 &&
        layout.lineAt(lines - 1).textStart() + layout.lineAt(lines - 1).textLength() < text.size();
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = layout.lineAt(i);
        if (i == lines - 1 && cut) {
            // Everything from the start of the last line is handed to the eliding, which shortens
            // it to the box. drawText places text by its baseline, hence the added ascent, while
            // line.draw below works from the top left corner.
            const QString rest = text.mid(lastStart);
            p.drawText(QPointF(box.left(), box.top() + line.y() + fm.ascent()),
                       fm.elidedText(rest, Qt::ElideRight, box.width()));
        } else {
            line.draw(&p, box.topLeft());
        }
    }
    return lines;
}

} // namespace

// Splits the text into runs marked as matching or not; in order, they join up to the input again.
// A missing, invalid or empty pattern gives the whole text as one run that does not match.
QList<std::pair<QString, bool>> highlightRuns(const QString &text,
                                              const std::optional<QRegularExpression> &pattern)
{
    QList<std::pair<QString, bool>> runs;
    if (!pattern || !pattern->isValid() || pattern->pattern().isEmpty()) {
        runs.append({text, false});
        return runs;
    }
    qsizetype at = 0;
    auto it = pattern->globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // A pattern such as "a*" also matches between characters with no length; those matches
        // would add empty runs.
        if (m.capturedLength() == 0)
            continue;
        // The text between two matches becomes a run of its own. "abcabc" with the pattern "b"
        // gives "a", "b", "ca", "b" and then "c" from the step after the loop.
        if (m.capturedStart() > at)
            runs.append({text.mid(at, m.capturedStart() - at), false});
        runs.append({m.captured(), true});
        at = m.capturedEnd();
    }
    // Adds the tail after the last match. Empty text still gets one empty run, so callers have at
    // least one to work with.
    if (at < text.size() || runs.isEmpty())
        runs.append({text.mid(at), false});
    return runs;
}

// The painted part of a row: everything but the cover and the buttons.
class ShowEpisodeRowContent : public QWidget
{
public:
    // Made before the row has its buttons, so it takes nothing from the row here. It reads the
    // row's episode, options and download button while painting and must not outlive the row.
    explicit ShowEpisodeRowContent(ShowEpisodeRow *row)
        : QWidget(nullptr)
        , m_row(row)
    {
        setAttribute(Qt::WA_StyledBackground, false);
    }

    // Drops the painted text; the next paint lays it out again.
    void invalidate()
    {
        m_cache = QPixmap();
        update();
    }

protected:
    void resizeEvent(QResizeEvent *) override { m_cache = QPixmap(); }
    // Text layout is the costly part of a row; it is painted once into a pixmap and reused while
    // the list scrolls.
    void paintEvent(QPaintEvent *) override
    {
        const qreal dpr = devicePixelRatioF();
        // Painted again after invalidate, after a change of size, and when the screen's pixel
        // ratio differs. A row of 400 by 80 at a ratio of 2 needs a pixmap of 800 by 160.
        if (m_cache.isNull() || m_cache.size() != size() * dpr) {
            m_cache = QPixmap(size() * dpr);
            // Lets paintContent work in the widget's own units whatever the pixel ratio is.
            m_cache.setDevicePixelRatio(dpr);
            m_cache.fill(Qt::transparent);
            QPainter cp(&m_cache);
            paintContent(cp);
        }
        QPainter p(this);
        p.drawPixmap(0, 0, m_cache);
    }

private:
    void paintContent(QPainter &p)
    {
        p.setRenderHint(QPainter::Antialiasing);
        const ViewTheme theme = ViewTheme::current();
        const PodcastTokens &t = theme.tokens;
        p.fillRect(rect(), t.pageBackground);
        const auto &o = m_row->m_options;
        const RssEpisode &e = m_row->m_episode;
        // Text starts at 20, or at 84 behind a cover, the same 52 plus 12 that columnWidth takes
        // off.
        int x = kInsetX + (o.showEpisodeCover ? kCover + 12 : 0);
        // Asks whether the button really exists, where heightFor has to predict it. If none was
        // created the column is wider than measured, so the text needs no more lines than were
        // allowed for.
        const int w = columnWidth(o, width(), m_row->m_download);
        double y = kInsetY;
        if (e.publishedAt) {
            p.setFont(dateFont());
            p.setPen(t.textSecondary);
            const QFontMetrics fm(dateFont());
            p.drawText(QRect(x, int(y), w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       formatRelativeTime(*e.publishedAt));
            // The date line with its gap of 2 is matched in heightFor and skipped in both for an
            // episode without a date.
            y += fm.height() + 2;
        }
        // paintLines uses just the corner and the width of the box; the height of 100 sets no
        // limit, the 2 does. The returned count moves the parts below up when the title fits one
        // line.
        const int titleLines = paintLines(p, e.title, titleFont(), QRectF(x, y, w, 100), 2,
                                          theme.scheme.onSurface, t.accent, o.highlight);
        y += titleLines * QFontMetricsF(titleFont()).lineSpacing();
        if (o.snippet) {
            y += 2;
            const int lines = paintLines(p, *o.snippet, snippetFont(), QRectF(x, y, w, 100), 2,
                                         t.textSecondary, t.accent, o.highlight);
            y += lines * QFontMetricsF(snippetFont()).lineSpacing();
        }
        y += 6;
        // The left edge of the next item on the last line. Each item adds its width and a gap of
        // 8, so a 40 wide duration at 20 puts the badge at 68, and a missing item leaves no hole.
        double mx = x;
        if (const auto label = episodeDurationLabel(e.durationMs)) {
            const QFont f = TextStyles::font(TextStyles::Role::bodySmall);
            p.setFont(f);
            p.setPen(t.textSecondary);
            const int adv = QFontMetrics(f).horizontalAdvance(*label);
            p.drawText(QRectF(mx, y, adv + 1, kMetaHeight), Qt::AlignLeft | Qt::AlignVCenter, *label);
            mx += adv + 8;
        }
        // The conditional yields a temporary string, which this reference keeps alive to the end
        // of the method. It is empty when the controller is gone.
        const QString &showId = m_row->m_controller ? m_row->m_controller->showId : QString();
        const TranscriptStatus status = transcriptStatusOf(showId, e.guid);
        if (status != TranscriptStatus::none) {
            TranscriptBadge::paint(p, QPointF(mx, y), status, transcriptOriginalOnly(showId, e.guid), this);
            mx += TranscriptBadge::sizeFor(status).width() + 8;
        }
        auto *takedowns = qk::Registry::instance().tryFind<TakedownService>();
        // The tag appears just while takedowns are being managed, and it gets what is left of the
        // column after the duration and the badge.
        if (takedowns && takedowns->managing() && takedowns->isEpisodeTakenDown(showId, e.guid)) {
            const QFont f = TextStyles::font(TextStyles::Role::bodySmall, QFont::Bold);
            p.setFont(f);
            p.setPen(theme.scheme.error);
            p.drawText(QRectF(mx, y, x + w - mx, kMetaHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       trKey(QStringLiteral("takedown.tag")));
        }
    }

    ShowEpisodeRow *m_row;
    QPixmap m_cache;
};

// Can be called without a row. It repeats the vertical steps of paintContent, so a gap or block
// changed there has to be changed here as well.
int ShowEpisodeRow::heightFor(const RssEpisode &episode, const Options &options, int width)
{
    // The same two conditions under which the constructor asks for a download button, since that
    // button narrows the text and may push a title onto a second line.
    const bool download =
        !options.coverUrl.isEmpty() && qk::Registry::instance().require<EpisodeDownloadButtons>();
    const int w = columnWidth(options, width, download);
    int h = kInsetY;
    if (episode.publishedAt)
        h += QFontMetrics(dateFont()).height() + 2;
    // Rounded up because line spacing can be fractional while widget heights are whole pixels.
    h += int(
        std::ceil(lineCount(episode.title, titleFont(), w, 2) * QFontMetricsF(titleFont()).lineSpacing()));
    if (options.snippet)
        h += 2 + int(std::ceil(lineCount(*options.snippet, snippetFont(), w, 2) *
                               QFontMetricsF(snippetFont()).lineSpacing()));
    // The last line is counted whether or not it has content, so a transcript status that arrives
    // later needs a repaint but no new height.
    h += 6 + kMetaHeight + kInsetY;
    // A row with a cover is at least 52 + 2 * 14 = 80 high, which with the divider's pixel makes
    // 81.
    if (options.showEpisodeCover)
        h = std::max(h, kCover + 2 * kInsetY);
    // The divider's pixel is kept for every row, so adding rows never moves the ones above.
    return h + 1;
}

// The controller may be null; the row then works with an empty show id and no show details. The
// body is made first because the cover and the buttons are placed inside it.
ShowEpisodeRow::ShowEpisodeRow(ShowDetailController *controller, const RssEpisode &episode, Options options,
                               QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_episode(episode)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("ep-") + episode.guid);
    const PodcastTokens t = PodcastTokens::of(this);
    const ViewTheme theme = ViewTheme::current();
    m_body = new ShowEpisodeRowContent(this);
    QPointer<ShowEpisodeRow> self(this);
    // The same two actions are offered by the long press menu in showMenu, which reaches them
    // without a swipe.
    QList<SlidableAction> actions{
        {MediaGlyph::playNext, trKey(QStringLiteral("showDetail.playNext")), theme.scheme.primary,
         theme.scheme.onPrimary,
         [self] {
             if (self)
                 self->playNext();
         }},
        {MediaGlyph::heart, trKey(QStringLiteral("showDetail.fave")), t.accentTint, t.accentStrong, [self] {
             if (self)
                 self->save(self);
         }}};
    m_slidable = new SlidableRow(m_body, actions, 0.52, this);
    m_slidable->setObjectName(QStringLiteral("ep-slidable-") + episode.guid);
    m_slidable->setOnTap([self] {
        if (self)
            self->open();
    });
    m_slidable->setOnLongPress([self](QPoint) {
        if (self)
            self->showMenu();
    });
    if (m_options.showEpisodeCover) {
        m_cover = new ShowCover(QString(), kCover, 12, true, m_body);
        m_cover->setObjectName(QStringLiteral("ep-cover-") + episode.guid);
        // The episode's own image goes in beside the show's cover, as an empty string if it has
        // none.
        m_cover->setCoverUrl(episode.imageUrl.value_or(QString()), m_options.coverUrl);
        // Mouse events pass through the cover to the body, so pressing it acts like pressing the
        // text.
        m_cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    auto *buttons = qk::Registry::instance().require<EpisodeDownloadButtons>();
    if (buttons && !m_options.coverUrl.isEmpty()) {
        // Copies the show as it is now; the button gets no title if the show has not loaded yet.
        const auto show = controller ? controller->show.value() : std::nullopt;
        m_download = buttons->create(episode, controller ? controller->showId : QString(),
                                     show ? std::optional<QString>(show->title) : std::nullopt,
                                     m_options.coverUrl, kButton, 15);
        // create is not given a parent, so the button joins the body here and moves with it during
        // a swipe.
        if (m_download)
            m_download->setParent(m_body);
    }
    m_play = new EpisodePlayButton(
        controller ? controller->showId : QString(), episode.guid,
        [self] {
            if (self)
                self->play();
        },
        kButton, 15, m_body);
    // Asked as the row is built, so rows that have not been built cause no request here. The
    // answer is read while painting.
    if (controller)
        controller->requestStatus(episode.guid);
    auto *body = static_cast<ShowEpisodeRowContent *>(m_body);
    // The listeners below are tied to the body, the same object their callbacks capture. They
    // discard the cached pixmap because status, takedown tag and colours are all baked into it.
    followTranscriptStatuses(m_body, [body] { body->invalidate(); });
    if (auto *takedowns = qk::Registry::instance().tryFind<TakedownService>())
        takedowns->list.listen(m_body, [body] { body->invalidate(); });
    followTheme(m_body, [body] { body->invalidate(); });
}

void ShowEpisodeRow::resizeEvent(QResizeEvent *)
{
    // The lowest pixel is left to the divider. For a row of 400 by 81 the content is 80 high and
    // the buttons sit at y 20, play at x 340 and download at x 290.
    const int h = height() - 1;
    m_slidable->setGeometry(0, 0, width(), h);
    const int cy = (h - kButton) / 2;
    int right = width() - kInsetX - kButton;
    m_play->move(right, cy);
    if (m_download) {
        right -= 10 + kButton;
        m_download->setGeometry(right, cy, kButton, kButton);
    }
    // The cover stays at the top inset, in line with the first line of text, while the buttons are
    // centred.
    if (m_cover)
        m_cover->move(kInsetX, kInsetY);
}

void ShowEpisodeRow::paintEvent(QPaintEvent *)
{
    if (!m_options.showDivider)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_options.dividerColor, 0.5));
    // Puts the half pixel line inside the reserved pixel: in a row 81 high it is centred on 80.25
    // and covers 80 to 80.5, below the content.
    const double y = height() - 0.75;
    p.drawLine(QPointF(kInsetX, y), QPointF(width() - kInsetX, y));
}

namespace {
// All three stay unset when the controller is gone or its show has not loaded, so the methods
// below need no checks of their own for that.
struct ShowInfo
{
    std::optional<QString> title, author, cover;
};
ShowInfo showInfoOf(const ShowDetailController *c)
{
    if (!c || !c->show.value())
        return {};
    const Show &s = *c->show.value();
    return {s.title, s.author, s.coverUrl};
}
} // namespace

// Opens the episode's page with both player flags off, unlike play. The episode is passed whole,
// together with what is known of the show at this moment.
void ShowEpisodeRow::open()
{
    const ShowInfo info = showInfoOf(m_controller);
    EpisodeDetailArguments args;
    args.episode = m_episode;
    args.showId = m_controller ? m_controller->showId : QString();
    args.showTitle = info.title;
    args.showAuthor = info.author;
    args.coverUrl = info.cover;
    args.openedAsPlayer = false;
    args.autoplay = false;
    (void)AppNav::pushInTab(QStringLiteral("/episode"), AppNav::kDiscoverNav, QVariant::fromValue(args));
}

// Goes to the player and hands over the episode with the show's details; the author travels in the
// options, the rest as arguments.
void ShowEpisodeRow::play()
{
    const ShowInfo info = showInfoOf(m_controller);
    AppNav::EpisodePlayerOptions options;
    options.showAuthor = info.author;
    (void)AppNav::openEpisodePlayer(m_episode, info.cover, m_controller ? m_controller->showId : QString(),
                                    info.title, options);
}

// Queues the episode to follow the current one and reports the outcome. Without a queue service
// nothing happens, not even a message.
void ShowEpisodeRow::playNext()
{
    auto *queue = qk::Registry::instance().require<PlayQueueService>();
    if (!queue)
        return;
    const ShowInfo info = showInfoOf(m_controller);
    const auto accepted = queue->playNext(
        PlaybackRecord::fromEpisode(m_episode, m_controller ? m_controller->showId : QString(), info.title,
                                    info.cover, QDateTime::currentMSecsSinceEpoch()));
    QPointer<ShowEpisodeRow> self(this);
    // Copied because the row may be gone when the queue answers. In that case the message is
    // dropped, but the request to the queue has already been made.
    const QString title = m_episode.title;
    accepted.onFinished([self, accepted, title] {
        if (!self || accepted.hasError())
            return;
        SnackbarOptions o;
        o.title = title;
        o.durationMs = 2000;
        o.closePrevious = true;
        showAppSnackbar(self,
                        trKey(accepted.result() ? QStringLiteral("showDetail.queuedNext")
                                                : QStringLiteral("showDetail.queueNowPlaying")),
                        o);
    });
}

// Starts the save through the controller and shows the result on origin, which need not be the
// row. An error in the future and a needed login give no message, and the other two results each
// have their own.
void ShowEpisodeRow::save(QWidget *origin)
{
    if (!m_controller)
        return;
    QPointer<QWidget> from(origin);
    const QString title = m_episode.title;
    const auto result = m_controller->faveEpisode(m_episode);
    result.onFinished([from, result, title] {
        // Only the view that started the save may show its outcome.
        if (!from || result.hasError() || result.result() == EpisodeFaveResult::needsLogin)
            return;
        SnackbarOptions o;
        o.title = title;
        o.durationMs = 2000;
        showAppSnackbar(from,
                        trKey(result.result() == EpisodeFaveResult::success
                                  ? QStringLiteral("showDetail.episodeFaved")
                                  : QStringLiteral("showDetail.faveFailed")),
                        o);
    });
}

void ShowEpisodeRow::showMenu()
{
    // The menu may still be open when the list drops this row, so its actions check the row before
    // they use it.
    QPointer<ShowEpisodeRow> self(this);
    (void)showRowActionMenu(this, {{MediaGlyph::playNext, trKey(QStringLiteral("showDetail.playNext")),
                                    [self] {
                                        if (self)
                                            self->playNext();
                                    }},
                                   {MediaGlyph::heart, trKey(QStringLiteral("showDetail.fave")), [self] {
                                        if (self)
                                            self->save(self);
                                    }}});
}
