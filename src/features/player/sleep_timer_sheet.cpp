#include "features/player/sleep_timer_sheet.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "features/player/sheet_controls.h"
#include "services/audio/sleep_timer_service.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/settings_rows.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {
constexpr int kMax = SleepTimerService::kMaxMinutes;
constexpr int kSide = 20;
constexpr int kTitleTop = 16, kTitleHeight = 28;
constexpr int kSwitchTop = kTitleTop + kTitleHeight + 4, kSwitchHeight = 36;
constexpr int kRemainingTop = kSwitchTop + kSwitchHeight, kRemainingHeight = 22;
constexpr int kRulerTop = kRemainingTop + kRemainingHeight + 4, kRulerHeight = 44;
constexpr int kTicksTop = kRulerTop + kRulerHeight, kTicksHeight = 28;
constexpr int kButtonsTop = kTicksTop + kTicksHeight + 4, kButtonsHeight = 44;
constexpr int kHeight = kButtonsTop + kButtonsHeight + 12;
} // namespace

// The minutes ruler: a drag moves only the sheet's value, the release applies it; the arrows step
// by a minute.
class SleepTimerRuler : public SheetRuler
{
public:
    explicit SleepTimerRuler(SleepTimerSheet *sheet)
        : SheetRuler(sheet)
        , m_sheet(sheet)
    {
        setObjectName(QStringLiteral("sleep-timer-slider"));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(trKey(QStringLiteral("player.sleepTimer")));
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ViewTheme theme = ViewTheme::current();
        const double inset = SleepTimerSheet::kInset, span = std::max(1.0, width() - 2 * inset),
                     cy = height() / 2.0;
        const double knobX = inset + double(m_sheet->minutes()) / kMax * span;
        p.setPen(QPen(theme.tokens.separator, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(inset, cy), QPointF(inset + span, cy));
        if (m_sheet->minutes() > 0) {
            p.setPen(QPen(theme.tokens.accent, 4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(inset, cy), QPointF(knobX, cy));
        }
        p.setPen(Qt::NoPen);
        if (dragging() || hasFocus()) {
            p.setBrush(withOpacity(theme.tokens.accent, 0.14));
            p.drawEllipse(QPointF(knobX, cy), 16, 16);
        }
        p.setBrush(theme.tokens.accent);
        p.drawEllipse(QPointF(knobX, cy), 9, 9);
        p.setBrush(theme.tokens.surface);
        p.drawEllipse(QPointF(knobX, cy), 3, 3);
    }
    void dragTo(double x) override { m_sheet->dragTo(x); }
    void dragEnded(double x) override
    {
        m_sheet->dragTo(x);
        m_sheet->endDrag();
    }
    void tapped(double x) override { m_sheet->select(SleepTimerSheet::minutesAt(x, width())); }
    void stepped(int direction) override { m_sheet->select(m_sheet->minutes() + direction); }

private:
    SleepTimerSheet *m_sheet;
};

namespace {

// A tick label under the ruler: its number, spoken as minutes; a tap selects its value.
class SleepTickLabel : public QWidget
{
public:
    SleepTickLabel(int minutes, std::function<void()> tap, QWidget *parent)
        : QWidget(parent)
        , m_minutes(minutes)
        , m_tap(std::move(tap))
    {
        setObjectName(QStringLiteral("sleep-timer-tick-%1").arg(minutes));
        setAccessibleName(SleepTimerSheet::minutesLabel(minutes));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(44, kTicksHeight);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const ViewTheme theme = ViewTheme::current();
        const bool edge = m_minutes == 0 || m_minutes == kMax;
        p.setFont(edge ? TextStyles::font(TextStyles::Role::labelSmall)
                       : TextStyles::font(TextStyles::Role::labelMedium, QFont::Bold));
        p.setPen(edge ? theme.onSurfaceVariant() : theme.scheme.onSurface);
        p.drawText(rect(), Qt::AlignHCenter | Qt::AlignTop, QString::number(m_minutes));
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            m_tap();
    }

private:
    int m_minutes;
    std::function<void()> m_tap;
};

} // namespace

SleepTimerSheet::SleepTimerSheet(SleepTimerService &timer, QWidget *parent)
    : QWidget(parent)
    , m_timer(timer)
{
    setObjectName(QStringLiteral("sleep-timer-sheet"));
    followTheme(this);
    if (const auto left = timer.remaining.value())
        m_minutes = std::clamp(int((*left + 59999) / 60000), 0, kMax);
    m_ruler = new SleepTimerRuler(this);
    m_switch = new SettingsSwitch(timer.endOfEpisode.value(), this);
    m_switch->setObjectName(QStringLiteral("sleep-timer-end-of-episode"));
    m_switch->setAccessibleName(trKey(QStringLiteral("player.sleepTimer.endOfEpisode")));
    connect(m_switch, &SettingsSwitch::toggledByUser, this, [this](bool on) {
        if (on) {
            m_timer.startEndOfEpisode();
            showMinutes(0);
        } else {
            m_timer.cancel();
        }
    });
    m_decrease = new SheetChevronButton(
        false, [this] { select(m_minutes - kStep); }, this);
    m_decrease->setObjectName(QStringLiteral("sleep-timer-decrease"));
    m_decrease->setToolTip(trKey(QStringLiteral("player.sleepTimer.decrease")));
    m_decrease->setAccessibleName(m_decrease->toolTip());
    m_increase = new SheetChevronButton(
        true, [this] { select(m_minutes + kStep); }, this);
    m_increase->setObjectName(QStringLiteral("sleep-timer-increase"));
    m_increase->setToolTip(trKey(QStringLiteral("player.sleepTimer.increase")));
    m_increase->setAccessibleName(m_increase->toolTip());
    for (int v : kTicks)
        m_tickLabels.push_back(new SleepTickLabel(
            v, [this, v] { select(v); }, this));
    m_watchers.push_back(timer.remaining.listen(this, [this] { update(); }));
    m_watchers.push_back(timer.endOfEpisode.listen(this, [this] { refresh(); }));
    setMinimumWidth(240);
    setFixedHeight(kHeight);
    resize(kWidth, kHeight);
    refresh();
}

SleepTimerSheet::~SleepTimerSheet()
{
    for (auto &w : m_watchers)
        w.cancel();
}

QWidget *SleepTimerSheet::ruler() const
{
    return m_ruler;
}

int SleepTimerSheet::minutesAt(double x, double w)
{
    const double f = std::clamp((x - kInset) / std::max(1.0, w - 2 * kInset), 0.0, 1.0);
    return int(std::lround(f * kMax));
}

QString SleepTimerSheet::minutesLabel(int minutes)
{
    if (minutes <= 0)
        return trKey(QStringLiteral("player.sleepTimer.offLabel"));
    return trParams(QStringLiteral("player.sleepTimer.minutes"),
                    {{QStringLiteral("minutes"), QString::number(minutes)}});
}

QString SleepTimerSheet::remainingText() const
{
    const auto left = m_timer.remaining.value();
    if (!left)
        return {};
    // Whole seconds rounded up, so a fresh 5-minute countdown reads 5:00 rather than 4:59.
    const qint64 seconds = std::max<qint64>(0, (*left + 999) / 1000);
    const QString time = QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return trParams(QStringLiteral("player.sleepTimer.remaining"), {{QStringLiteral("time"), time}});
}

void SleepTimerSheet::showMinutes(int minutes)
{
    m_minutes = std::clamp(minutes, 0, kMax);
    refresh();
}

void SleepTimerSheet::select(int minutes)
{
    showMinutes(minutes);
    if (m_minutes > 0)
        m_timer.startCountdown(m_minutes);
    else
        m_timer.cancel();
}

void SleepTimerSheet::dragTo(double x)
{
    showMinutes(minutesAt(x, m_ruler->width()));
}

void SleepTimerSheet::endDrag()
{
    select(m_minutes);
}

void SleepTimerSheet::refresh()
{
    m_switch->setChecked(m_timer.endOfEpisode.value());
    m_decrease->setEnabled(m_minutes >= 1);
    m_increase->setEnabled(m_minutes <= kMax - 1);
    m_ruler->setAccessibleDescription(minutesLabel(m_minutes));
    m_ruler->update();
    update();
}

void SleepTimerSheet::resizeEvent(QResizeEvent *)
{
    m_ruler->setGeometry(kSide, kRulerTop, width() - 2 * kSide, kRulerHeight);
    m_switch->move(width() - 24 - m_switch->width(), kSwitchTop + (kSwitchHeight - m_switch->height()) / 2);
    const double span = std::max(1.0, m_ruler->width() - 2 * kInset);
    for (size_t i = 0; i < m_tickLabels.size(); ++i) {
        const double cx = kSide + kInset + double(kTicks[i]) / kMax * span;
        m_tickLabels[i]->move(int(std::lround(cx)) - m_tickLabels[i]->width() / 2, kTicksTop);
    }
    const int centre = width() / 2;
    m_decrease->move(centre - 12 - m_decrease->width(), kButtonsTop);
    m_increase->move(centre + 12, kButtonsTop);
}

void SleepTimerSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewTheme theme = ViewTheme::current();
    const QRectF title(24, kTitleTop, width() - 48, kTitleHeight);
    QFont heading = TextStyles::font(TextStyles::Role::titleMedium, QFont::ExtraBold);
    p.setFont(heading);
    p.setPen(theme.scheme.onSurface);
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, trKey(QStringLiteral("player.sleepTimer")));
    p.setPen(theme.tokens.accent);
    p.drawText(title, Qt::AlignRight | Qt::AlignVCenter, minutesLabel(m_minutes));

    const QRectF switchRow(24, kSwitchTop, m_switch->x() - 24 - 12, kSwitchHeight);
    p.setFont(TextStyles::font(TextStyles::Role::bodyMedium));
    p.setPen(theme.scheme.onSurface);
    p.drawText(switchRow, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(trKey(QStringLiteral("player.sleepTimer.endOfEpisode")),
                                                  Qt::ElideRight, switchRow.width()));

    const QString left = remainingText();
    if (!left.isEmpty()) {
        p.setFont(TextStyles::font(TextStyles::Role::labelMedium));
        p.setPen(theme.onSurfaceVariant());
        p.drawText(QRectF(24, kRemainingTop, width() - 48, kRemainingHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, left);
    }
}

qk::Future<QVariant> showSleepTimerSheet(QWidget *context)
{
    auto *timer = SleepTimerService::to();
    if (!timer)
        return qk::Future<QVariant>::ready(QVariant());
    AdaptivePopoverOptions options;
    options.backgroundColor = PodcastTokens::of(context).surface;
    options.useSafeArea = true;
    return showAdaptivePopover(
        context, [timer](OverlayRoute &) -> QWidget * { return new SleepTimerSheet(*timer); },
        SleepTimerSheet::kWidth, options);
}
