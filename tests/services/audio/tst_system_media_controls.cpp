// The desktop media controls: the handler's mapping of the playback service (outer controls by
// length, the media item, cover schemes), and the MPRIS player on a real session bus read and
// driven through the bus as a desktop applet would (properties, change signals, commands, Seeked,
// stale track ids, Raise through the program's own registration), and the start without a bus.
#include "../queue/queue_test_support.h"
#include "features/player/player_surfaces.h"
#include "platform/mpris_media_controls.h"
#include "services/audio/podcast_audio_handler.h"
#include "widgets/overlay_host.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace qk;

Q_DECLARE_METATYPE(qk::MediaControl)

// Records the commands; the test moves the position.
class RecordingHandler : public MediaHandler
{
public:
    QStringList calls;
    // In milliseconds, while the bus counts microseconds: 2500 here is read back as a Position of
    // 2'500'000.
    qint64 position = 0;
    void play() override { calls << QStringLiteral("play"); }
    void pause() override { calls << QStringLiteral("pause"); }
    void stop() override { calls << QStringLiteral("stop"); }
    // The argument becomes part of the entry, so comparing one string list checks the commands,
    // their order and their values together.
    void seek(qint64 ms) override { calls << QStringLiteral("seek:%1").arg(ms); }
    void rewind() override { calls << QStringLiteral("rewind"); }
    void fastForward() override { calls << QStringLiteral("fastForward"); }
    void skipToNext() override { calls << QStringLiteral("next"); }
    void skipToPrevious() override { calls << QStringLiteral("previous"); }
    // Doubles are written in their short form, so 2.0 is recorded as "speed:2" and 0.5 as
    // "speed:0.5".
    void setSpeed(double v) override { calls << QStringLiteral("speed:%1").arg(v); }
    void setVolume(double v) override { calls << QStringLiteral("volume:%1").arg(v); }
    qint64 currentPositionMs() const override { return position; }
};

// A facility that keeps what it was told.
class RecordingControls : public SystemMediaControls
{
public:
    QList<MediaControlsConfig> configs;
    // An entry without a value records that the handler published "nothing playing", which differs
    // from publishing nothing.
    QList<std::optional<MediaItem>> items;
    QList<MediaPlaybackState> states;
    qk::Future<void> configure(const MediaControlsConfig &c) override
    {
        configs << c;
        return qk::Future<void>::ready();
    }
    void publishItem(const std::optional<MediaItem> &i) override { items << i; }
    void publishState(const MediaPlaybackState &s) override { states << s; }
};

// Collects PropertiesChanged and Seeked from the bus.
class BusListener : public QObject
{
    Q_OBJECT
public:
    QList<QStringList> changed;
    QList<qlonglong> seeked;
public Q_SLOTS:
    // One signal adds one entry holding the property names without their values, so tests can
    // check both how many signals came and what each announced.
    void onChanged(const QString &, const QVariantMap &props, const QStringList &)
    {
        QStringList keys = props.keys();
        keys.sort();
        changed << keys;
    }
    // The position arrives in microseconds and is kept that way.
    void onSeeked(qlonglong us) { seeked << us; }
};

// One player is registered on the bus in initTestCase() and shared by the tests that follow, so
// the published item and state carry over between them. Qt Test runs the slots in the order they
// are declared, and some tests lean on that: identityOnTheBus() expects "Stopped", and
// publishesAndSignalsOnlyChanges() expects that no Seeked signal has come yet.
class TestSystemMediaControls : public QObject
{
    Q_OBJECT

    std::unique_ptr<MprisMediaControls> m_controls;
    // Not owned here: m_controls is given the handler, and this pointer lets the tests read its
    // calls and set its position. It must not be used once m_controls is gone.
    RecordingHandler *m_handler = nullptr;
    BusListener m_listener;

    QDBusInterface player() const
    {
        return QDBusInterface(m_controls->serviceName(), MprisMediaControls::kObjectPath,
                              QStringLiteral("org.mpris.MediaPlayer2.Player"), QDBusConnection::sessionBus());
    }
    // Reads a property with a Get call over the bus. A failed call gives an invalid QVariant,
    // which turns into an empty string or zero, so the caller's comparison fails instead of the
    // error being reported here.
    QVariant prop(const QString &iface, const QString &name) const
    {
        QDBusInterface props(m_controls->serviceName(), MprisMediaControls::kObjectPath,
                             QStringLiteral("org.freedesktop.DBus.Properties"),
                             QDBusConnection::sessionBus());
        // Get wraps its result in a bus variant, so the value has to be unwrapped once more.
        QDBusReply<QDBusVariant> reply = props.call(QStringLiteral("Get"), iface, name);
        return reply.isValid() ? reply.value().variant() : QVariant();
    }
    QVariant playerProp(const QString &name) const
    {
        return prop(QStringLiteral("org.mpris.MediaPlayer2.Player"), name);
    }
    // The guid holds a slash and spaces on purpose, since spaces cannot stand in a bus path. Tests
    // that need the track id must pass the same "show-1" and guid to trackIdFor().
    static MediaItem item(qint64 durationMs)
    {
        MediaItem i;
        i.id = QStringLiteral("guid/with spaces");
        i.showId = QStringLiteral("show-1");
        i.title = QStringLiteral("First sample");
        i.album = QStringLiteral("Sample Show");
        i.artist = QStringLiteral("Sample Show");
        i.durationMs = durationMs;
        return i;
    }
    // Sends a player method and blocks for the reply; an error reply fails the test with the bus's
    // message. QVERIFY2 returns from this helper alone, so the calling test carries on after a
    // failure. Arguments must already have the exact bus type, which is why callers wrap offsets
    // as qlonglong.
    void call(const QString &method, const QList<QVariant> &args = {})
    {
        QDBusMessage m =
            QDBusMessage::createMethodCall(m_controls->serviceName(), MprisMediaControls::kObjectPath,
                                           QStringLiteral("org.mpris.MediaPlayer2.Player"), method);
        m.setArguments(args);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(m);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips the whole class, including the tests that use no bus.
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        auto h = std::make_unique<RecordingHandler>();
        // The raw pointer is taken before the move, which leaves h empty.
        m_handler = h.get();
        m_controls = std::make_unique<MprisMediaControls>(QDBusConnection::sessionBus(), std::move(h));
        QString error;
        QVERIFY2(m_controls->start(&error), qPrintable(error));
        // Both subscriptions name the service, which may hold the plain name or an instance name,
        // so they are made after start() has succeeded.
        QDBusConnection::sessionBus().connect(m_controls->serviceName(), MprisMediaControls::kObjectPath,
                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                              QStringLiteral("PropertiesChanged"), &m_listener,
                                              SLOT(onChanged(QString, QVariantMap, QStringList)));
        QDBusConnection::sessionBus().connect(m_controls->serviceName(), MprisMediaControls::kObjectPath,
                                              QStringLiteral("org.mpris.MediaPlayer2.Player"),
                                              QStringLiteral("Seeked"), &m_listener,
                                              SLOT(onSeeked(qlonglong)));
    }
    // Clears the commands before each row, so a row sees just its own. The listener is not
    // cleared, which is why tests that count signals first note the number already received.
    void init()
    {
        if (m_handler)
            m_handler->calls.clear();
    }

    // Under 7 minutes (known) the outer controls skip episodes; otherwise they jump within one.
    void outerControls_data()
    {
        QTest::addColumn<std::optional<qint64>>("duration");
        QTest::addColumn<bool>("skipsEpisodes");
        // 6:59 is 419 seconds, the last whole second below the limit; 420'000 ms is exactly seven
        // minutes and already counts as long.
        QTest::newRow("6:59") << std::optional<qint64>(419'000) << true;
        QTest::newRow("7:00") << std::optional<qint64>(420'000) << false;
        QTest::newRow("unknown") << std::optional<qint64>() << false;
    }
    void outerControls()
    {
        QFETCH(std::optional<qint64>, duration);
        QFETCH(bool, skipsEpisodes);
        const auto s = PodcastAudioHandler::stateFor(true, false, 1000, 1.5, duration);
        QCOMPARE(s.controls.size(), 3);
        QCOMPARE(s.controls[0], skipsEpisodes ? MediaControl::skipToPrevious : MediaControl::rewind);
        // The first argument of stateFor() says that the episode is playing, so the middle control
        // offers a pause.
        QCOMPARE(s.controls[1], MediaControl::pause);
        QCOMPARE(s.controls[2], skipsEpisodes ? MediaControl::skipToNext : MediaControl::fastForward);
        // The system actions must switch together with the buttons, or the desktop would offer a
        // skip by one route and a jump by the other.
        QCOMPARE(s.systemActions.contains(MediaAction::skipToNext), skipsEpisodes);
        QCOMPARE(s.systemActions.contains(MediaAction::seekForward), !skipsEpisodes);
        // These are positions in the controls list, so the compact view shows the same three
        // buttons in the same order.
        QCOMPARE(s.compactActionIndices, (QList<int>{0, 1, 2}));
    }

    void items_data()
    {
        QTest::addColumn<QString>("cover");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("art");
        QTest::newRow("https cover") << "https://img.example/c.jpg"
                                     << ""
                                     << "https://img.example/c.jpg";
        // The downloaded cover is a plain path and comes out as a file URL, taking precedence over
        // the remote address.
        QTest::newRow("downloaded cover wins") << "https://img.example/c.jpg"
                                               << "/data/ep/cover.jpg"
                                               << "file:///data/ep/cover.jpg";
        // A file address is refused when it arrives as the episode's cover URL; the same scheme is
        // accepted in the row above because it was made from the local path.
        QTest::newRow("file scheme gives none") << "file:///etc/passwd"
                                                << ""
                                                << "";
        QTest::newRow("javascript gives none") << "javascript:alert(1)"
                                               << ""
                                               << "";
        QTest::newRow("no cover") << ""
                                  << ""
                                  << "";
    }
    void items()
    {
        QFETCH(QString, cover);
        QFETCH(QString, local);
        QFETCH(QString, art);
        auto np = std::make_shared<NowPlaying>();
        np->guid = QStringLiteral("g");
        np->showId = QStringLiteral("s");
        np->title = QStringLiteral("T");
        // An empty string in the table stands for "absent": the cover URL stays unset here, and
        // the local path is passed as nullopt below.
        if (!cover.isEmpty())
            np->coverUrl = cover;
        const auto item =
            PodcastAudioHandler::itemFor(np, 5000, local.isEmpty() ? std::nullopt : std::optional(local));
        QVERIFY(item);
        // Missing artwork is compared as an empty string, matching the empty "art" column.
        QCOMPARE(item->artUri ? item->artUri->toString() : QString(), art);
        // With just the guid, show id and title filled in, the album is an empty string whereas
        // the artist has no value at all.
        QCOMPARE(item->album, QString());
        QVERIFY(!item->artist);
        // Without an episode there is no item, even though a duration is given.
        QVERIFY(!PodcastAudioHandler::itemFor(nullptr, 5000, std::nullopt));
    }

    // Track ids are bus paths whatever the guid holds, and differ per show.
    void trackIds_data()
    {
        QTest::addColumn<QString>("guid");
        QTest::newRow("slashes") << "https://feed.example/ep/1";
        QTest::newRow("spaces") << "episode one two";
        QTest::newRow("unicode") << "エピソード";
        QTest::newRow("empty") << "";
    }
    void trackIds()
    {
        QFETCH(QString, guid);
        const QString id = MprisMediaControls::trackIdFor(QStringLiteral("show"), guid);
        // QDBusObjectPath drops a string that is not a valid path, so getting the same text back
        // proves the id valid. The check for an empty id is separate because an empty string would
        // also compare equal.
        QVERIFY2(QDBusObjectPath(id).path() == id && !id.isEmpty(), qPrintable(id));
        QVERIFY(id.startsWith(QLatin1String("/tech/wombeck/quokka/track/")));
        QVERIFY(id != MprisMediaControls::trackIdFor(QStringLiteral("other"), guid));
        // The id must come out the same each time, since a desktop sends it back in SetPosition to
        // say which track it means.
        QCOMPARE(id, MprisMediaControls::trackIdFor(QStringLiteral("show"), guid));
    }

    void identityOnTheBus()
    {
        // The session bus is shared with the other tests: a running program may hold the plain name.
        QVERIFY(m_controls->serviceName() == MprisMediaControls::kServiceName ||
                m_controls->serviceName().startsWith(MprisMediaControls::kServiceName +
                                                     QStringLiteral(".instance")));
        QCOMPARE(prop(QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Identity")).toString(),
                 QStringLiteral("Quokka"));
        // The name the desktop file is installed under.
        QCOMPARE(prop(QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("DesktopEntry")).toString(),
                 QStringLiteral("tech.wombeck.quokka"));
        // This holds because no state has been published on the shared player yet; a playback test
        // placed before this one would break it.
        QCOMPARE(playerProp(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
        // A second copy takes the instance name (seen only while this test holds the plain one).
        if (m_controls->serviceName() != MprisMediaControls::kServiceName)
            return;
        // The second copy gets a connection of its own, which makes it a different client on the
        // bus. Over the shared connection the request would come from the client that already owns
        // the plain name.
        MprisMediaControls second(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second")),
            std::make_unique<RecordingHandler>());
        QString error;
        QVERIFY2(second.start(&error), qPrintable(error));
        QVERIFY(
            second.serviceName().startsWith(MprisMediaControls::kServiceName + QStringLiteral(".instance")));
    }

    // Raise over the bus brings back the main window through the Raise the player's surfaces
    // register, as start-up installs them.
    void raiseShowsTheMainWindow()
    {
        // The Raise action has to be registered before the bus call below, which relies on it to
        // reach the main window.
        installPlayerSurfaces();
        QWidget window;
        OverlayHost::setMainWindow(&window);
        window.showMinimized();
        // Minimising can take effect after the call returns, so the state is polled; otherwise the
        // later check could pass on a window that had never been minimised.
        QTRY_VERIFY(window.isMinimized());
        const QDBusMessage raise =
            QDBusMessage::createMethodCall(m_controls->serviceName(), MprisMediaControls::kObjectPath,
                                           QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise"));
        const QDBusMessage reply = QDBusConnection::sessionBus().call(raise);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QTRY_VERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
        // The window is a local object, so the host must let go of its address before the function
        // ends.
        OverlayHost::setMainWindow(nullptr);
    }

    void publishesAndSignalsOnlyChanges()
    {
        m_controls->publishItem(item(419'000));
        m_controls->publishState(PodcastAudioHandler::stateFor(true, false, 1000, 1.5, 419'000));
        // Signals arrive through the event loop, which QTRY_VERIFY keeps running while it waits.
        QTRY_VERIFY(!m_listener.changed.isEmpty());
        // The metadata is a map nested in a variant, so qdbus_cast is needed to unpack it; the
        // track id below needs the same for its object path.
        const QVariantMap meta = qdbus_cast<QVariantMap>(playerProp(QStringLiteral("Metadata")));
        QCOMPARE(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("First sample"));
        QCOMPARE(meta.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Sample Show"));
        // The bus carries artists as a list, so the item's single name becomes a list of one.
        QCOMPARE(meta.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{"Sample Show"});
        // The length is published in microseconds: 419'000 ms times 1000.
        QCOMPARE(meta.value(QStringLiteral("mpris:length")).toLongLong(), 419'000'000LL);
        QCOMPARE(
            qdbus_cast<QDBusObjectPath>(meta.value(QStringLiteral("mpris:trackid"))).path(),
            MprisMediaControls::trackIdFor(QStringLiteral("show-1"), QStringLiteral("guid/with spaces")));
        QCOMPARE(playerProp(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
        QCOMPARE(playerProp(QStringLiteral("Rate")).toDouble(), 1.5);
        // The published state said 1000 ms, so reading 2'500'000 shows that Position is asked of
        // the handler at the time of the read.
        m_handler->position = 2500;
        QCOMPARE(playerProp(QStringLiteral("Position")).toLongLong(), 2'500'000LL);
        // Position updates while playing change nothing the desktop is told about.
        QTest::qWait(50);
        // The wait above lets the signals of the first publication arrive, so that they are not
        // counted against the updates that follow.
        const int before = m_listener.changed.size();
        // The position creeps from 1000 to 1100 and 1200 ms while playing, too little to be taken
        // for a jump, so neither PropertiesChanged nor Seeked may follow.
        m_controls->publishState(PodcastAudioHandler::stateFor(true, false, 1100, 1.5, 419'000));
        m_controls->publishState(PodcastAudioHandler::stateFor(true, false, 1200, 1.5, 419'000));
        QTest::qWait(100);
        QCOMPARE(m_listener.changed.size(), before);
        QVERIFY(m_listener.seeked.isEmpty());
        // A pause is a change; a jump is a seek.
        m_controls->publishState(PodcastAudioHandler::stateFor(false, false, 1200, 1.5, 419'000));
        // Exactly one more signal, naming just the status: the item, speed and length were
        // published again unchanged and must stay out of it.
        QTRY_COMPARE(m_listener.changed.size(), before + 1);
        QCOMPARE(m_listener.changed.last(), QStringList{"PlaybackStatus"});
        // From 1200 to 200'000 ms while paused cannot be normal playback, so it is announced as
        // Seeked with the new position, 200'000'000 microseconds.
        m_controls->publishState(PodcastAudioHandler::stateFor(false, false, 200'000, 1.5, 419'000));
        QTRY_COMPARE(m_listener.seeked, QList<qlonglong>{200'000'000LL});
    }

    void commands_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("call");
        QTest::newRow("Play") << qint64(419'000) << "Play"
                              << "play";
        QTest::newRow("Pause") << qint64(419'000) << "Pause"
                               << "pause";
        // commands() publishes a paused state before the call, so the toggle has to come out as a
        // play.
        QTest::newRow("PlayPause while paused") << qint64(419'000) << "PlayPause"
                                                << "play";
        // The bus's Stop reaches the handler as stop(), which by the last part of
        // handlerFollowsThePlaybackService() ends playing but keeps the episode.
        QTest::newRow("Stop pauses") << qint64(419'000) << "Stop"
                                     << "stop";
        QTest::newRow("Next at 6:59") << qint64(419'000) << "Next"
                                      << "next";
        QTest::newRow("Previous at 6:59") << qint64(419'000) << "Previous"
                                          << "previous";
        // Next keeps its name on the bus but follows the outer controls: at 420'000 ms these jump
        // within the episode, so it becomes a fast-forward, and Previous a rewind.
        QTest::newRow("Next at 7:00") << qint64(420'000) << "Next"
                                      << "fastForward";
        QTest::newRow("Previous at 7:00") << qint64(420'000) << "Previous"
                                          << "rewind";
    }
    void commands()
    {
        QFETCH(qint64, duration);
        QFETCH(QString, method);
        QFETCH(QString, call);
        m_controls->publishItem(item(duration));
        m_controls->publishState(PodcastAudioHandler::stateFor(false, false, 1000, 1.0, duration));
        // The fetched column named call hides the helper of the same name, so the helper needs
        // this-> to be reached.
        this->call(method);
        QCOMPARE(m_handler->calls, QStringList{call});
    }

    // A desktop's writes of Rate and Volume reach the handler within the player's ranges.
    void rateAndVolumeWrites_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<double>("value");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("rate 1.5") << "Rate" << 1.5 << QStringList{"speed:1.5"};
        QTest::newRow("rate above the range") << "Rate" << 3.0 << QStringList{"speed:2"};
        // Speeds are held between 0.5 and 2, so 0.2 is raised to 0.5 just as 3.0 is lowered to 2
        // in the row above.
        QTest::newRow("rate below the range") << "Rate" << 0.2 << QStringList{"speed:0.5"};
        // Zero is not raised to 0.5 like other low speeds but handled as a pause, so it has to be
        // told apart before the clamping.
        QTest::newRow("rate 0 pauses") << "Rate" << 0.0 << QStringList{"pause"};
        // The write still gets a normal reply; it just produces no command.
        QTest::newRow("negative rate ignored") << "Rate" << -1.0 << QStringList{};
        QTest::newRow("volume 0.3") << "Volume" << 0.3 << QStringList{"volume:0.3"};
        QTest::newRow("volume above full") << "Volume" << 1.7 << QStringList{"volume:1"};
        // Unlike a negative rate, a negative volume is not ignored but clamped to silence.
        QTest::newRow("volume below silence") << "Volume" << -0.5 << QStringList{"volume:0"};
    }
    void rateAndVolumeWrites()
    {
        QFETCH(QString, property);
        QFETCH(double, value);
        QFETCH(QStringList, expected);
        m_controls->publishItem(item(300'000));
        m_controls->publishState(PodcastAudioHandler::stateFor(true, false, 1000, 1.0, 300'000));
        QDBusMessage set = QDBusMessage::createMethodCall(
            m_controls->serviceName(), MprisMediaControls::kObjectPath,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        // Set expects the value as a bus variant, so the double is wrapped in QDBusVariant; a bare
        // double would be sent with a different signature.
        set.setArguments({QStringLiteral("org.mpris.MediaPlayer2.Player"), property,
                          QVariant::fromValue(QDBusVariant(value))});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(set);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QCOMPARE(m_handler->calls, expected);
    }

    // The published volume is read back and announced when it changes.
    void volumeIsPublished()
    {
        m_controls->publishItem(item(300'000));
        m_controls->publishState(PodcastAudioHandler::stateFor(true, false, 1000, 1.0, 300'000, 1.0));
        QTest::qWait(50);
        // Noted after the wait, because the item and state published above may differ from what
        // the previous test left and send signals of their own.
        const int before = m_listener.changed.size();
        // The last argument is the volume. The others repeat the earlier call, so Volume must be
        // the one property announced.
        m_controls->publishState(PodcastAudioHandler::stateFor(true, false, 1000, 1.0, 300'000, 0.4));
        QTRY_COMPARE(m_listener.changed.size(), before + 1);
        QCOMPARE(m_listener.changed.last(), QStringList{"Volume"});
        QCOMPARE(playerProp(QStringLiteral("Volume")).toDouble(), 0.4);
    }

    void seeksAreClampedAndStaleTracksIgnored()
    {
        m_controls->publishItem(item(300'000));
        m_controls->publishState(PodcastAudioHandler::stateFor(false, false, 10'000, 1.0, 300'000));
        // Seek is relative to the position the handler reports, and the recording handler does not
        // move it, so each of the three calls below starts from 10'000 ms.
        m_handler->position = 10'000;
        // Offsets are in microseconds. Minus 60 s from 10 s gives -50'000 ms and is clamped to 0;
        // plus 30 s gives 40'000; plus 900 s gives 910'000 and is clamped to the length, 300'000.
        call(QStringLiteral("Seek"), {QVariant::fromValue(qlonglong(-60'000'000))});
        call(QStringLiteral("Seek"), {QVariant::fromValue(qlonglong(30'000'000))});
        call(QStringLiteral("Seek"), {QVariant::fromValue(qlonglong(900'000'000))});
        const QString track =
            MprisMediaControls::trackIdFor(QStringLiteral("show-1"), QStringLiteral("guid/with spaces"));
        // SetPosition is absolute and carries the id of the current track, so 42'000'000
        // microseconds become a seek to 42'000 ms.
        call(QStringLiteral("SetPosition"),
             {QVariant::fromValue(QDBusObjectPath(track)), QVariant::fromValue(qlonglong(42'000'000))});
        // A valid path that names another track: the call is answered without an error, but no
        // fifth entry may appear in the list.
        call(QStringLiteral("SetPosition"),
             {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/tech/wombeck/quokka/track/tstale"))),
              QVariant::fromValue(qlonglong(5'000'000))});
        QCOMPARE(m_handler->calls, (QStringList{"seek:0", "seek:40000", "seek:300000", "seek:42000"}));
        // Without a length nothing seeks.
        m_controls->publishItem(item(0));
        m_handler->calls.clear();
        call(QStringLiteral("Seek"), {QVariant::fromValue(qlonglong(5'000'000))});
        QVERIFY(m_handler->calls.isEmpty());
    }

    // The handler over the real playback service: what it publishes as the episode plays, and a
    // changed skip interval reconfiguring the facility.
    void handlerFollowsThePlaybackService()
    {
        // The order of these locals matters, as they are destroyed in reverse: the handler goes
        // before the controls and the player it was given, and the profile before the folder
        // holding its database.
        QTemporaryDir dir;
        queue_test::Profile profile(dir.filePath(QStringLiteral("p.db")));
        RecordingControls controls;
        PodcastAudioHandler handler(*profile.player);
        handler.attach(&controls);
        handler.publishAll();
        // Nothing is playing, so publishAll() publishes an item without a value. That also gives
        // the list an entry, which the last() calls below depend on.
        QCOMPARE(controls.items.last(), std::optional<MediaItem>());
        profile.play(QStringLiteral("s"), queue_test::episode(QStringLiteral("g"), 300'000));
        QTRY_VERIFY(controls.items.last().has_value());
        QCOMPARE(controls.items.last()->title, QStringLiteral("Episode g"));
        QCOMPARE(controls.items.last()->album, QStringLiteral("Show s"));
        // The engine reports five minutes, below the seven-minute limit, so the last outer control
        // must become the skip to the next episode.
        profile.engine->duration.set(300'000);
        QTRY_COMPARE(controls.states.last().controls.last(), MediaControl::skipToNext);
        auto f = profile.player->setSkipForwardSeconds(45);
        // The setter returns a future, so the test waits for it to finish before looking at the
        // configuration that results.
        QTRY_VERIFY(f.isReady());
        QTRY_VERIFY(!controls.configs.isEmpty());
        QCOMPARE(controls.configs.last().fastForwardSeconds, 45);
        QCOMPARE(controls.configs.last().notificationChannelId, QStringLiteral("tech.wombeck.quokka.audio"));
        // The desktop's speed and volume, as the service's own ranges and steps take them.
        handler.setSpeed(2.5);
        // The requested 2.5 is limited to 2.0 by the service, and the published state must show
        // the accepted speed, not the requested one.
        QTRY_COMPARE(profile.player->speed.value(), 2.0);
        QTRY_COMPARE(controls.states.last().speed, 2.0);
        handler.setVolume(0.34);
        // 0.34 lands on 0.3, and that stepped value is what goes back to the desktop.
        QTRY_COMPARE(profile.player->volume.value(), 0.3);
        QTRY_COMPARE(controls.states.last().volume, 0.3);
        handler.stop();
        QTRY_VERIFY(!profile.player->isPlaying.value());
        // The episode stays in place after a stop, so there is still something to show and to
        // resume.
        QVERIFY(profile.player->nowPlaying.value());
    }

    void withoutABusTheStartFails()
    {
        // No connection was opened under this name, so QDBusConnection gives a disconnected
        // object. start() must then return false and fill in the reason.
        MprisMediaControls none(QDBusConnection(QStringLiteral("not-connected")),
                                std::make_unique<RecordingHandler>());
        QString error;
        QVERIFY(!none.start(&error));
        QVERIFY(!error.isEmpty());
    }
};

// The Raise test creates a real QWidget, so this needs the main that sets up a full application,
// not the one without a GUI.
QTEST_MAIN(TestSystemMediaControls)
#include "tst_system_media_controls.moc"
