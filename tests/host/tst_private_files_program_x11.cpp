// The program started with a umask of 022 keeps its files to its user: the data and cache folders
// it makes are 0700 and its files 0600, and a data folder an older version left open (0755, its
// files 0644, a folder inside) is closed at start.
#include "support/program_home.h"
#include "support/running_program.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The folder and what is in it that group or others may reach, as "path mode".
QStringList openEntries(const QString &folder)
{
    QStringList open;
    if ((modeOf(folder) & 077) != 0)
        open << folder + QStringLiteral(" %1").arg(modeOf(folder), 0, 8);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isSymLink() && (modeOf(path) & 077) != 0)
            open << path + QStringLiteral(" %1").arg(modeOf(path), 0, 8);
    }
    return open;
}

} // namespace

class TestPrivateFilesProgram : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void filesAreTheUsersAlone()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display");
        // As a desktop session usually starts programs; the home itself is made with it too.
        const mode_t before = ::umask(022);
        ProgramHome home;
        QVERIFY(home.isValid());
        const QString data = home.filePath(QStringLiteral("data/Wombeck/Quokka"));
        const QString cache = home.filePath(QStringLiteral("cache/Wombeck/Quokka"));
        // What an older version left: an open folder with a file, and an open cache.
        QVERIFY(QDir().mkpath(data + QStringLiteral("/earlier")));
        QFile old(data + QStringLiteral("/earlier/kept.json"));
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("{}") == 2);
        old.close();
        QVERIFY(QDir().mkpath(cache + QStringLiteral("/image_cache")));
        QCOMPARE(modeOf(data), mode_t(0755));
        QCOMPARE(modeOf(data + QStringLiteral("/quokka_settings.json")), mode_t(0644));

        auto program = RunningProgram::start(home);
        ::umask(before);
        QVERIFY2(program->waitForLog(QStringLiteral("Bootstrap redirect")), qPrintable(program->log));
        // The start-up's own files: the playback database and the preferences beside the settings.
        const QString database = data + QStringLiteral("/quokka_playback.db");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(database), 20000);
        QTest::qWait(1000);

        QCOMPARE(modeOf(data), mode_t(0700));
        QCOMPARE(modeOf(data + QStringLiteral("/quokka_settings.json")), mode_t(0600));
        QCOMPARE(modeOf(data + QStringLiteral("/earlier")), mode_t(0700));
        QCOMPARE(modeOf(data + QStringLiteral("/earlier/kept.json")), mode_t(0600));
        QCOMPARE(modeOf(database), mode_t(0600));
        QCOMPARE(modeOf(cache), mode_t(0700));
        QStringList open = openEntries(data) + openEntries(cache);
        if (QFileInfo::exists(home.filePath(QStringLiteral("data/Quokka"))))
            open += openEntries(home.filePath(QStringLiteral("data/Quokka")));
        QVERIFY2(open.isEmpty(), qPrintable(open.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestPrivateFilesProgram)
#include "tst_private_files_program_x11.moc"
