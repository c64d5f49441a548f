#include "program_home.h"

#include "platform/process_restart.h"

#include <QDir>
#include <QFile>

ProgramHome::ProgramHome()
{
    if (!m_dir.isValid() || !QDir().mkpath(filePath("runtime")) ||
        !QFile::setPermissions(filePath("runtime"),
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return;
    m_valid = addDataFolder(QStringLiteral("data"));
}

bool ProgramHome::addDataFolder(const QString &name)
{
    const QString folder = filePath(name + QStringLiteral("/Wombeck/Quokka"));
    QFile settings(folder + QStringLiteral("/quokka_settings.json"));
    return QDir().mkpath(folder) && settings.open(QIODevice::WriteOnly) &&
           settings.write(R"({"app_env.selected.v1": "test1"})") > 0;
}

QProcessEnvironment ProgramHome::environment(const QString &dataFolder) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", path());
    env.insert("XDG_RUNTIME_DIR", filePath("runtime"));
    env.insert("XDG_CONFIG_HOME", filePath("config"));
    env.insert("XDG_DATA_HOME", filePath(dataFolder));
    env.insert("XDG_CACHE_HOME", filePath("cache"));
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.remove(qk::ProcessRestart::kRelaunchVariable);
    return env;
}

QString ProgramHome::program()
{
    return qEnvironmentVariable("QUOKKA_BINARY_DIR") + QStringLiteral("/bin/quokka");
}
