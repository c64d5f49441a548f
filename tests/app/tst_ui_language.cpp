// The running application in a Japanese session: the shell's texts are Japanese and the UI font
// falls back to the Japanese CJK face.
#include "app/main.h"
#include "platform/engine.h"
#include "support/program_home.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

class TestUiLanguage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The test environment on ports where nothing answers.
        TestEnvPorts::closed().enterInProcess();
        QFile settings(QDir(app::applicationSupportFolder()).filePath(app::kSettingsFileName));
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Onboarded already, so the bootstrap page goes straight to the shell.
        settings.write(R"({"app_env.selected.v1": "test1", "onboarding.completed.v1": true})");
    }

    void japaneseSessionShowsJapanese()
    {
        QCOMPARE(QLocale::system().language(), QLocale::Japanese);
        qk::EngineProject project;
        project.entryPoint = [] { return app::main(); };
        qk::Engine engine(project);
        QVERIFY(engine.run());
        QTRY_VERIFY(engine.started().isReady());
        QWidget *root = engine.view();
        root->resize(1280, 800);
        root->show();
        // The bootstrap page hands over to the shell after its first frame.
        QTRY_VERIFY(root->findChild<QWidget *>(QStringLiteral("tab-item-1")));
        QCOMPARE(root->findChild<QWidget *>(QStringLiteral("tab-item-0"))->accessibleName(),
                 QString::fromUtf8("見つける"));
        QCOMPARE(root->findChild<QWidget *>(QStringLiteral("tab-item-2"))->accessibleName(),
                 QString::fromUtf8("設定"));
        QVERIFY2(QApplication::font().families().contains(QStringLiteral("Noto Sans CJK JP")),
                 qPrintable(QApplication::font().families().join(", ")));
        engine.shutdown();
    }
};

int main(int argc, char **argv)
{
    // A Japanese session: the locale the desktop hands the program before it starts.
    qputenv("LC_ALL", "ja_JP.UTF-8");
    QApplication app(argc, argv);
    TestUiLanguage test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ui_language.moc"
