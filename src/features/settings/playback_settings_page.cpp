/*
 * Builds the playback settings page and the popover slider for a number of skip seconds. The page
 * reads its stored values once on construction, draws its rows from its fields and the running
 * services, and queues a rebuild when an observed service value or the wide layout changes.
 * Tapping a picker row opens a popover or option sheet whose answer goes to the preferences or to
 * a service; late answers check m_alive before they touch the page. In the skip popover the sheet
 * holds the number: the slider turns pointer positions and keys into values, the sheet rounds and
 * clamps them, and only a changed value reaches the caller.
 */
#include "features/settings/playback_settings_page.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/player/speed_slider_sheet.h"
#include "features/settings/settings_controls.h"
#include "platform/key_value_store.h"
#include "services/audio/audio_player_service.h"
#include "services/download/episode_download_service.h"
#include "services/storage/storage_service.h"
#include "services/subtitle/subtitle_settings_service.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/settings_rows.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

// ---- FiveSecondTickMarkShape ----

int FiveSecondTickMarkShape::indexAt(double x, double left, double right)
{
    // An empty or reversed track would make the division below divide by zero or count backwards,
    // so everything maps to index 0.
    if (right <= left)
        return 0;
    // Rounds to the nearest division, which absorbs the floating-point error of a position
    // computed from an index. The result is not clamped: an x left of the track gives a negative
    // index.
    return int(std::lround((x - left) / ((right - left) / kDivisions)));
}

// Walks the division positions from the left end to the right end, both included, and keeps those
// whose index is a multiple of five. The colour depends on which side of the thumb the mark lies.
QList<FiveSecondTickMarkShape::Mark> FiveSecondTickMarkShape::marks(const QRectF &track, double thumbCenterX,
                                                                    const QColor &active,
                                                                    const QColor &inactive)
{
    QList<Mark> out;
    for (int i = 0; i <= kDivisions; ++i) {
        const double x = track.left() + track.width() * i / kDivisions;
        if (indexAt(x, track.left(), track.right()) % 5 != 0)
            continue;
        // A mark exactly under the thumb centre counts as active. An invalid colour is the way to
        // leave out the marks of one side.
        const QColor color = x > thumbCenterX ? inactive : active;
        if (!color.isValid())
            continue;
        out.append({x, color});
    }
    return out;
}

void FiveSecondTickMarkShape::paint(QPainter &p, const QRectF &track, double thumbCenterX,
                                    const QColor &active, const QColor &inactive)
{
    // The pen, brush and antialiasing hint set here must not leak into the caller's painter, which
    // goes on drawing after this call.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (const Mark &mark : marks(track, thumbCenterX, active, inactive)) {
        p.setBrush(mark.color);
        // Each mark is 2 wide and 8 high, centred on its x and on the middle of the track, so it
        // stands out above and below a thinner track.
        p.drawRoundedRect(QRectF(mark.x - 1, track.center().y() - 4, 2, 8), 1, 1);
    }
    p.restore();
}

// ---- SkipSecondsSliderSheet ----

namespace {

constexpr double kThumbRadius = 10;
constexpr double kTrackInset = 14;

// The 5–60 slider: a drawn track with the tick marks, a thumb and the value bubble above it.
class SkipSlider : public QWidget
{
public:
    explicit SkipSlider(SkipSecondsSliderSheet *sheet)
        : QWidget(sheet)
        , m_sheet(sheet)
    {
        setObjectName(QStringLiteral("skip-seconds-slider"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(64);
        setAccessibleName(QStringLiteral("seconds"));
    }
    QRectF track() const
    {
        // The track sits near the bottom to leave room for the bubble above it. A 320 wide widget
        // gives a track of 320 - 28 = 292; the minimum of 1 keeps the width positive, because
        // valueAt() divides by it.
        return QRectF(kTrackInset, height() - 22, std::max(1.0, width() - 2 * kTrackInset), 4);
    }
    double thumbX() const
    {
        const QRectF t = track();
        // Maps 5 to 60 seconds onto the track's width, the inverse of the sheet's valueAt(). For
        // example 16 seconds lies at (16 - 5) / 55 = 0.2 of the width.
        return t.left() + t.width() * (m_sheet->seconds() - 5) / 55.0;
    }

protected:
    // Paints from back to front: the pale track, the filled part up to the thumb, the tick marks,
    // the halo, the thumb and the bubble. The marks must come after both track parts and before
    // the thumb, or they would be covered or show through it.
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF tr = track();
        const double x = thumbX();
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(t.tokens.accent, 0.24));
        p.drawRoundedRect(tr, 2, 2);
        p.setBrush(t.tokens.accent);
        p.drawRoundedRect(QRectF(tr.left(), tr.top(), x - tr.left(), tr.height()), 2, 2);
        FiveSecondTickMarkShape::paint(p, tr, x, withOpacity(t.scheme.onPrimary, 0.9),
                                       withOpacity(t.tokens.accent, 0.7));
        // The halo shows keyboard focus as well as a drag, so after a click it stays for as long
        // as the slider keeps the focus.
        if (hasFocus() || m_dragging) {
            p.setBrush(withOpacity(t.tokens.accent, 0.16));
            p.drawEllipse(QPointF(x, tr.center().y()), kThumbRadius + 7, kThumbRadius + 7);
        }
        p.setBrush(t.tokens.accent);
        p.drawEllipse(QPointF(x, tr.center().y()), kThumbRadius, kThumbRadius);
        // The value label above the thumb.
        const QString text = QString::number(m_sheet->seconds());
        QFont f = TextStyles::font(TextStyles::Role::labelMedium, QFont::DemiBold);
        p.setFont(f);
        // The bubble grows with the text but is never narrower than 30, so one-digit and two-digit
        // values keep a similar shape.
        const double w = std::max(30.0, QFontMetricsF(f).horizontalAdvance(text) + 14);
        // With the minimum height of 64 the track top is at 42, so the bubble spans 2 to 26 and
        // ends 8 above the thumb, whose top edge is at 34.
        const QRectF bubble(x - w / 2, tr.top() - 40, w, 24);
        p.setBrush(t.tokens.accent);
        p.drawRoundedRect(bubble, 12, 12);
        p.setPen(t.scheme.onPrimary);
        p.drawText(bubble, Qt::AlignCenter, text);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        m_dragging = true;
        m_sheet->setSliderValue(m_sheet->valueAt(e->position().x()));
        // setSliderValue() repaints only when the number changes, so a press on the current value
        // needs this call to show the halo.
        update();
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (m_dragging)
            m_sheet->setSliderValue(m_sheet->valueAt(e->position().x()));
    }
    void mouseReleaseEvent(QMouseEvent *) override
    {
        m_dragging = false;
        update();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        // Arrow keys move by one second and leave the limits to the sheet's clamp. Other keys go
        // to the base class, so that they can still reach the parent widgets.
        if (e->key() == Qt::Key_Left || e->key() == Qt::Key_Down)
            m_sheet->setSliderValue(m_sheet->seconds() - 1);
        else if (e->key() == Qt::Key_Right || e->key() == Qt::Key_Up)
            m_sheet->setSliderValue(m_sheet->seconds() + 1);
        else
            QWidget::keyPressEvent(e);
    }

private:
    // The sheet is also the parent widget and owns the slider; the number itself is kept there,
    // not here.
    SkipSecondsSliderSheet *m_sheet;
    bool m_dragging = false;
};

} // namespace

// The initial value is clamped before it is shown. Building the sheet does not call onChanged,
// even if clamping altered the value; only later changes are reported.
SkipSecondsSliderSheet::SkipSecondsSliderSheet(const QString &title, int initialSeconds,
                                               std::function<void(int)> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_seconds(PlaybackPreferences::clampSkipSeconds(initialSeconds))
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("skip-seconds-sheet"));
    const ViewTheme t = ViewTheme::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 18);
    column->setSpacing(6);
    auto *header = new QHBoxLayout;
    header->addWidget(settingsLabel(title, TextStyles::font(TextStyles::Role::titleMedium, QFont::Bold),
                                    t.scheme.onSurface, this),
                      1);
    m_value = settingsLabel(QString(), TextStyles::font(TextStyles::Role::titleMedium, QFont::Bold),
                            t.tokens.accent, this);
    m_value->setObjectName(QStringLiteral("skip-seconds-value"));
    header->addWidget(m_value);
    column->addLayout(header);
    m_slider = new SkipSlider(this);
    column->addWidget(m_slider);
    auto *ends = new QHBoxLayout;
    ends->setContentsMargins(int(kTrackInset) - 6, 0, int(kTrackInset) - 6, 0);
    const QFont small = TextStyles::font(TextStyles::Role::bodySmall);
    ends->addWidget(settingsLabel(PlaybackSettingsPage::secondsLabel(5), small, t.onSurfaceVariant(), this));
    ends->addStretch(1);
    ends->addWidget(settingsLabel(PlaybackSettingsPage::secondsLabel(60), small, t.onSurfaceVariant(), this));
    column->addLayout(ends);
    // Fills in the still empty value label. It has to come last because refresh() uses both
    // m_value and m_slider without a null check.
    refresh();
}

double SkipSecondsSliderSheet::valueAt(double x) const
{
    // The cast relies on the constructor having put a SkipSlider into m_slider; no other widget
    // type may be stored there.
    const auto *slider = static_cast<const SkipSlider *>(m_slider);
    const QRectF track = slider->track();
    // x is in the slider's own coordinates. Positions beyond the track stick to its ends, so a
    // drag outside the widget yields 5 or 60; one fifth of the way along yields 5 + 0.2 * 55 = 16.
    const double fraction = std::clamp((x - track.left()) / track.width(), 0.0, 1.0);
    return 5 + fraction * 55;
}

void SkipSecondsSliderSheet::setSliderValue(double value)
{
    // Rounds to whole seconds, so 16.4 becomes 16. Pointer moves within the same second then stop
    // at the comparison below and cause neither a repaint nor a callback.
    const int next = PlaybackPreferences::clampSkipSeconds(int(std::lround(value)));
    if (next == m_seconds)
        return;
    // The new value is stored and displayed before the callback runs, so a callback that reads
    // seconds() sees the number it was given.
    m_seconds = next;
    refresh();
    if (m_onChanged)
        m_onChanged(next);
}

void SkipSecondsSliderSheet::refresh()
{
    m_value->setText(PlaybackSettingsPage::secondsLabel(m_seconds));
    m_slider->update();
}

// ---- PlaybackSettingsPage ----

PlaybackSettingsPage::PlaybackSettingsPage(QWidget *parent)
    : SettingsPage(QStringLiteral("playback-settings-page"), QStringLiteral("settings.playback"), parent)
    , m_prefs(qk::KeyValueStore::settings())
    , m_speed(m_prefs.readSpeed())
    , m_skipBack(m_prefs.readSkipBackSeconds())
    , m_skipForward(m_prefs.readSkipForwardSeconds())
    , m_openFullscreen(m_prefs.readPlayerOpenFullscreen())
{
    // rebuild() reads m_wide to decide on the open mode row, so it must be set before the first
    // build. Later changes are picked up in resizeEvent().
    m_wide = AdaptiveLayoutContext::isWideLayout(this);
    // Either service may be absent; its row is then left out and there is nothing to listen to.
    if (auto *subtitles = SubtitleSettingsService::maybe())
        m_workers << subtitles->mode.listen(this, [this] { queueRebuild(); });
    if (auto *downloads = EpisodeDownloadService::to())
        m_workers << downloads->cellularAllowed.listen(this, [this] { queueRebuild(); });
    rebuildNow();
}

PlaybackSettingsPage::~PlaybackSettingsPage()
{
    *m_alive = false;
}

QString PlaybackSettingsPage::speedLabel(double speed)
{
    return trimSpeedLabel(speed) + QLatin1Char('x');
}

QString PlaybackSettingsPage::secondsLabel(int seconds)
{
    return trParams(QStringLiteral("settings.playback.seconds"),
                    {{QStringLiteral("seconds"), QString::number(seconds)}});
}

void PlaybackSettingsPage::resizeEvent(QResizeEvent *e)
{
    SettingsPage::resizeEvent(e);
    const bool wide = AdaptiveLayoutContext::isWideLayout(this);
    // Rebuilds only when the layout crosses between wide and narrow, not on each resize step,
    // since the width decides nothing else about the rows.
    if (wide != m_wide) {
        m_wide = wide;
        queueRebuild();
    }
}

void PlaybackSettingsPage::rebuild()
{
    QList<QWidget *> rows;
    auto row = [](SettingsGlyph icon, const QString &titleKey, const char *key, QWidget *trailing,
                  std::function<void(SettingsTile *)> onTap) {
        return settingsRow(icon, titleKey, key, trailing, std::move(onTap));
    };
    // The labels for speed and skip seconds are kept in members so that the pickers can change
    // their text in place while the popover is open, without a rebuild.
    m_speedLabel = new SettingsTrailingLabel(speedLabel(m_speed));
    rows << row(SettingsGlyph::speedometer, QStringLiteral("settings.playback.defaultSpeed"),
                "playback-default-speed", m_speedLabel, [this](QWidget *r) { (void)pickDefaultSpeed(r); });
    m_skipBackLabel = new SettingsTrailingLabel(secondsLabel(m_skipBack));
    rows << row(SettingsGlyph::skipBack, QStringLiteral("settings.playback.skipBack"), "playback-skip-back",
                m_skipBackLabel, [this](QWidget *r) { (void)pickSkipSeconds(r, true); });
    m_skipForwardLabel = new SettingsTrailingLabel(secondsLabel(m_skipForward));
    rows << row(SettingsGlyph::skipForward, QStringLiteral("settings.playback.skipForward"),
                "playback-skip-forward", m_skipForwardLabel,
                [this](QWidget *r) { (void)pickSkipSeconds(r, false); });
    if (auto *subtitles = SubtitleSettingsService::maybe())
        rows << row(SettingsGlyph::captions, QStringLiteral("settings.subtitleMode"),
                    "playback-subtitle-mode",
                    new SettingsTrailingLabel(trKey(SubtitleDisplayModes::labelKey(subtitles->mode.value()))),
                    [this](QWidget *r) { (void)pickSubtitleMode(r); });
    if (m_wide)
        rows << row(
            SettingsGlyph::fullscreen, QStringLiteral("settings.playback.playerOpenMode"),
            "playback-open-mode",
            new SettingsTrailingLabel(trKey(m_openFullscreen ? QStringLiteral("player.openMode.full")
                                                             : QStringLiteral("player.openMode.half"))),
            [this](QWidget *r) { (void)pickPlayerOpenMode(r); });
    if (auto *downloads = EpisodeDownloadService::to()) {
        // The switch can outlive the service, so its callback holds a guarded pointer and ignores
        // a toggle once the service is gone.
        QPointer<EpisodeDownloadService> guarded(downloads);
        auto *cellular = makeSettingsSwitchTile(SettingsGlyph::antenna,
                                                trKey(QStringLiteral("settings.playback.cellularCache")),
                                                downloads->cellularAllowed.value(), [guarded](bool on) {
                                                    if (guarded)
                                                        (void)guarded->setCellularAllowed(on);
                                                });
        cellular->setObjectName(QStringLiteral("playback-cellular"));
        rows << cellular;
    }
    if (StorageService::to())
        rows << row(
            SettingsGlyph::archive, QStringLiteral("storage.title"), "playback-storage", nullptr,
            [](QWidget *) { AppNav::pushInTab(QStringLiteral("/settings/storage"), AppNav::kSettingsNav); });
    auto *group = new SettingsGroup(rows);
    group->setObjectName(QStringLiteral("playback-settings-group"));
    column()->addWidget(group);
    column()->addStretch(1);
}

qk::Future<QVariant> PlaybackSettingsPage::pickDefaultSpeed(QWidget *row)
{
    // Each reported speed is stored at once, also after the page has closed.
    PlaybackPreferences prefs = m_prefs;
    // The weak pointer expires once the page has released m_alive. It must be tested before any
    // use of the captured this, which would otherwise dangle if the popover reports after the page
    // is destroyed.
    std::weak_ptr<bool> alive = m_alive;
    return showSpeedSliderSheet(
        row,
        [this, prefs, alive](double speed) mutable {
            (void)prefs.writeSpeed(speed);
            if (alive.expired())
                return;
            // The field is updated along with the label, because the next rebuild and the next
            // opening of the picker both start from m_speed.
            m_speed = PlaybackPreferences::clampSpeed(speed);
            if (m_speedLabel)
                m_speedLabel->setText(speedLabel(m_speed));
        },
        trKey(QStringLiteral("settings.playback.defaultSpeed")), m_speed);
}

// Serves both skip rows; skipBack chooses the title, the setter, the field and the label, and the
// four must stay in step.
qk::Future<QVariant> PlaybackSettingsPage::pickSkipSeconds(QWidget *row, bool skipBack)
{
    PlaybackPreferences prefs = m_prefs;
    std::weak_ptr<bool> alive = m_alive;
    const QString title = trKey(skipBack ? QStringLiteral("settings.playback.skipBack")
                                         : QStringLiteral("settings.playback.skipForward"));
    auto onChanged = [this, prefs, alive, skipBack](int seconds) mutable {
        // With a running player the value goes to the player alone; the preferences are written
        // directly only when there is none. This happens before the liveness test, so a change is
        // not lost when the page has closed.
        if (auto *player = AudioPlayerService::to())
            (void)(skipBack ? player->setSkipBackSeconds(seconds) : player->setSkipForwardSeconds(seconds));
        else
            (void)(skipBack ? prefs.writeSkipBackSeconds(seconds) : prefs.writeSkipForwardSeconds(seconds));
        if (alive.expired())
            return;
        const int shown = PlaybackPreferences::clampSkipSeconds(seconds);
        (skipBack ? m_skipBack : m_skipForward) = shown;
        if (auto label = skipBack ? m_skipBackLabel : m_skipForwardLabel)
            label->setText(secondsLabel(shown));
    };
    const int initial = skipBack ? m_skipBack : m_skipForward;
    AdaptivePopoverOptions options;
    options.backgroundColor = ViewTheme::current().tokens.surface;
    return showAdaptivePopover(
        row,
        [title, initial, onChanged](OverlayRoute &) -> QWidget * {
            return new SkipSecondsSliderSheet(title, initial, onChanged);
        },
        SkipSecondsSliderSheet::kWidth, options);
}

qk::Future<void> PlaybackSettingsPage::pickSubtitleMode(QWidget *row)
{
    auto *subtitles = SubtitleSettingsService::maybe();
    if (!subtitles)
        return qk::Future<void>::ready();
    QList<SettingsOption<SubtitleDisplayMode>> options;
    for (SubtitleDisplayMode mode : {SubtitleDisplayMode::bilingual, SubtitleDisplayMode::original,
                                     SubtitleDisplayMode::translation, SubtitleDisplayMode::off})
        options.append({trKey(SubtitleDisplayModes::labelKey(mode)), subtitles->mode.value() == mode, mode});
    const qk::Future<std::optional<SubtitleDisplayMode>> picked =
        showSettingsOptionSheet(row, options, trKey(QStringLiteral("settings.subtitleMode")));
    // The sheet may be answered after the service is gone. The callback does not capture the page,
    // so it needs no liveness test; the listener from the constructor refreshes the row once the
    // mode changes.
    QPointer<SubtitleSettingsService> guarded(subtitles);
    qk::Promise<void> done;
    // A failed or dismissed sheet changes nothing, yet the returned future still completes
    // normally, so callers cannot tell a pick from a dismissal.
    picked.onFinished([picked, guarded, done] {
        if (!picked.hasError() && picked.result() && guarded)
            (void)guarded->setMode(*picked.result());
        done.setValue();
    });
    return done.future();
}

qk::Future<void> PlaybackSettingsPage::pickPlayerOpenMode(QWidget *row)
{
    const QList<SettingsOption<bool>> options = {
        {trKey(QStringLiteral("player.openMode.half")), !m_openFullscreen, false},
        {trKey(QStringLiteral("player.openMode.full")), m_openFullscreen, true},
    };
    const qk::Future<std::optional<bool>> picked =
        showSettingsOptionSheet(row, options, trKey(QStringLiteral("settings.playback.playerOpenMode")));
    std::weak_ptr<bool> alive = m_alive;
    qk::Promise<void> done;
    // picked.result() is an optional bool, and the condition tests whether there is an answer, not
    // what it is. Choosing the half mode yields a present false and must be stored like true.
    // Unlike the speed and skip callbacks, this one writes through the page's own m_prefs, so the
    // liveness test has to cover the write too.
    picked.onFinished([this, picked, alive, done] {
        // A pick that completes after the page closed is dropped.
        if (!picked.hasError() && picked.result() && !alive.expired()) {
            (void)m_prefs.writePlayerOpenFullscreen(*picked.result());
            // Must be set before the queued rebuild runs, since the row's label and the marked
            // option are both derived from this field.
            m_openFullscreen = *picked.result();
            queueRebuild();
        }
        done.setValue();
    });
    return done.future();
}
