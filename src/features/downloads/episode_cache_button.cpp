/*
 * Draws one episode's download state and turns a press into the matching action. Changes in the
 * download service's statuses or progress call refresh(), which caches look and progress for
 * painting and for assistive technology. A click goes to activate(), which starts, cancels or
 * offers to delete according to the cached look. Starting and deleting are coroutines that wait
 * for dialogs or other answers, during which the button or the service may disappear, so they work
 * on copies and look the service up again after waiting.
 */
#include "features/downloads/episode_cache_button.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "features/auth/require_login.h"
#include "platform/binding.h"
#include "services/download/episode_download_service.h"
#include "widgets/app_snackbar.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/view_theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace {

constexpr double kRingStroke = 2.5;
// The inset and the font size are fractions of the button's size: at 40 pixels the ring is inset
// by 5.6 and the digits are 10 pixels high.
constexpr double kRingInset = 0.14;
// The shortest arc drawn, 2% of the circle, so that a download still at zero shows a visible
// start.
constexpr double kRingMinimum = 0.02;
constexpr double kPercentFont = 0.26;

// Reports the percentage as the button's value to assistive technology.
class CacheButtonAccessible : public QAccessibleWidget
{
public:
    explicit CacheButtonAccessible(QWidget *w)
        : QAccessibleWidget(w, QAccessible::Button)
    {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return static_cast<EpisodeCacheButton *>(widget())->accessibleValue();
        return QAccessibleWidget::text(t);
    }
};

// Qt asks each installed factory in turn, so null leaves other widgets to the rest. The class name
// check is what makes the cast to EpisodeCacheButton in text() valid.
QAccessibleInterface *cacheButtonAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("EpisodeCacheButton") && object && object->isWidgetType())
        return new CacheButtonAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

// The host program answers for the folder the downloads go to.
qk::Future<std::optional<DiskSpace>> diskSpaceFor(EpisodeDownloadService *downloads)
{
    // Without a binding the free space is unknown, which startDownload() treats as no obstacle.
    auto *binding = qk::Binding::instance();
    if (!binding)
        return qk::Future<std::optional<DiskSpace>>::ready(std::nullopt);
    const std::optional<QString> root = downloads->root();
    return readDiskSpace(binding->messenger(), [root] { return root; });
}

} // namespace

qk::Future<std::optional<bool>> showCellularCacheConfirmDialog(QWidget *context)
{
    ConfirmDialogOptions options;
    options.title = trKey(QStringLiteral("download.cellular.title"));
    options.checkLabel = trKey(QStringLiteral("download.cellular.dontAsk"));
    // The service is looked up when the user confirms, as it may have gone while the dialog was
    // open.
    options.onConfirm = [](bool dontAsk) {
        if (auto *downloads = EpisodeDownloadService::to(); downloads && dontAsk)
            (void)downloads->setCellularAllowed(true);
    };
    const qk::Future<bool> confirmed =
        showConfirmDialog(context, trKey(QStringLiteral("download.cellular.confirm")),
                          trKey(QStringLiteral("download.cellular.message")), options);
    qk::Promise<std::optional<bool>> answer;
    // A refusal and a failed dialog both become false, so the answer given here is never an empty
    // optional.
    confirmed.onFinished([answer, confirmed] {
        answer.setValue(!confirmed.hasError() && confirmed.result() ? std::optional<bool>(true)
                                                                    : std::optional<bool>(false));
    });
    return answer.future();
}

EpisodeCacheButton::EpisodeCacheButton(RssEpisode episode, QString showId, std::optional<QString> showTitle,
                                       std::optional<QString> coverUrl, int size, int iconSize,
                                       QWidget *parent)
    : QAbstractButton(parent)
    , m_episode(std::move(episode))
    , m_showId(std::move(showId))
    , m_showTitle(std::move(showTitle))
    , m_coverUrl(std::move(coverUrl))
    , m_size(size)
    , m_iconSize(iconSize)
{
    // The static initialiser runs once per process, so many buttons still install a single
    // factory.
    static const bool installed = [] {
        QAccessible::installFactory(&cacheButtonAccessible);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("episode-cache-button"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    followTheme(this);
    connect(this, &QAbstractButton::clicked, this, [this] { (void)activate(); });
    auto *downloads = EpisodeDownloadService::to();
    // Without the service the button takes no space and registers no watchers, and it stays that
    // way even if a service appears later.
    if (!downloads) {
        setFixedSize(0, 0);
        hide();
        return;
    }
    setFixedSize(size, size);
    m_watchers.push_back(downloads->statuses.listen(this, [this] { refresh(); }));
    m_watchers.push_back(downloads->progress.listen(this, [this] { refresh(); }));
    // The first call sets the look and accessible name from the current state, before any change
    // is reported.
    refresh();
}

EpisodeCacheButton::~EpisodeCacheButton()
{
    // The watchers' callbacks capture this, so they are cancelled before the members go away.
    for (auto &w : m_watchers)
        w.cancel();
}

QSize EpisodeCacheButton::sizeHint() const
{
    return EpisodeDownloadService::to() ? QSize(m_size, m_size) : QSize(0, 0);
}

int EpisodeCacheButton::percent() const
{
    // Rounds to the nearest whole number, so 0.426 gives 43. The painted digits and the accessible
    // value both use it and cannot disagree.
    return int(std::lround(m_progress * 100));
}

QString EpisodeCacheButton::accessibleValue() const
{
    return m_look == Look::progress ? QString::number(percent()) + QLatin1Char('%') : QString();
}

void EpisodeCacheButton::refresh()
{
    auto *downloads = EpisodeDownloadService::to();
    if (!downloads)
        return;
    const auto status = downloads->statusOf(m_showId, m_episode.guid);
    // No status means not downloaded. Any status other than done, whatever its kind, shows the
    // ring and makes a tap cancel.
    const Look look = !status                                  ? Look::idle
                      : *status == EpisodeDownloadStatus::done ? Look::done
                                                               : Look::progress;
    const double progress = downloads->progressOf(m_showId, m_episode.guid);
    // The name is still empty on the first call, which lets that call through even though idle and
    // 0 equal the initial fields.
    if (look == m_look && progress == m_progress && !accessibleName().isEmpty())
        return;
    // Compared before m_progress is overwritten. A step from 0.421 to 0.424 stays at 42 and is not
    // announced, though the ring is still repainted.
    const bool valueChanged = look == Look::progress && percent() != int(std::lround(progress * 100));
    m_look = look;
    m_progress = progress;
    setAccessibleName(trKey(look == Look::idle       ? QStringLiteral("a11y.cache")
                            : look == Look::progress ? QStringLiteral("a11y.cancelCache")
                                                     : QStringLiteral("download.delete.title")));
    // Sent after the fields are updated, because accessibleValue() reads them.
    if (valueChanged && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, accessibleValue());
        QAccessible::updateAccessibility(&event);
    }
    update();
}

qk::Future<void> EpisodeCacheButton::activate()
{
    auto *downloads = EpisodeDownloadService::to();
    // While startDownload() is waiting, further taps end here, so one button cannot open a second
    // sign-in or dialog.
    if (!downloads || m_busy)
        return qk::Future<void>::ready();
    switch (m_look) {
    case Look::progress:
        return downloads->cancel(m_showId, m_episode.guid);
    case Look::done:
        return qk::toFuture(confirmDelete());
    case Look::idle:
        break;
    }
    return qk::toFuture(startDownload());
}

QCoro::Task<> EpisodeCacheButton::startDownload()
{
    QPointer<EpisodeCacheButton> self(this);
    m_busy = true;
    struct Release
    {
        // The destructor clears the busy flag on every way out, early returns and exceptions
        // included, and skips it if the button was destroyed during a wait.
        QPointer<EpisodeCacheButton> button;
        ~Release()
        {
            if (button)
                button->m_busy = false;
        }
    } release{self};
    // Copied before the first wait, since the members are gone if the row is removed meanwhile.
    // The download can then still be queued.
    const RssEpisode episode = m_episode;
    const QString showId = m_showId;
    const std::optional<QString> showTitle = m_showTitle, coverUrl = m_coverUrl;

    const qk::Future<bool> login = requireLogin();
    const bool signedIn = co_await login;
    auto *downloads = EpisodeDownloadService::to();
    if (!signedIn || !downloads)
        co_return;
    const qk::Future<std::optional<DiskSpace>> space = diskSpaceFor(downloads);
    const std::optional<DiskSpace> free = co_await space;
    downloads = EpisodeDownloadService::to();
    if (!downloads)
        co_return;
    // The limit is 1 GiB: 1073741823 free bytes stop the download, 1073741824 let it pass. An
    // unknown amount passes as well.
    if (free && free->free < kMinFreeBytes) {
        // The message needs a visible button to attach to, but the download is dropped either way.
        if (self && self->isVisible()) {
            SnackbarOptions options;
            options.title = trKey(QStringLiteral("storage.lowSpace.title"));
            options.closePrevious = true;
            showAppSnackbar(self, trKey(QStringLiteral("storage.lowSpace.message")), options);
        }
        co_return;
    }
    if (!downloads->cellularAllowed() && downloads->isCellular()) {
        // With no visible button there is nothing to ask from, so mobile data is not used without
        // consent.
        if (!self || !self->isVisible())
            co_return;
        const qk::Future<std::optional<bool>> asked = showCellularCacheConfirmDialog(self);
        const std::optional<bool> go = co_await asked;
        if (go != std::optional<bool>(true))
            co_return;
        downloads = EpisodeDownloadService::to();
        if (!downloads)
            co_return;
    }
    const qk::Future<void> queued = downloads->enqueue(episode, coverUrl, showId, showTitle);
    co_await queued;
}

QCoro::Task<> EpisodeCacheButton::confirmDelete()
{
    QPointer<EpisodeCacheButton> self(this);
    const QString showId = m_showId, guid = m_episode.guid;
    ConfirmDialogOptions options;
    options.title = trKey(QStringLiteral("download.delete.title"));
    options.destructive = true;
    // The episode title is put in after translation, so each translated message needs the @title
    // mark to show it.
    const qk::Future<bool> confirmed = showConfirmDialog(
        this, trKey(QStringLiteral("download.delete.confirm")),
        trKey(QStringLiteral("download.delete.message")).replace(QStringLiteral("@title"), m_episode.title),
        options);
    const bool yes = co_await confirmed;
    auto *downloads = EpisodeDownloadService::to();
    if (!yes || !downloads)
        co_return;
    // Only local copies are used after the dialog, so a confirmed deletion goes ahead even if the
    // button has gone.
    const qk::Future<void> deleted = downloads->deleteDownload(showId, guid);
    co_await deleted;
}

void EpisodeCacheButton::paintEvent(QPaintEvent *)
{
    if (!EpisodeDownloadService::to())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const PodcastTokens tokens = PodcastTokens::of(this);
    // The half-pixel margin keeps the smoothed edge inside the widget: a 40-pixel button gets a
    // circle 39 wide.
    const QRectF circle(0.5, 0.5, m_size - 1, m_size - 1);
    p.setPen(Qt::NoPen);
    p.setBrush(tokens.accentTint);
    p.drawEllipse(circle);
    if (isDown() || underMouse() || hasFocus()) {
        // Pressing tints twice as strongly as hovering or keyboard focus, and wins when they
        // coincide.
        p.setBrush(withOpacity(tokens.accent, isDown() ? 0.16 : 0.08));
        p.drawEllipse(circle);
    }
    const double g = m_iconSize;
    const QRectF icon(circle.center() - QPointF(g / 2, g / 2), QSizeF(g, g));
    if (m_look == Look::progress) {
        const double inset = m_size * kRingInset;
        const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        QPen track(withOpacity(tokens.accent, 0.2), kRingStroke);
        p.setPen(track);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
        QPen arc(tokens.accent, kRingStroke, Qt::SolidLine, Qt::RoundCap);
        p.setPen(arc);
        // Qt counts sixteenths of a degree, anticlockwise from three o'clock: start at twelve, go clockwise.
        const double share = std::clamp(m_progress, kRingMinimum, 1.0);
        // A share of 0.25 gives a span of -1440, a quarter turn clockwise. The minimum of 0.02
        // gives -115, about 7 degrees, even while the text reads 0.
        p.drawArc(ring, 90 * 16, -int(std::lround(share * 360 * 16)));
        QFont f = font();
        f.setPixelSize(std::max(1, int(std::lround(m_size * kPercentFont))));
        f.setWeight(QFont::ExtraBold);
        p.setFont(f);
        p.setPen(tokens.accent);
        p.drawText(QRectF(rect()), Qt::AlignCenter, QString::number(percent()));
        return;
    }
    // The arrow sits in a circle of its own: outlined while not downloaded, filled once done.
    const double stroke = std::max(1.2, g / 12.0);
    // A pen straddles its path, so the outline is pulled in by half its width to end where the
    // filled circle does. An icon of 15 has a stroke of 1.25 and an inset of 0.625.
    const QRectF badge = icon.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    if (m_look == Look::done) {
        p.setPen(Qt::NoPen);
        p.setBrush(tokens.accent);
        p.drawEllipse(icon);
    } else {
        p.setPen(QPen(tokens.accent, stroke));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(badge);
    }
    const double a = g * 0.62;
    // On the filled accent circle an accent arrow would vanish, so the done state draws it in the
    // surface colour.
    Glyphs::paint(p, MediaGlyph::arrowDown, QRectF(icon.center() - QPointF(a / 2, a / 2), QSizeF(a, a)),
                  m_look == Look::done ? tokens.surface : tokens.accent);
}

void EpisodeCacheButton::keyPressEvent(QKeyEvent *e)
{
    // Space is the button's own; Return and Enter press it as well.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        click();
    else
        QAbstractButton::keyPressEvent(e);
}
