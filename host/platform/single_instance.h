// One running instance per user and data folder: a lock file and a local socket in the user's
// private runtime folder, named after the data folder, so two profiles run side by side while a
// second start of one profile hands its link to the running instance, asks it to show its main
// window and ends. A start made by the running instance's own restart waits for the old process.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <memory>

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // How long a start waits for a running instance to end before handing over.
    static constexpr int kWaitMs = 500;
    static constexpr int kRelaunchWaitMs = 10000;

    // runtimeFolder: the user's private runtime folder (created 0700 when missing); dataFolder: the
    // profile this process runs with.
    SingleInstance(QString runtimeFolder, const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process may run as the instance; it then serves later starts.
    bool ensure(bool relaunch);
    // Hands link (possibly empty) to the running instance and asks it to show its window. False when
    // no running instance answered.
    bool forward(const QString &link, int timeoutMs = 1000);

    QString lockPath() const;
    QString socketPath() const;

    // The user's private runtime folder: $XDG_RUNTIME_DIR/quokka, else a 0700 folder in the user's
    // own cache folder (never a shared path that someone else could create first).
    static QString defaultRuntimeFolder();
    // The name the lock and socket of one data folder share.
    static QString keyFor(const QString &dataFolder);
    // True when the parent named by the relaunch variable runs this same program.
    static bool isRelaunch();

Q_SIGNALS:
    void linkReceived(const QString &link);
    void showRequested();

private:
    void onConnection();

    QString m_folder;
    QString m_key;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
