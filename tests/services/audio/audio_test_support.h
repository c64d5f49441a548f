// Helpers for the audio tests: generated audio files and a loopback HTTP server whose Range support
// and transfer rate the test controls.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace audio_test {

// A sine tone as MP3 (or any format ffmpeg picks from the extension); empty on failure.
inline QByteArray makeTone(const QString &path, double seconds, int frequency = 440)
{
    QProcess p;
    // The -y option overwrites an existing file without asking, which would otherwise block the
    // process. At 64 kbit/s an MP3 takes about 8000 bytes per second, so a 4 s tone is roughly 32
    // KB.
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
             QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("sine=frequency=%1:duration=%2:sample_rate=44100").arg(frequency).arg(seconds),
             QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-b:a"), QStringLiteral("64k"),
             path});
    // waitForFinished also returns false when ffmpeg could not be started, so a machine without it
    // ends here with an empty result. It has to run before exitCode is read.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Answers one request per connection and then closes it, unless the body is stalled. It works
// through signals on the thread that created it, so that thread must run its event loop while a
// client waits.
class AudioServer : public QObject
{
public:
    struct Options
    {
        // When false, a Range header is still recorded but the whole file is sent with status 200.
        bool ranges = true;
        // The whole-file transfer sends this many bytes per 20 ms tick (0: all at once).
        int fillBytesPerTick = 0;
        // Ranged transfers likewise.
        int rangeBytesPerTick = 0;
        // Any value other than 200 sends an empty reply with that status, whatever the other
        // options say.
        int status = 200;
        // Sends the headers and then nothing.
        bool stallBody = false;
    };

    AudioServer(QByteArray body, Options options)
        : m_body(std::move(body))
        , m_options(options)
    {
        // Port 0 lets the system pick a free port, which url() reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // drained.
            while (QTcpSocket *s = m_server.nextPendingConnection())
                serve(s);
        });
    }

    // The name only shapes the address, as each path gets the same body. Read the url before
    // stop(), because a closed server reports port 0.
    QString url(const QString &name = QStringLiteral("episode.mp3")) const
    {
        return QStringLiteral("http://127.0.0.1:%1/audio/%2").arg(m_server.serverPort()).arg(name);
    }
    void stop()
    {
        // Listening ends first so that no new connection slips in while the open ones are aborted.
        m_server.close();
        for (auto &s : m_sockets)
            if (s)
                s->abort();
    }
    QList<QByteArray> rangeHeaders() const { return m_ranges; }
    QList<QByteArray> userAgents() const { return m_agents; }
    int requests() const { return m_requests; }

private:
    void serve(QTcpSocket *s)
    {
        m_sockets << s;
        // A request may arrive in pieces, so the bytes are gathered across readyRead signals until
        // the blank line that ends the headers. The answered flag keeps later bytes from starting
        // a second reply.
        auto buffer = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
            buffer->append(s->readAll());
            if (!buffer->contains("\r\n\r\n") || s->property("answered").toBool())
                return;
            s->setProperty("answered", true);
            respond(s, *buffer);
        });
    }

    void respond(QTcpSocket *s, const QByteArray &request)
    {
        ++m_requests;
        // Only open-ended ranges such as "bytes=400-" match. A range with an end, such as
        // "bytes=0-99", is treated as no range and gets the whole file.
        static const QRegularExpression rangeRe(QStringLiteral("(?im)^range:\\s*bytes=(\\d+)-\\s*$"));
        static const QRegularExpression agentRe(QStringLiteral("(?im)^user-agent:\\s*(.*?)\\s*$"));
        const QString text = QString::fromLatin1(request);
        if (auto m = agentRe.match(text); m.hasMatch())
            m_agents << m.captured(1).toLatin1();
        qint64 from = 0;
        bool ranged = false;
        if (auto m = rangeRe.match(text); m.hasMatch()) {
            m_ranges << m.captured(1).toLatin1();
            if (m_options.ranges) {
                from = m.captured(1).toLongLong();
                ranged = true;
            }
        }
        QByteArray head;
        if (m_options.status != 200) {
            head = "HTTP/1.1 " + QByteArray::number(m_options.status) +
                   " Nope\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n";
            s->write(head);
            // disconnectFromHost sends what is still buffered before it closes, so the reply is
            // not cut off.
            s->disconnectFromHost();
            return;
        }
        const qint64 size = m_body.size();
        if (ranged)
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) + '-' +
                   QByteArray::number(size - 1) + '/' + QByteArray::number(size) + "\r\n";
        else
            head = "HTTP/1.1 200 OK\r\n";
        // Content-Length counts only the part that follows. For a body of 1000 bytes and from =
        // 400 the headers say "bytes 400-999/1000" and a length of 600.
        head += "Content-Type: audio/mpeg\r\nContent-Length: " + QByteArray::number(size - from) + "\r\n";
        if (m_options.ranges)
            head += "Accept-Ranges: bytes\r\n";
        head += "Connection: close\r\n\r\n";
        s->write(head);
        // The connection stays open with its promised length unsent, so the client sees a stall
        // and not a disconnect.
        if (m_options.stallBody)
            return;
        const int perTick = ranged ? m_options.rangeBytesPerTick : m_options.fillBytesPerTick;
        if (perTick <= 0) {
            s->write(m_body.mid(from));
            s->disconnectFromHost();
            return;
        }
        // The timer is a child of the socket and goes away with it. There are 50 ticks a second,
        // so 1000 bytes per tick gives at most 50000 bytes per second.
        auto *timer = new QTimer(s);
        auto offset = std::make_shared<qint64>(from);
        connect(timer, &QTimer::timeout, s, [this, s, timer, offset, perTick] {
            if (s->state() != QAbstractSocket::ConnectedState) {
                timer->stop();
                return;
            }
            // Keep the socket's own buffer small so the rate is what the client sees.
            if (s->bytesToWrite() > perTick)
                return;
            // mid() shortens the last piece to what is left, so the offset may step past the end.
            s->write(m_body.mid(*offset, perTick));
            *offset += perTick;
            if (*offset >= m_body.size()) {
                timer->stop();
                s->disconnectFromHost();
            }
        });
        timer->start(20);
    }

    QByteArray m_body;
    Options m_options;
    QTcpServer m_server;
    // Sockets delete themselves after disconnecting, and QPointer turns those entries into null so
    // that stop() can skip them.
    QList<QPointer<QTcpSocket>> m_sockets;
    QList<QByteArray> m_ranges;
    QList<QByteArray> m_agents;
    int m_requests = 0;
};

} // namespace audio_test
