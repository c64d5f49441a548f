// The whole program in a real window against the stand-in in the test environment: the first start
// shows onboarding with the system's native language chosen, starting opens the shell and the next
// start goes straight there; a server answering 426 puts the forced-update page over everything,
// which Escape and Back do not leave and whose button opens the download page.
#include "support/program_home.h"
#include "support/running_program.h"
#include "support/standin_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {} // namespace

class TestOnboardingUpgradeProgram : public QObject
{
    Q_OBJECT

    ProgramHome m_home;
    StandinServerProcess m_standin;
    QString m_opened;

    std::unique_ptr<RunningProgram> start(const QString &lang)
    {
        QProcessEnvironment env;
        env.insert("LANG", lang);
        env.insert("LC_ALL", lang);
        // The desktop's opener is a script that writes down what it was asked to open.
        env.insert("PATH", m_home.filePath("bin") + ":" + m_home.environment().value("PATH"));
        env.insert("QUOKKA_TEST_OPENED", m_opened);
        return RunningProgram::start(m_home, env, {"LANGUAGE", "BROWSER", "DEFAULT_BROWSER"});
    }

    void pressOnWindow(const QString &window, const QStringList &keys)
    {
        // No window manager here: give the window the input focus, so Qt takes it as active.
        QVERIFY(runTool("xdotool", {"mousemove", "--window", window, "40", "40"}));
        QVERIFY(runTool("xdotool", {"windowfocus", "--sync", window}));
        QTest::qWait(300);
        for (const QString &key : keys) {
            QVERIFY(runTool("xdotool", {"key", key}));
            QTest::qWait(150);
        }
    }

    // The middle of the wide accent-coloured button in a screenshot of the window, or a null point.
    QPoint accentButtonCentre(const QString &window)
    {
        const QString shot = m_home.filePath("shot.png");
        if (!runTool("import", {"-window", window, shot}))
            return {};
        const QImage image(shot);
        int top = -1, bottom = -1, left = image.width(), right = -1;
        for (int y = 0; y < image.height(); ++y) {
            int count = 0;
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 150 && c.blue() < 130) {
                    ++count;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
            if (count > 150) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        }
        if (top < 0)
            return {};
        return QPoint((left + right) / 2, (top + bottom) / 2);
    }

    QJsonObject settings() const
    {
        QFile f(m_home.filePath("data/Wombeck/Quokka/quokka_settings.json"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("xdotool is not installed");
        QVERIFY(m_home.isValid());
        m_opened = m_home.filePath("opened.txt");
        QDir().mkpath(m_home.filePath("bin"));
        QFile opener(m_home.filePath("bin/xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$QUOKKA_TEST_OPENED\"\n");
        opener.close();
        opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY2(m_standin.start(), qPrintable(m_standin.error()));
        m_home.setPorts({m_standin.port(), m_home.ports().auth});
    }

    void firstStartOnboardsThenGoesStraightHome()
    {
        m_standin.reset();
        // No update on offer, so no prompt covers the page.
        m_standin.control("POST", QStringLiteral("/__state"), {{"version_policy", {{"status", "none"}}}});
        {
            auto program = start("ja_JP.UTF-8");
            QVERIFY2(program->waitForLog("Bootstrap redirect onboarded=false"), qPrintable(program->log));
            const QString window = program->visibleWindow();
            QVERIFY(!window.isEmpty());
            // The start button holds the focus; the Japanese card is chosen by the system's language.
            // A busy machine may show the page after the first key, so the key is pressed again
            // until the onboarding completes.
            const auto completed = [&] { return settings().value("onboarding.completed.v1").toBool(); };
            QElapsedTimer waited;
            waited.start();
            while (!completed() && waited.elapsed() < 60000) {
                pressOnWindow(window, {"space"});
                QTest::qWaitFor(completed, 2000);
            }
            QVERIFY2(completed(), "onboarding not completed after pressing its start key for 60 s");
            QCOMPARE(settings().value("language_settings.native_lang.v1").toString(), QStringLiteral("ja"));
        }
        auto again = start("ja_JP.UTF-8");
        QVERIFY2(again->waitForLog("Bootstrap redirect onboarded=true"), qPrintable(again->log));
    }

    void forcedUpdateHoldsAndOpensTheDownloadPage()
    {
        m_standin.reset();
        nlohmann::json force = {{"status", "force"}, {"latest_build", 999}, {"latest_version", "9.9.9"}};
        m_standin.addFault({{"path", "/api/*"},
                            {"times", 0},
                            {"status", 426},
                            {"code", 426},
                            {"message", "upgrade required"},
                            {"data", force}});
        QFile::remove(m_opened);
        auto program = start("en_US.UTF-8");
        // The first request answered 426 puts the page up, before or during the bootstrap check.
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return settings().value("app_version.cached_policy").toString().contains("force"); },
                60000),
            qPrintable(program->log.right(4000)));
        const QString window = program->visibleWindow();
        QVERIFY(!window.isEmpty());
        // The page slides in and paints when the busy machine gets to it.
        QPoint button;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         button = accentButtonCentre(window);
                         return !button.isNull();
                     },
                     60000),
                 "the forced-update page with its button is on screen");
        // Escape and the back keys go nowhere: the page and its button stay.
        pressOnWindow(window, {"Escape", "alt+Left", "BackSpace"});
        QTest::qWait(500);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         button = accentButtonCentre(window);
                         return !button.isNull();
                     },
                     30000),
                 "the forced-update page stays after Escape and the back keys");
        // On a loaded machine the first click can arrive while the page is still settling: click
        // again until the browser is asked, and read the first address it was given.
        QVERIFY2(
            QTest::qWaitFor(
                [&] {
                    if (!runTool("xdotool", {"mousemove", "--window", window, QString::number(button.x()),
                                             QString::number(button.y()), "click", "1"}))
                        return false;
                    return QTest::qWaitFor([&] { return QFile::exists(m_opened); }, 10000);
                },
                60000),
            "the update button asked no browser to open the download page");
        QFile opened(m_opened);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        const QString url = QString::fromUtf8(opened.readLine()).trimmed();
        QVERIFY2(url.startsWith("https://"), qPrintable(url));
        QVERIFY2(!url.contains("9.9.9"), "no server version enters an address");
    }
};

QTEST_GUILESS_MAIN(TestOnboardingUpgradeProgram)
#include "tst_onboarding_upgrade_program_x11.moc"
