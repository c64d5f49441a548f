#include "host/platform/single_instance.h"

#include "platform/process_restart.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder exists, is a real folder (not a link) of this user, and only this user may enter it.
// A folder someone else owns is refused: whoever owns it could take the socket's place.
bool ensurePrivateFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    struct stat st;
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != getuid()) {
        qWarning("[Host] runtime folder %s is not a folder of this user; running without the "
                 "single-instance check",
                 qPrintable(folder));
        return false;
    }
    return (st.st_mode & 0077) == 0 || ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
}

// Only a peer running as this user may talk to the instance.
bool peerIsSameUser(qintptr descriptor)
{
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == getuid();
}

QString exeOf(qint64 pid)
{
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath();
}

} // namespace

SingleInstance::SingleInstance(QString runtimeFolder, const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(runtimeFolder))
    , m_key(keyFor(dataFolder))
{}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::lockPath() const
{
    return QDir(m_folder).filePath(m_key + QStringLiteral(".lock"));
}

QString SingleInstance::socketPath() const
{
    return QDir(m_folder).filePath(m_key + QStringLiteral(".sock"));
}

QString SingleInstance::defaultRuntimeFolder()
{
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!base.isEmpty())
        return QDir(base).filePath(QStringLiteral("quokka"));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QStringLiteral("quokka/runtime"));
}

QString SingleInstance::keyFor(const QString &dataFolder)
{
    // One key per folder however it is spelled; short, so the socket path stays within its limit.
    const QFileInfo info(dataFolder);
    const QString canonical = info.canonicalFilePath();
    const QString folder = canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256);
    return QStringLiteral("single_instance-") + QString::fromLatin1(hash.toHex().left(16));
}

bool SingleInstance::isRelaunch()
{
    bool ok = false;
    const qint64 parent = qEnvironmentVariable(qk::ProcessRestart::kRelaunchVariable).toLongLong(&ok);
    if (!ok || parent <= 0)
        return false;
    const QString own = exeOf(QCoreApplication::applicationPid());
    const QString theirs = exeOf(parent);
    // A parent that has already ended has no executable to compare: the wait below still covers
    // its last moments, so only a live parent running the same program counts.
    return !own.isEmpty() && own == theirs;
}

bool SingleInstance::ensure(bool relaunch)
{
    if (!ensurePrivateFolder(m_folder))
        return true; // a start is never blocked by a folder we cannot make
    m_lock = std::make_unique<QLockFile>(lockPath());
    // A lock left by a process that is gone is taken over; there is no time-based staleness.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0) && !m_lock->tryLock(relaunch ? kRelaunchWaitMs : kWaitMs)) {
        if (m_lock->error() == QLockFile::LockFailedError) {
            m_lock.reset();
            return false;
        }
        // Permission or unknown errors: run rather than refuse to start.
        m_lock.reset();
        return true;
    }
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socketPath());
    if (m_server->listen(socketPath()))
        connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    return true;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine(64 * 1024);
                const auto message =
                    nlohmann::json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
                if (!message.is_object())
                    continue;
                if (auto it = message.find("link");
                    it != message.end() && it->is_string() && !it->get<std::string>().empty())
                    Q_EMIT linkReceived(QString::fromStdString(it->get<std::string>()));
                if (message.value("show", false))
                    Q_EMIT showRequested();
                socket->write("ok\n");
            }
        });
    }
}

bool SingleInstance::forward(const QString &link, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    nlohmann::json message = {{"link", link.toStdString()}, {"show", true}};
    socket.write(QByteArray::fromStdString(message.dump()) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // Wait for the acknowledgement so the running instance has the link before we end.
    socket.waitForReadyRead(timeoutMs);
    socket.disconnectFromServer();
    return true;
}
