/*
 * Builds the control bar for one episode: a seek slider with its time text, the playback and
 * subtitle buttons, and a set of extras that can be folded away. The icons hold closures that read
 * the services when painted or tapped, so refresh() mostly just repaints them after a change.
 * relayout() picks the one-row or the two-row form, hides the children and places those that
 * belong. The slider has no value of its own: it reports drags to the bar through dragTo() and
 * release() and reads the result back from sliderValue(). The bar has no height unless the playing
 * episode is its own.
 */
#include "features/player/pane_control_bar.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "features/episode_detail/episode_page_parts.h"
#include "features/main/player_expansion.h"
#include "features/player/play_queue_sheet.h"
#include "features/player/player_clock.h"
#include "features/player/sleep_timer_sheet.h"
#include "features/player/speed_slider_sheet.h"
#include "features/player/subtitle_controller.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/audio/sleep_timer_service.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/view_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>

#include <cmath>

using PaintFn = std::function<void(QPainter &, const QRectF &, const QColor &)>;

// The common glyph button of the bar: painted glyph, tooltip, accessible as a button.
class BarIcon : public QWidget
{
public:
    BarIcon(PaintFn paint, std::function<void()> tap, QWidget *parent)
        : QWidget(parent)
        , m_paint(std::move(paint))
        , m_tap(std::move(tap))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        followTheme(this);
    }
    // The glyph's colour; the on-surface colour when unset.
    std::function<std::optional<QColor>()> color;
    // Whether taps run; a disabled icon paints in the disabled colour.
    std::function<bool()> live = [] { return true; };
    bool active = false;

    // Mouse and keyboard both end here, so this one check makes a disabled icon inert even though
    // it can still be hovered and focused.
    void tap()
    {
        if (m_tap && live())
            m_tap();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ViewTheme theme = ViewTheme::current();
        if (m_hover || m_pressed || hasFocus()) {
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(theme.scheme.onSurface, m_pressed ? 0.12 : 0.06));
            const double r = std::min(20.0, std::min(width(), height()) / 2.0);
            p.drawEllipse(QRectF(rect()).center(), r, r);
        }
        QColor c = theme.scheme.onSurface;
        // The disabled look wins over a custom colour. An icon whose color callback returns
        // nothing keeps the on-surface colour.
        if (!live())
            c = withOpacity(theme.scheme.onSurface, 0.38);
        else if (color)
            c = color().value_or(c);
        m_paint(p, QRectF(rect()), c);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton)
            return e->ignore();
        m_pressed = true;
        update();
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The pressed widget receives the release even when the pointer has moved off it, so the
        // position decides: letting go outside cancels the tap.
        const bool hit = m_pressed && rect().contains(e->position().toPoint());
        m_pressed = false;
        update();
        if (hit)
            tap();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        // Other keys, Space among them, go to QWidget, which leaves them unhandled so that they
        // travel on to the parents.
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
            tap();
        else
            QWidget::keyPressEvent(e);
    }
    void enterEvent(QEnterEvent *) override
    {
        m_hover = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hover = m_pressed = false;
        update();
    }

private:
    PaintFn m_paint;
    std::function<void()> m_tap;
    bool m_hover = false;
    bool m_pressed = false;
};

// The seek slider: never takes focus, so Space and the arrows stay with the shortcuts.
class SeekSlider : public QWidget
{
public:
    explicit SeekSlider(PaneControlBar *bar)
        : QWidget(bar)
        , m_bar(bar)
    {
        setObjectName(QStringLiteral("bar-seek-slider"));
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(QStringLiteral("seek"));
        followTheme(this);
    }
    // Maps a pointer position to 0..1 along the track. At a width of 324 the track is 300 px, so x
    // = 162 gives 0.5, and x = 5, left of the track, gives 0. The lower limit of 1 keeps a very
    // narrow slider from dividing by zero.
    double valueAt(double x) const
    {
        const double inset = 12, span = std::max(1.0, width() - 2 * inset);
        return std::clamp((x - inset) / span, 0.0, 1.0);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const PodcastTokens tokens = PodcastTokens::of(this);
        // The inset and span have to match valueAt(), or the thumb would not sit under the pointer
        // during a drag.
        const double inset = 12, span = std::max(1.0, width() - 2 * inset), cy = height() / 2.0;
        const double v = m_bar->sliderValue();
        const bool on = isEnabled();
        p.setPen(Qt::NoPen);
        p.setBrush(tokens.separator);
        p.drawRoundedRect(QRectF(inset, cy - 1.5, span, 3), 1.5, 1.5);
        const QColor accent = on ? tokens.accent : withOpacity(tokens.textTertiary, 0.6);
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(inset, cy - 1.5, span * v, 3), 1.5, 1.5);
        const QPointF thumb(inset + span * v, cy);
        // The halo's radius equals the inset, so it still fits inside the widget with the thumb at
        // either end.
        if (m_dragging) {
            p.setBrush(withOpacity(tokens.accent, 0.14));
            p.drawEllipse(thumb, 12, 12);
        }
        p.setBrush(accent);
        p.drawEllipse(thumb, 5, 5);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        // refresh() disables the slider while the duration is unknown, so a drag cannot start
        // without a length to seek in.
        if (e->button() != Qt::LeftButton || !isEnabled())
            return e->ignore();
        m_dragging = true;
        m_bar->dragTo(valueAt(e->position().x()));
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (m_dragging)
            m_bar->dragTo(valueAt(e->position().x()));
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (!m_dragging)
            return;
        // Moves only preview the position; the seek happens once, here, through release().
        m_dragging = false;
        m_bar->release(valueAt(e->position().x()));
    }

private:
    PaneControlBar *m_bar;
    bool m_dragging = false;
};

namespace {

PaintFn glyphAt(PlayerGlyph g, double size)
{
    return [g, size](QPainter &p, const QRectF &r, const QColor &c) {
        Glyphs::paint(p, g, QRectF(r.center() - QPointF(size / 2, size / 2), QSizeF(size, size)), c);
    };
}

QRectF centred(const QRectF &r, double size)
{
    return QRectF(r.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
}

} // namespace

// The bar belongs to the episode named by showId and guid, which refresh() compares with the
// playing one. A trailing widget is optional and becomes a child of the bar further down, so the
// bar then owns it.
PaneControlBar::PaneControlBar(const QString &showId, const QString &guid, QWidget *trailing, QWidget *parent)
    : QWidget(parent)
    , m_showId(showId)
    , m_guid(guid)
    , m_trailing(trailing)
{
    setObjectName(QStringLiteral("pane-control-bar"));
    followTheme(this);
    auto *player = AudioPlayerService::to();
    m_slider = new SeekSlider(this);

    m_playPause = addIcon(
        QStringLiteral("bar-play-pause"),
        [this](QPainter &p, const QRectF &r, const QColor &) {
            // The button draws its own accent circle and ignores the colour it is handed. The
            // sizes follow m_oneRow, so a change of form needs a repaint as well as new geometry.
            const bool large = !m_oneRow;
            const double circle = large ? 44 : 36, glyph = large ? 20 : 17;
            const PodcastTokens tokens = PodcastTokens::of(this);
            p.setPen(Qt::NoPen);
            p.setBrush(tokens.accent);
            p.drawEllipse(centred(r, circle));
            auto *pl = AudioPlayerService::to();
            const bool playing = pl && pl->isPlaying.value();
            // The play triangle is shifted right by 6% of its size, 1.2 px at 20, to look centred
            // in the circle; the pause bars need no shift.
            Glyphs::paint(p, playing ? MediaGlyph::pause : MediaGlyph::play,
                          centred(r, glyph).translated(playing ? 0 : glyph * 0.06, 0), Qt::white);
        },
        [] {
            if (auto *pl = AudioPlayerService::to())
                (void)pl->togglePlayPause();
        },
        48, 48);
    m_back = addIcon(
        QStringLiteral("bar-skip-back"),
        [](QPainter &p, const QRectF &r, const QColor &c) {
            auto *pl = AudioPlayerService::to();
            Glyphs::paintSkip(p, pl ? pl->skipBackSeconds.value() : 15, false, centred(r, 22), c);
        },
        [] {
            if (auto *pl = AudioPlayerService::to())
                (void)pl->skipBackward();
        });
    m_forward = addIcon(
        QStringLiteral("bar-skip-forward"),
        [](QPainter &p, const QRectF &r, const QColor &c) {
            auto *pl = AudioPlayerService::to();
            Glyphs::paintSkip(p, pl ? pl->skipForwardSeconds.value() : 30, true, centred(r, 22), c);
        },
        [] {
            if (auto *pl = AudioPlayerService::to())
                (void)pl->skipForward();
        });
    m_speed = addIcon(
        QStringLiteral("bar-speed"),
        [](QPainter &p, const QRectF &r, const QColor &c) {
            auto *pl = AudioPlayerService::to();
            QFont f = p.font();
            f.setPixelSize(13);
            f.setWeight(QFont::ExtraBold);
            p.setFont(f);
            p.setPen(c);
            p.drawText(r, Qt::AlignCenter, trimSpeedLabel(pl ? pl->speed.value() : 1.0) + QLatin1Char('x'));
        },
        [this] {
            auto *pl = AudioPlayerService::to();
            if (!pl)
                return;
            // The sheet keeps the callback while it is open, so the player is held by a guarded
            // pointer and checked before each change.
            QPointer<AudioPlayerService> player(pl);
            (void)showSpeedSliderSheet(
                m_speed,
                [player](double value) {
                    if (player)
                        (void)player->setSpeed(value);
                },
                trKey(QStringLiteral("player.speed")), pl->speed.value());
        },
        42, 44);
    m_speed->setAccessibleName(trKey(QStringLiteral("player.speed")));

    // The subtitle controls: dimmed and inert while no subtitle controller is registered.
    auto sentences = [] {
        // True only with a controller that has at least one sentence. Several icons share this
        // test for their colour or for whether they respond.
        auto *s = SubtitleController::maybe();
        return s && !s->sentences.value().isEmpty();
    };
    m_loop = addIcon(QStringLiteral("bar-sentence-loop"), glyphAt(PlayerGlyph::repeat, 20), [] {
        if (auto *s = SubtitleController::maybe())
            s->toggleSentenceLoop();
    });
    // The loop button responds as soon as a controller exists, even while it is dimmed for lack of
    // sentences; the previous and next buttons need a sentence to respond.
    m_loop->live = [] { return SubtitleController::maybe() != nullptr; };
    m_loop->color = [this, sentences]() -> std::optional<QColor> {
        auto *s = SubtitleController::maybe();
        // This return also covers a missing controller, so s is not null in the check below.
        if (!sentences())
            return withOpacity(ViewTheme::current().scheme.onSurface, 0.38);
        if (s->sentenceLoopOn())
            return PodcastTokens::of(this).accent;
        return std::nullopt;
    };
    m_loop->setToolTip(trKey(QStringLiteral("player.loopSentence")));

    m_queue = addIcon(QStringLiteral("bar-queue"), glyphAt(PlayerGlyph::list, 20),
                      [this] { (void)showPlayQueueSheet(this); });
    m_queue->setToolTip(trKey(QStringLiteral("player.queue.title")));

    m_more = addIcon(
        QStringLiteral("bar-more-toggle"),
        [this](QPainter &p, const QRectF &r, const QColor &c) {
            // The two forms remember their extras separately. The chevron points sideways in one
            // row, where the extras open inline, and up or down in the compact form, where they
            // open as a second row.
            const bool shown = m_oneRow ? m_wideExtras : m_compactExtras;
            const PlayerGlyph g = m_oneRow ? (shown ? PlayerGlyph::chevronRight : PlayerGlyph::chevronLeft)
                                           : (shown ? PlayerGlyph::chevronUp : PlayerGlyph::chevronDown);
            Glyphs::paint(p, g, centred(r, 18), c);
        },
        [this] { toggleExtras(); });
    m_more->color = [this]() -> std::optional<QColor> {
        const bool shown = m_oneRow ? m_wideExtras : m_compactExtras;
        return shown ? std::optional<QColor>(PodcastTokens::of(this).accent) : std::nullopt;
    };

    // The extras: sleep timer, previous sentence, A·B loop, next sentence, subtitle settings.
    auto *sleep = addIcon(
        QStringLiteral("bar-sleep-timer"),
        [this](QPainter &p, const QRectF &r, const QColor &c) {
            auto *t = qk::Registry::instance().tryFind<SleepTimerService>();
            // Either a running countdown or stopping at the end of the episode fills the moon and
            // gives it the accent colour.
            const bool on = t && (t->remaining.value().has_value() || t->endOfEpisode.value());
            Glyphs::paint(p, on ? PlayerGlyph::moonFilled : PlayerGlyph::moon, centred(r, 20),
                          on ? PodcastTokens::of(this).accent : c);
        },
        [this] { (void)showSleepTimerSheet(this); });
    sleep->setToolTip(trKey(QStringLiteral("player.sleepTimer")));
    auto *prev = addIcon(QStringLiteral("bar-previous-sentence"), glyphAt(PlayerGlyph::stepBack, 17), [] {
        if (auto *s = SubtitleController::maybe())
            s->prevSentence();
    });
    prev->live = sentences;
    prev->setToolTip(trKey(QStringLiteral("a11y.prevSentence")));
    auto *ab = addIcon(
        QStringLiteral("bar-ab-loop"),
        [this](QPainter &p, const QRectF &r, const QColor &c) {
            auto *s = SubtitleController::maybe();
            QColor color = c;
            QString text = QStringLiteral("A·B");
            // Three states are told apart: idle shows A·B in the passed colour, a loop with only
            // its start set shows A· in the accent, and a complete loop shows A·B in the accent.
            if (s && !s->sentences.value().isEmpty() && (s->abArmed() || s->abActive()))
                color = PodcastTokens::of(this).accent;
            if (s && s->abArmed() && !s->abActive())
                text = QStringLiteral("A·");
            QFont f = p.font();
            f.setPixelSize(12);
            f.setWeight(QFont::ExtraBold);
            p.setFont(f);
            p.setPen(color);
            p.drawText(r, Qt::AlignCenter, text);
        },
        [] {
            if (auto *s = SubtitleController::maybe())
                s->cycleAbLoop();
        });
    ab->live = [] { return SubtitleController::maybe() != nullptr; };
    ab->color = [sentences]() -> std::optional<QColor> {
        if (!sentences())
            return withOpacity(ViewTheme::current().scheme.onSurface, 0.38);
        return std::nullopt;
    };
    ab->setAccessibleName(trKey(QStringLiteral("player.loopAB")));
    auto *next = addIcon(QStringLiteral("bar-next-sentence"), glyphAt(PlayerGlyph::stepForward, 17), [] {
        if (auto *s = SubtitleController::maybe())
            s->nextSentence();
    });
    next->live = sentences;
    next->setToolTip(trKey(QStringLiteral("a11y.nextSentence")));
    auto *subs = addIcon(
        QStringLiteral("bar-subtitle-settings"),
        [](QPainter &p, const QRectF &r, const QColor &c) {
            Glyphs::paint(p, MediaGlyph::captions, centred(r, 20), c);
        },
        [this] {
            if (auto *subtitles = qk::Registry::instance().require<EpisodeSubtitleViews>())
                subtitles->showSettings(this);
        });
    subs->setToolTip(trKey(QStringLiteral("player.subtitleSettings")));
    // This is the order on screen. relayout() also puts the dividers before the first and after
    // the last entry, so reordering the list moves them too.
    m_extras = {sleep, prev, ab, next, subs};

    if (m_trailing)
        m_trailing->setParent(this);

    // The one-row extras start out as the player's expansion has them and follow each change of
    // it. toggleExtras() alters only the local flag, so the next expansion change overrides a
    // manual choice.
    if (auto *expansion = PlayerExpansion::maybe()) {
        m_wideExtras = expansion->expanded.value();
        m_watchers.push_back(expansion->expanded.listen(this, [this, expansion] {
            m_wideExtras = expansion->expanded.value();
            relayout();
        }));
    }
    if (player) {
        m_watchers.push_back(player->nowPlaying.listen(this, [this] { refresh(); }));
        // The width kept for the time text comes from the duration, so a new duration moves the
        // slider and needs a layout, not just a repaint.
        m_watchers.push_back(player->duration.listen(this, [this] {
            refresh();
            relayout();
        }));
        // A position update repaints the slider and the time text only, not the buttons.
        m_watchers.push_back(player->position.listen(this, [this] {
            m_slider->update();
            // The margin of 2 px takes in glyph edges that reach slightly past the text box.
            update(m_timeRect.toAlignedRect().adjusted(-2, -2, 2, 2));
        }));
        m_watchers.push_back(player->isPlaying.listen(this, [this] { refresh(); }));
        m_watchers.push_back(player->speed.listen(this, [this] { refresh(); }));
        m_watchers.push_back(player->skipBackSeconds.listen(this, [this] { refresh(); }));
        m_watchers.push_back(player->skipForwardSeconds.listen(this, [this] { refresh(); }));
    }
    if (auto *subtitles = SubtitleController::maybe()) {
        m_watchers.push_back(subtitles->sentences.listen(this, [this] { refresh(); }));
        m_watchers.push_back(subtitles->loopSentenceIndex.listen(this, [this] { refresh(); }));
        m_watchers.push_back(subtitles->abStartMs.listen(this, [this] { refresh(); }));
        m_watchers.push_back(subtitles->abEndMs.listen(this, [this] { refresh(); }));
    }
    if (auto *timer = qk::Registry::instance().tryFind<SleepTimerService>()) {
        m_watchers.push_back(timer->remaining.listen(this, [this] { refresh(); }));
        m_watchers.push_back(timer->endOfEpisode.listen(this, [this] { refresh(); }));
    }
    refresh();
}

PaneControlBar::~PaneControlBar()
{
    // The listeners capture this and the child icons, so they are cancelled before the bar is
    // taken apart.
    for (auto &w : m_watchers)
        w.cancel();
}

// Creates an icon as a child of the bar, which owns it. The size given here is only a starting
// value: relayout() sets the real geometry and decides whether the icon shows.
BarIcon *PaneControlBar::addIcon(const QString &key, PaintFn paint, std::function<void()> tap, int w, int h)
{
    auto *icon = new BarIcon(std::move(paint), std::move(tap), this);
    icon->setObjectName(key);
    icon->resize(w, h);
    return icon;
}

QFont PaneControlBar::timeFont() const
{
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    return f;
}

QString PaneControlBar::timeSample() const
{
    // The widest text of this duration, so the slider does not jump as the digits change.
    QString text = formatClock(durationMs());
    // A clock of 12:34 becomes 00:00, and the sample is then 00:00 / 00:00: elapsed time gets as
    // much room as the full duration.
    text.replace(QRegularExpression(QStringLiteral("[0-9]")), QStringLiteral("0"));
    return text + QStringLiteral(" / ") + text;
}

// A missing player, an unknown duration and a negative one all come out as 0, so callers need only
// test for a value above 0.
qint64 PaneControlBar::durationMs() const
{
    auto *player = AudioPlayerService::to();
    return player ? std::max<qint64>(0, player->duration.value().value_or(0)) : 0;
}

double PaneControlBar::sliderValue() const
{
    // The dragged value wins over playback, so position updates during a drag do not pull the
    // thumb away from the pointer.
    if (m_dragValue)
        return *m_dragValue;
    auto *player = AudioPlayerService::to();
    const qint64 d = durationMs();
    if (!player || d <= 0)
        return 0;
    return std::clamp(double(player->position.value()) / double(d), 0.0, 1.0);
}

QString PaneControlBar::timeText() const
{
    auto *player = AudioPlayerService::to();
    const qint64 d = durationMs();
    // During a drag the text shows where a release would seek to: 0.25 of 600000 ms reads as
    // 150000 ms. Without a duration the second half is a row of dashes.
    const qint64 elapsed = m_dragValue ? qint64(std::llround(double(d) * *m_dragValue))
                                       : (player ? player->position.value() : 0);
    return formatClock(elapsed) + QStringLiteral(" / ") + (d > 0 ? formatClock(d) : QStringLiteral("--:--"));
}

void PaneControlBar::dragTo(double value)
{
    m_dragValue = std::clamp(value, 0.0, 1.0);
    m_slider->update();
    update();
}

void PaneControlBar::release(double value)
{
    // Clearing the drag value hands the slider and the time text back to the player's position.
    // With no known duration nothing is sought and they simply return to it.
    m_dragValue.reset();
    const qint64 d = durationMs();
    auto *player = AudioPlayerService::to();
    if (player && d > 0)
        (void)player->seekTo(qint64(std::llround(std::clamp(value, 0.0, 1.0) * double(d))));
    m_slider->update();
    update();
}

void PaneControlBar::toggleExtras()
{
    if (m_oneRow)
        m_wideExtras = !m_wideExtras;
    else
        m_compactExtras = !m_compactExtras;
    relayout();
}

void PaneControlBar::refresh()
{
    auto *player = AudioPlayerService::to();
    const auto np = player ? player->nowPlaying.value() : NowPlayingPtr();
    // The bar shows only while the playing episode is the one it was built for; with nothing
    // playing it folds to no height.
    const bool shown = np && np->sameEpisode(m_showId, m_guid);
    m_slider->setEnabled(durationMs() > 0);
    if (player) {
        m_playPause->setAccessibleName(
            trKey(player->isPlaying.value() ? QStringLiteral("a11y.pause") : QStringLiteral("a11y.play")));
        m_back->setAccessibleName(
            trParams(QStringLiteral("a11y.skipBack"),
                     {{QStringLiteral("seconds"), QString::number(player->skipBackSeconds.value())}}));
        m_forward->setAccessibleName(
            trParams(QStringLiteral("a11y.skipForward"),
                     {{QStringLiteral("seconds"), QString::number(player->skipForwardSeconds.value())}}));
    }
    // Layout is redone only when visibility flips. Other refreshes, such as a sleep timer update,
    // end in the repaint below.
    if (shown != m_shown) {
        m_shown = shown;
        updateGeometry();
        relayout();
    }
    // The icons read the services while painting, so repainting the direct children is enough to
    // bring their glyphs and colours up to date.
    for (auto *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->update();
    update();
}

bool PaneControlBar::wantsOneRow(int width) const
{
    return AdaptiveLayoutContext::isWideLayout(this) && width >= kOneRowMinWidth;
}

// Has to match the compact main row in relayout(): speed, loop, back, play, forward, queue and
// more make 7, and a trailing widget adds one.
int PaneControlBar::slotCount() const
{
    return m_trailing ? 8 : 7;
}

// One row takes 60 px. The compact form takes 86 px for the slider line, a gap and the buttons, or
// 142 with the extras row. These sums repeat the offsets relayout() places things at, so the two
// have to change together.
int PaneControlBar::heightFor(bool oneRow) const
{
    if (!m_shown)
        return 0;
    if (oneRow)
        return 6 + 48 + 6;
    return 2 + 24 + 4 + 48 + (m_compactExtras ? 8 + 48 : 0) + 8;
}

QSize PaneControlBar::sizeHint() const
{
    // The parent's width stands in for the bar's own, which may not be set yet when a layout asks
    // for the hint.
    const int w = parentWidget() ? parentWidget()->width() : width();
    return {0, heightFor(wantsOneRow(w))};
}

void PaneControlBar::resizeEvent(QResizeEvent *)
{
    relayout();
}

void PaneControlBar::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::ParentChange)
        relayout();
    QWidget::changeEvent(e);
}

void PaneControlBar::relayout()
{
    const bool oneRow = wantsOneRow(width());
    const bool formChanged = oneRow != m_oneRow;
    m_oneRow = oneRow;
    const int wanted = heightFor(oneRow);
    // setFixedHeight() can resize the bar and so call relayout() again from resizeEvent(). The
    // nested call finds the height and m_oneRow already up to date and does not set them again,
    // which ends the recursion.
    if (minimumHeight() != wanted || maximumHeight() != wanted || formChanged) {
        setFixedHeight(wanted);
        updateGeometry();
    }
    // Everything starts hidden and place() shows what it positions, so folded extras, or all
    // children of a bar that is not shown, stay hidden without a list of exceptions.
    for (auto *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->setVisible(false);
    m_more->setToolTip(trKey((oneRow ? m_wideExtras : m_compactExtras)
                                 ? QStringLiteral("a11y.fewerControls")
                                 : QStringLiteral("a11y.moreControls")));
    if (!m_shown)
        return;
    const int timeWidth = QFontMetrics(timeFont()).horizontalAdvance(timeSample()) + 4;
    auto place = [](QWidget *w, double x, double y, double width, double height) {
        w->setGeometry(int(std::lround(x)), int(std::lround(y)), int(std::lround(width)),
                       int(std::lround(height)));
        w->setVisible(true);
    };
    if (oneRow) {
        const double top = 6, h = 48;
        // The group is packed against the right edge and the slider takes what is left. Without
        // extras or a trailing widget it uses 276 px, so in a 900 px bar it starts at 900 - 10 -
        // 276 = 614 and the time text ends at 610.
        std::vector<std::pair<QWidget *, int>> right = {
            {m_speed, 42}, {m_loop, 38}, {m_back, 38}, {m_playPause, 44}, {m_forward, 38}};
        if (m_wideExtras)
            for (auto *e : m_extras)
                right.push_back({e, 38});
        right.push_back({m_queue, 38});
        if (m_trailing)
            right.push_back({m_trailing, std::max(38, m_trailing->sizeHint().width())});
        right.push_back({m_more, 38});
        double used = 0;
        for (auto &[w, width] : right)
            used += width;
        // Room for the two divider gaps the loop below inserts; a different sum would shift the
        // group off its right margin.
        if (m_wideExtras)
            used += 2 * 4.5;
        double x = width() - 10 - used;
        m_timeRect = QRectF(x - 4 - timeWidth, top, timeWidth, h);
        place(m_slider, 14, top, std::max(0.0, m_timeRect.left() - 4 - 14), h);
        m_dividers.clear();
        for (std::size_t i = 0; i < right.size(); ++i) {
            auto [w, width] = right[i];
            // A gap of 4.5 px opens before the first extra, with the divider 2 px into it; the
            // same follows the last extra. paintEvent() draws the lines from the stored positions.
            if (m_wideExtras && (w == m_extras.front()))
                m_dividers.push_back(x + 2), x += 4.5;
            place(w, x, top + (h - 44) / 2.0, width, 44);
            x += width;
            if (m_wideExtras && w == m_extras.back())
                m_dividers.push_back(x + 2), x += 4.5;
        }
        m_slotWidth = 0;
        return;
    }
    // Otherwise paintEvent() would go on drawing the dividers of an earlier one-row layout.
    m_dividers.clear();
    const double left = 16, right = 16, avail = std::max(0.0, width() - left - right);
    m_timeRect = QRectF(left + avail - timeWidth, 2, timeWidth, 24);
    place(m_slider, left, 2, std::max(0.0, avail - timeWidth - 6), 24);
    const int count = slotCount();
    // Equal slots share the row up to a maximum width, beyond which the row is centred. At 352 px,
    // with the cap not reached, avail is 320 and 8 slots get 40 px each.
    m_slotWidth = std::min(avail, double(kSlotRowMaxWidth)) / count;
    std::vector<QWidget *> main = {m_speed, m_loop, m_back, m_playPause, m_forward, m_queue};
    if (m_trailing)
        main.push_back(m_trailing);
    main.push_back(m_more);
    const double rowTop = 2 + 24 + 4;
    double x = left + (avail - m_slotWidth * count) / 2.0;
    for (auto *w : main) {
        place(w, x, rowTop, m_slotWidth, 48);
        x += m_slotWidth;
    }
    if (m_compactExtras) {
        // The extras keep the main row's slot width and are centred on their own: five slots of 40
        // px in 320 leave 60 on each side, so they start at 76.
        x = left + (avail - m_slotWidth * m_extras.size()) / 2.0;
        for (auto *w : m_extras) {
            place(w, x, rowTop + 48 + 8, m_slotWidth, 48);
            x += m_slotWidth;
        }
    }
}

void PaneControlBar::paintEvent(QPaintEvent *)
{
    if (!m_shown)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewTheme theme = ViewTheme::current();
    p.fillRect(rect(), theme.tokens.surface);
    p.setPen(QPen(withOpacity(theme.divider(), 0.4), 0.5));
    // Half the pen width down, the 0.5 px line lies wholly inside the bar's top edge.
    p.drawLine(QPointF(0, 0.25), QPointF(width(), 0.25));
    p.setPen(QPen(withOpacity(theme.divider(), 0.5), 0.5));
    for (double x : m_dividers)
        p.drawLine(QPointF(x, height() / 2.0 - 12), QPointF(x, height() / 2.0 + 12));
    p.setFont(timeFont());
    p.setPen(theme.onSurfaceVariant());
    // The box is sized for the widest text. The compact form aligns it right, so a shorter elapsed
    // time leaves its slack beside the slider and not at the margin.
    p.drawText(m_timeRect, Qt::AlignVCenter | (m_oneRow ? Qt::AlignLeft : Qt::AlignRight), timeText());
}
