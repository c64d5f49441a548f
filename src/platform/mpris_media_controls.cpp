/*
 * Shows the player to the Linux desktop over D-Bus as an MPRIS media player and passes the
 * desktop's commands to a MediaHandler. Two adaptors, children of MprisMediaControls, answer the
 * D-Bus calls and read their state from it. In the other direction publishItem() and
 * publishState() store what is playing and send only the properties that changed. Nothing is sent
 * until start() has registered the object and a service name. SystemMediaControls holds the one
 * instance for the process, created by init() and dropped when the application quits.
 */
#include "platform/mpris_media_controls.h"

#include "platform/registry.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <algorithm>
#include <cmath>

namespace qk {

namespace {
// The interface counts time in microseconds, the player in milliseconds; conversions happen at
// this border.
constexpr qint64 kUsPerMs = 1000;
}

// org.mpris.MediaPlayer2: who the player is.
class MprisRootAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supported)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supported)
public:
    explicit MprisRootAdaptor(QObject *parent)
        : QDBusAbstractAdaptor(parent)
    {}
    // Matches Quit() below, which does nothing.
    bool canQuit() const { return false; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Quokka"); }
    // The installed desktop file's name without ".desktop" (data/quokka.desktop is installed as
    // tech.wombeck.quokka.desktop).
    QString desktopEntry() const { return QStringLiteral("tech.wombeck.quokka"); }
    // Empty lists tell the desktop that no address can be opened here, in line with OpenUri()
    // doing nothing.
    QStringList supported() const { return {}; }

public Q_SLOTS:
    void Raise()
    {
        if (auto *raise = Registry::instance().require<MediaControlsRaise>())
            raise->raise();
    }
    void Quit() {}
};

// org.mpris.MediaPlayer2.Player: the state and the transport.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ hasItem)
    Q_PROPERTY(bool CanGoPrevious READ hasItem)
    Q_PROPERTY(bool CanPlay READ hasItem)
    Q_PROPERTY(bool CanPause READ hasItem)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)
public:
    // The controls are also the adaptor's parent, so the plain pointer m_c needs no ownership.
    MprisPlayerAdaptor(MprisMediaControls *controls, QObject *parent)
        : QDBusAbstractAdaptor(parent)
        , m_c(controls)
    {}
    QString playbackStatus() const { return m_c->playbackStatus(); }
    double rate() const { return m_c->state().speed; }
    // A rate outside the player's range is brought into it; 0 pauses, as the interface asks.
    void setRate(double rate)
    {
        // Negative, infinite and NaN rates are dropped before the clamp, since clamping NaN would
        // let it through.
        if (!std::isfinite(rate) || rate < 0)
            return;
        if (rate == 0) {
            Pause();
            return;
        }
        m_c->handler().setSpeed(std::clamp(rate, minimumRate(), maximumRate()));
    }
    double minimumRate() const { return MprisMediaControls::kMinimumRate; }
    double maximumRate() const { return MprisMediaControls::kMaximumRate; }
    QVariantMap metadata() const { return m_c->metadata(); }
    double volume() const { return m_c->state().volume; }
    void setVolume(double volume)
    {
        if (std::isfinite(volume))
            m_c->handler().setVolume(std::clamp(volume, 0.0, 1.0));
    }
    // Asked from the handler at each read, because the position in the last published state grows
    // old during playback.
    qlonglong position() const { return m_c->item() ? m_c->handler().currentPositionMs() * kUsPerMs : 0; }
    bool hasItem() const { return m_c->item().has_value(); }
    bool canSeek() const { return m_c->canSeek(); }
    bool canControl() const { return true; }

public Q_SLOTS:
    void Play()
    {
        if (hasItem())
            m_c->handler().play();
    }
    void Pause()
    {
        if (hasItem())
            m_c->handler().pause();
    }
    void PlayPause()
    {
        if (!hasItem())
            return;
        // Decided by the last published state, so a press that arrives before the handler has
        // published a change still acts on the old one.
        if (m_c->state().playing)
            m_c->handler().pause();
        else
            m_c->handler().play();
    }
    void Stop()
    {
        if (hasItem())
            m_c->handler().stop();
    }
    void Next()
    {
        if (hasItem())
            m_c->pressOuter(true);
    }
    void Previous()
    {
        if (hasItem())
            m_c->pressOuter(false);
    }
    void Seek(qlonglong offsetUs)
    {
        if (!canSeek())
            return;
        // The offset may be negative and may overshoot, as seekTo() clamps it. At 5,000 ms an
        // offset of -10,000,000 µs gives -5,000 ms and ends at 0.
        m_c->seekTo(m_c->handler().currentPositionMs() + offsetUs / kUsPerMs);
    }
    void SetPosition(const QDBusObjectPath &trackId, qlonglong positionUs)
    {
        // A stale track id (the desktop still showing an earlier episode) is ignored.
        if (!canSeek() || trackId.path() != m_c->trackId() || positionUs < 0)
            return;
        // canSeek() has already made sure of an item with a positive duration, so the dereference
        // holds. A position past the end is ignored here, whereas Seek() clamps it.
        const qint64 duration = m_c->item()->durationMs.value_or(0);
        if (positionUs / kUsPerMs > duration)
            return;
        m_c->seekTo(positionUs / kUsPerMs);
    }
    void OpenUri(const QString &) {}

Q_SIGNALS:
    void Seeked(qlonglong positionUs);

private:
    MprisMediaControls *m_c;
    friend class MprisMediaControls;
};

// The handler must not be null. The adaptors are created before start(), which exports whatever
// adaptors this object has, and the handler is attached last, when the object is complete.
MprisMediaControls::MprisMediaControls(QDBusConnection bus, std::unique_ptr<MediaHandler> handler,
                                       QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_handler(std::move(handler))
{
    new MprisRootAdaptor(this);
    m_player = new MprisPlayerAdaptor(this, this);
    m_handler->attach(this);
}

MprisMediaControls::~MprisMediaControls()
{
    // After the application is gone the bus connection is too; nothing is left to unregister.
    if (m_registered && QCoreApplication::instance()) {
        m_bus.unregisterObject(kObjectPath);
        m_bus.unregisterService(m_serviceName);
    }
}

bool MprisMediaControls::start(QString *error)
{
    if (!m_bus.isConnected()) {
        if (error)
            *error = m_bus.lastError().message().isEmpty() ? QStringLiteral("no session bus")
                                                           : m_bus.lastError().message();
        return false;
    }
    // The object goes up before the name, so a client that reacts to the name appearing finds the
    // player already there.
    if (!m_bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) {
        if (error)
            *error = QStringLiteral("the player object could not be registered");
        return false;
    }
    m_serviceName = kServiceName;
    if (!m_bus.registerService(m_serviceName)) {
        // Another running copy holds the plain name.
        m_serviceName =
            kServiceName + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
        if (!m_bus.registerService(m_serviceName)) {
            // With no name obtained the object is withdrawn too, and m_registered stays false, so
            // the destructor has nothing to undo.
            m_bus.unregisterObject(kObjectPath);
            if (error)
                *error = m_bus.lastError().message();
            return false;
        }
    }
    m_registered = true;
    return true;
}

qk::Future<void> MprisMediaControls::configure(const MediaControlsConfig &config)
{
    m_config = config;
    return qk::Future<void>::ready();
}

QString MprisMediaControls::trackIdFor(const QString &showId, const QString &guid)
{
    // Hashing turns ids with arbitrary characters into hex digits, which a D-Bus object path
    // allows. The newline keeps pairs apart that would otherwise join alike, such as "ab" with "c"
    // and "a" with "bc".
    const QByteArray key = showId.toUtf8() + '\n' + guid.toUtf8();
    return QStringLiteral("/tech/wombeck/quokka/track/t") +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
}

QString MprisMediaControls::trackId() const
{
    return m_item ? trackIdFor(m_item->showId, m_item->id) : kNoTrack;
}

QString MprisMediaControls::playbackStatus() const
{
    if (!m_item)
        return QStringLiteral("Stopped");
    return m_state.playing ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

bool MprisMediaControls::canSeek() const
{
    // An item with a missing or zero duration cannot be sought in; SetPosition and seekTo() need a
    // known end.
    return m_item && m_item->durationMs.value_or(0) > 0;
}

QVariantMap MprisMediaControls::metadata() const
{
    QVariantMap m;
    // The track id is present even without an item, when it is kNoTrack.
    m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId())));
    if (!m_item)
        return m;
    m.insert(QStringLiteral("xesam:title"), m_item->title);
    m.insert(QStringLiteral("xesam:album"), m_item->album);
    // The interface defines the artist as a list, so the single name is wrapped in one.
    if (m_item->artist)
        m.insert(QStringLiteral("xesam:artist"), QStringList{*m_item->artist});
    // 90,000 ms becomes 90,000,000 µs. An unknown duration leaves the entry out instead of
    // reporting 0.
    if (m_item->durationMs)
        m.insert(QStringLiteral("mpris:length"), qlonglong(*m_item->durationMs * kUsPerMs));
    if (m_item->artUri)
        m.insert(QStringLiteral("mpris:artUrl"), m_item->artUri->toString(QUrl::FullyEncoded));
    return m;
}

// A snapshot taken before and after a change, for diff() to compare. Position is left out because
// it moves all the time during playback; jumps are announced by Seeked instead.
QVariantMap MprisMediaControls::playerProperties() const
{
    return {{QStringLiteral("PlaybackStatus"), playbackStatus()},
            {QStringLiteral("Rate"), m_state.speed},
            {QStringLiteral("Volume"), m_state.volume},
            {QStringLiteral("Metadata"), metadata()},
            {QStringLiteral("CanGoNext"), m_item.has_value()},
            {QStringLiteral("CanGoPrevious"), m_item.has_value()},
            {QStringLiteral("CanPlay"), m_item.has_value()},
            {QStringLiteral("CanPause"), m_item.has_value()},
            {QStringLiteral("CanSeek"), canSeek()}};
}

void MprisMediaControls::emitChanged(const QString &interface, const QVariantMap &changed)
{
    if (!m_registered || changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    // The empty list is the signal's third part, the properties that changed without a value being
    // sent; here each change carries its value.
    signal << interface << changed << QStringList();
    m_bus.send(signal);
}

namespace {

QVariantMap diff(const QVariantMap &before, const QVariantMap &after)
{
    QVariantMap changed;
    // Metadata is one entry of the snapshot, so a new title alone sends the whole metadata map
    // again.
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (before.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    return changed;
}

} // namespace

void MprisMediaControls::publishItem(const std::optional<MediaItem> &item)
{
    if (item == m_item)
        return;
    // The old snapshot has to be taken before m_item is replaced, or the two would be equal and
    // nothing would be sent.
    const QVariantMap before = playerProperties();
    m_item = item;
    emitChanged(QStringLiteral("org.mpris.MediaPlayer2.Player"), diff(before, playerProperties()));
}

void MprisMediaControls::publishState(const MediaPlaybackState &state)
{
    // Where playback would be now had nobody moved it.
    const bool jumped = m_hasState && m_item && [&] {
        // From 10,000 ms at speed 1.5, 2,000 ms on the clock lead to an expected 13,000 ms; only a
        // report further from that than the tolerance counts as a jump. While paused the expected
        // position stands still. This must run before the state is replaced and the clock
        // restarted below.
        const qint64 elapsed = m_state.playing ? qint64(double(m_stateClock.elapsed()) * m_state.speed) : 0;
        return std::abs(state.positionMs - (m_state.positionMs + elapsed)) > kSeekToleranceMs;
    }();
    const QVariantMap before = playerProperties();
    m_state = state;
    m_hasState = true;
    m_stateClock.restart();
    emitChanged(QStringLiteral("org.mpris.MediaPlayer2.Player"), diff(before, playerProperties()));
    // Sent after the property changes, so a client handling the jump already has the new status
    // and rate.
    if (jumped && m_registered)
        Q_EMIT m_player->Seeked(qlonglong(state.positionMs * kUsPerMs));
}

void MprisMediaControls::pressOuter(bool next)
{
    if (m_state.controls.isEmpty())
        return;
    // Next presses the last of the published controls and Previous the first, so what the
    // desktop's buttons do follows the order of that list. With a single control both do the same,
    // and a control not listed here is ignored.
    switch (next ? m_state.controls.last() : m_state.controls.first()) {
    case MediaControl::skipToNext:
        m_handler->skipToNext();
        break;
    case MediaControl::skipToPrevious:
        m_handler->skipToPrevious();
        break;
    case MediaControl::fastForward:
        m_handler->fastForward();
        break;
    case MediaControl::rewind:
        m_handler->rewind();
        break;
    default:
        break;
    }
}

void MprisMediaControls::seekTo(qint64 positionMs)
{
    // Without a known duration the range shrinks to 0, so callers check canSeek() first.
    const qint64 duration = m_item ? m_item->durationMs.value_or(0) : 0;
    m_handler->seek(std::clamp<qint64>(positionMs, 0, duration));
}

// ---- the process's facility ----

namespace {
std::unique_ptr<SystemMediaControls> &facility()
{
    // Created on first use and the sole owner of the installed controls; resetting it destroys
    // them, which takes the player off the bus.
    static std::unique_ptr<SystemMediaControls> controls;
    return controls;
}
} // namespace

SystemMediaControls *SystemMediaControls::instance()
{
    return facility().get();
}

void SystemMediaControls::install(std::unique_ptr<SystemMediaControls> controls)
{
    // Replaces and destroys earlier controls; a null pointer just removes them.
    facility() = std::move(controls);
}

qk::Future<void> SystemMediaControls::init(const MediaControlsConfig &config,
                                           std::function<std::unique_ptr<MediaHandler>()> builder)
{
    // A second call keeps the running controls: its config is not applied and its builder is not
    // called.
    if (facility())
        return qk::Future<void>::ready();
    // The builder runs before the bus is tried, so a failed start destroys the new handler along
    // with the controls. The facility stays empty then, and init() can be called again.
    auto controls = std::make_unique<MprisMediaControls>(QDBusConnection::sessionBus(), builder());
    QString error;
    if (!controls->start(&error))
        return qk::Future<void>::failed(std::make_exception_ptr(std::runtime_error(error.toStdString())));
    (void)controls->configure(config);
    facility() = std::move(controls);
    // The facility leaves the bus with the application, before the bus connection closes.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { facility().reset(); });
    return qk::Future<void>::ready();
}

} // namespace qk

#include "mpris_media_controls.moc"
