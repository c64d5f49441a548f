// The playback settings page ("/playback-settings"): default speed, skip intervals, default
// subtitles, the wide layout's player open mode, cellular downloads and the way to storage. It
// stores nothing itself; the owning services and PlaybackPreferences do.
#pragma once

#include "features/settings/settings_page.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/audio/playback_preferences.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QVariant>

#include <functional>
#include <memory>

class SettingsTrailingLabel;
class SettingsTile;

// The skip slider's tick marks: of its 56 division positions only every fifth is painted (5 s,
// 10 s, … 60 s), in the active colour up to the thumb's centre and the inactive colour beyond.
struct FiveSecondTickMarkShape
{
    static constexpr int kDivisions = 55;
    struct Mark
    {
        double x;
        QColor color;
    };
    // The division index of a mark at x on a track from left to right.
    static int indexAt(double x, double left, double right);
    // The marks that paint, of all division positions of the track; an unset colour paints none.
    static QList<Mark> marks(const QRectF &track, double thumbCenterX, const QColor &active,
                             const QColor &inactive);
    static void paint(QPainter &p, const QRectF &track, double thumbCenterX, const QColor &active,
                      const QColor &inactive);
};

// The skip-interval sheet: a header with the value, a 5–60 s slider (one step per second) and its
// end labels. Each new whole second is reported once; there is no confirm button.
class SkipSecondsSliderSheet : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    SkipSecondsSliderSheet(const QString &title, int initialSeconds, std::function<void(int)> onChanged,
                           QWidget *parent = nullptr);
    int seconds() const { return m_seconds; }
    // A slider report: rounded and clamped; a new integer updates the header and is reported.
    void setSliderValue(double value);
    QWidget *slider() const { return m_slider; }
    // The slider's value under an x of the slider widget.
    double valueAt(double x) const;

private:
    void refresh();
    QString m_title;
    int m_seconds;
    std::function<void(int)> m_onChanged;
    class QLabel *m_value;
    QWidget *m_slider;
};

class PlaybackSettingsPage : public SettingsPage
{
    Q_OBJECT
public:
    explicit PlaybackSettingsPage(QWidget *parent = nullptr);
    ~PlaybackSettingsPage() override;

    double defaultSpeed() const { return m_speed; }
    int skipBack() const { return m_skipBack; }
    int skipForward() const { return m_skipForward; }
    bool openFullscreen() const { return m_openFullscreen; }
    static QString speedLabel(double speed);
    static QString secondsLabel(int seconds);

    qk::Future<QVariant> pickDefaultSpeed(QWidget *row);
    qk::Future<QVariant> pickSkipSeconds(QWidget *row, bool skipBack);
    qk::Future<void> pickSubtitleMode(QWidget *row);
    qk::Future<void> pickPlayerOpenMode(QWidget *row);

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent *) override;

private:
    PlaybackPreferences m_prefs;
    double m_speed;
    int m_skipBack;
    int m_skipForward;
    bool m_openFullscreen;
    bool m_wide = false;
    QPointer<SettingsTrailingLabel> m_speedLabel, m_skipBackLabel, m_skipForwardLabel;
    QList<qk::Worker> m_workers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
