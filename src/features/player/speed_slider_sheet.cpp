#include "features/player/speed_slider_sheet.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "features/player/sheet_controls.h"
#include "services/audio/playback_preferences.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/view_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace {
constexpr double kMin = 0.5, kMax = 2.0;
constexpr int kRulerTop = 16 + 32, kRulerHeight = 44, kLabelsHeight = 44, kButtonsHeight = 44;
const double kPresets[] = {0.5, 1.0, 1.5, 2.0};
} // namespace

QString trimSpeedLabel(double speed)
{
    if (std::abs(speed - std::round(speed)) < 1e-9)
        return QString::number(qint64(std::llround(speed)));
    QString s = QString::number(speed, 'f', 2);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    return s;
}

// The ruler: the knob follows the pointer unrounded while dragging.
class SpeedRuler : public SheetRuler
{
public:
    explicit SpeedRuler(SpeedSliderSheet *sheet)
        : SheetRuler(sheet)
        , m_sheet(sheet)
    {
        setObjectName(QStringLiteral("speed-ruler"));
        setAccessibleName(sheet->property("title").toString());
        m_anim.setDuration(120);
        m_anim.setEasingCurve(QEasingCurve::OutCubic);
        connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_drawn = v.toDouble();
            update();
        });
        m_drawn = sheet->speed();
        followTheme(this);
    }
    void retarget()
    {
        const double target = m_sheet->dragPosition().value_or(m_sheet->speed());
        m_anim.stop();
        if (m_sheet->dragPosition() || !isVisible()) {
            m_drawn = target;
            update();
            return;
        }
        m_anim.setStartValue(m_drawn);
        m_anim.setEndValue(target);
        m_anim.start();
    }
    double drawnSpeed() const { return m_drawn; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ViewTheme theme = ViewTheme::current();
        const double inset = SpeedSliderSheet::kInset, span = std::max(1.0, width() - 2 * inset),
                     cy = height() / 2.0;
        const double knobX = inset + (m_drawn - kMin) / (kMax - kMin) * span;
        p.setPen(QPen(theme.tokens.separator, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(inset, cy), QPointF(inset + span, cy));
        p.setPen(QPen(theme.tokens.accent, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(inset, cy), QPointF(knobX, cy));
        p.setPen(Qt::NoPen);
        const QColor tick = theme.onSurfaceVariant();
        for (int i = 0; i <= 15; ++i) {
            const double x = inset + i / 15.0 * span;
            const bool major = i % 5 == 0, played = x <= knobX + 0.01;
            const double w = major ? 2 : 1.5, h = major ? 16 : 8;
            p.setBrush(withOpacity(tick, played ? (major ? 0.9 : 0.6) : (major ? 0.6 : 0.35)));
            p.drawRoundedRect(QRectF(x - w / 2, cy - h / 2, w, h), 1, 1);
        }
        if (m_sheet->dragPosition() || hasFocus()) {
            p.setBrush(withOpacity(theme.tokens.accent, 0.14));
            p.drawEllipse(QPointF(knobX, cy), 16, 16);
        }
        p.setBrush(theme.tokens.accent);
        p.drawEllipse(QPointF(knobX, cy), 8, 8);
    }
    void dragTo(double x) override { m_sheet->dragTo(x); }
    void dragEnded(double) override { m_sheet->endDrag(); }
    void tapped(double x) override { m_sheet->setSpeed(SpeedSliderSheet::positionAt(x, width())); }
    void stepped(int direction) override { m_sheet->setSpeed(m_sheet->speed() + 0.1 * direction); }

private:
    SpeedSliderSheet *m_sheet;
    QVariantAnimation m_anim;
    double m_drawn;
};

SpeedSliderSheet::SpeedSliderSheet(const QString &title, double defaultSpeed,
                                   std::function<void(double)> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_speed(PlaybackPreferences::clampSpeed(defaultSpeed))
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("speed-slider-sheet"));
    setProperty("title", title);
    followTheme(this);
    m_ruler = new SpeedRuler(this);
    m_slower = new SheetChevronButton(
        false, [this] { setSpeed(m_speed - 0.1); }, this);
    m_slower->setObjectName(QStringLiteral("speed-slower"));
    m_slower->setToolTip(trKey(QStringLiteral("player.speed.slower")));
    m_faster = new SheetChevronButton(
        true, [this] { setSpeed(m_speed + 0.1); }, this);
    m_faster->setObjectName(QStringLiteral("speed-faster"));
    m_faster->setToolTip(trKey(QStringLiteral("player.speed.faster")));
    setMinimumWidth(200);
    setFixedHeight(kRulerTop + kRulerHeight + kLabelsHeight + kButtonsHeight + 12);
    resize(kWidth, height());
    refresh();
}

QWidget *SpeedSliderSheet::ruler() const
{
    return m_ruler;
}

double SpeedSliderSheet::positionAt(double x, double w)
{
    return std::clamp((x - kInset) / std::max(1.0, w - 2 * kInset), 0.0, 1.0) * (kMax - kMin) + kMin;
}

void SpeedSliderSheet::setSpeed(double value, std::optional<double> dragPosition)
{
    const double next = PlaybackPreferences::clampSpeed(value);
    const bool changed = std::abs(next - m_speed) > 1e-9;
    m_speed = next;
    m_dragPosition = dragPosition;
    refresh();
    if (changed && m_onChanged)
        m_onChanged(next);
}

void SpeedSliderSheet::dragTo(double x)
{
    const double p = positionAt(x, m_ruler->width());
    setSpeed(p, p);
}

void SpeedSliderSheet::endDrag()
{
    setSpeed(m_speed);
}

void SpeedSliderSheet::refresh()
{
    m_slower->setEnabled(m_speed > kMin + 1e-9);
    m_faster->setEnabled(m_speed < kMax - 1e-9);
    m_ruler->setAccessibleDescription(trimSpeedLabel(m_speed) + QLatin1Char('x'));
    m_ruler->retarget();
    update();
}

void SpeedSliderSheet::resizeEvent(QResizeEvent *)
{
    m_ruler->setGeometry(20, kRulerTop, width() - 40, kRulerHeight);
    const int buttonsTop = kRulerTop + kRulerHeight + kLabelsHeight;
    const int centre = width() / 2;
    m_slower->move(centre - 12 - 44, buttonsTop);
    m_faster->move(centre + 12, buttonsTop);
}

QRectF SpeedSliderSheet::presetRect(int index) const
{
    const double w = m_ruler->width();
    const double cx = 20 + kInset + (kPresets[index] - kMin) / (kMax - kMin) * (w - 2 * kInset);
    return QRectF(cx - 22, kRulerTop + kRulerHeight, 44, 44);
}

void SpeedSliderSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewTheme theme = ViewTheme::current();
    QFont heading = font();
    heading.setPixelSize(16);
    heading.setWeight(QFont::ExtraBold);
    p.setFont(heading);
    const QRectF row(24, 16, width() - 48, 28);
    p.setPen(theme.scheme.onSurface);
    p.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, m_title);
    p.setPen(theme.tokens.accent);
    p.drawText(row, Qt::AlignRight | Qt::AlignVCenter, trimSpeedLabel(m_speed) + QLatin1Char('x'));
    QFont small = font();
    small.setPixelSize(11);
    small.setWeight(QFont::DemiBold);
    p.setFont(small);
    p.setPen(theme.onSurfaceVariant());
    for (int i = 0; i < 4; ++i)
        p.drawText(presetRect(i).adjusted(-10, 0, 10, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip,
                   trimSpeedLabel(kPresets[i]) + QLatin1Char('x'));
}

void SpeedSliderSheet::mouseReleaseEvent(QMouseEvent *e)
{
    for (int i = 0; i < 4; ++i)
        if (presetRect(i).contains(e->position())) {
            setSpeed(kPresets[i]);
            return;
        }
}

qk::Future<QVariant> showSpeedSliderSheet(QWidget *context, std::function<void(double)> onChanged,
                                          const QString &title, double defaultSpeed)
{
    AdaptivePopoverOptions options;
    options.backgroundColor = PodcastTokens::of(context).surface;
    options.useSafeArea = true;
    return showAdaptivePopover(
        context,
        [onChanged = std::move(onChanged), title, defaultSpeed](OverlayRoute &) -> QWidget * {
            return new SpeedSliderSheet(title, defaultSpeed, onChanged);
        },
        SpeedSliderSheet::kWidth, options);
}
