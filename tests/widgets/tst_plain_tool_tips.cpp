// Tooltips of outside text show it literally: a title that looks like markup, hovered, opens no file
// it names (a FIFO would block the UI thread for good), and no tooltip in the sources takes outside
// text without the helper.
#include "app/localization/translator.h"
#include "features/vocabulary/vocab_controls.h"
#include "support/view_renders.h"
#include "widgets/plain_tool_tip.h"
#include "widgets/shared_controls.h"

#include <QDirIterator>
#include <QHelpEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Watches a FIFO for a reader: a writer opened without blocking succeeds only while one has it open;
// closing it again ends that reader's read, so a test that fails still returns.
class FifoWatch
{
public:
    explicit FifoWatch(QByteArray path)
        : m_path(std::move(path))
        , m_thread([this] {
            while (!m_stop) {
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    m_opened = true;
                    ::close(fd);
                }
                ::usleep(1000);
            }
        })
    {}
    ~FifoWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    bool opened() const { return m_opened; }

private:
    QByteArray m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_opened{false};
    std::thread m_thread;
};

void hover(QWidget *widget)
{
    const QPoint at = widget->rect().center();
    QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
}

// Each setToolTip( call in a source file with its argument, as written.
QList<std::pair<QString, QString>> toolTipCalls(const QString &root)
{
    QList<std::pair<QString, QString>> calls;
    static const QRegularExpression call(QStringLiteral(R"(\bsetToolTip\()"));
    for (const QString &folder : {QStringLiteral("src"), QStringLiteral("host")}) {
        QDirIterator it(root + u'/' + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            const QString name = path.mid(root.size() + 1);
            auto match = call.globalMatch(text);
            while (match.hasNext()) {
                const qsizetype open = match.next().capturedEnd();
                int depth = 1;
                qsizetype end = open;
                while (end < text.size() && depth > 0) {
                    if (text[end] == u'(')
                        ++depth;
                    else if (text[end] == u')')
                        --depth;
                    ++end;
                }
                calls.append({name, text.mid(open, end - open - 1).simplified()});
            }
        }
    }
    return calls;
}

// A translation, or a choice between translations (or none).
bool isOwnText(const QString &argument)
{
    static const QRegularExpression translated(QStringLiteral(R"(^(trKey|uiText|QObject::tr|tr)\()"));
    if (argument == u"QString()" || translated.match(argument).hasMatch())
        return true;
    const qsizetype question = argument.indexOf(QStringLiteral(" ? "));
    const qsizetype colon = argument.lastIndexOf(QStringLiteral(" : "));
    return question > 0 && colon > question && isOwnText(argument.mid(question + 3, colon - question - 3)) &&
           isOwnText(argument.mid(colon + 3));
}

} // namespace

class TestPlainToolTips : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        ViewRenders::applyCoralTheme(false);
    }

    void textShowsLiterally_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("picture") << QStringLiteral("Lighthouse <img src=\"/etc/hostname\"> keeper");
        QTest::newRow("markup first") << QStringLiteral("<b>Bold</b> claims & more");
        QTest::newRow("entity") << QStringLiteral("Fish &amp; chips");
        QTest::newRow("two lines") << QStringLiteral("<i>one</i>\ntwo");
        QTest::newRow("plain") << QStringLiteral("Morning news");
    }
    void textShowsLiterally()
    {
        QFETCH(QString, text);
        const QString tip = plainToolTip(text);
        if (!text.contains(u'<') && !text.contains(u'&'))
            QCOMPARE(tip, text);
        // Read as Qt reads a tooltip: whatever it decides, the words come back as written and no
        // picture is asked for.
        QTextDocument document;
        if (Qt::mightBeRichText(tip))
            document.setHtml(tip);
        else
            document.setPlainText(tip);
        QString shown = document.toPlainText();
        shown.replace(QChar::Nbsp, u' ').replace(QChar::LineSeparator, u'\n');
        QCOMPARE(shown, text);
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                QVERIFY(!it.fragment().charFormat().isImageFormat());
    }

    void hoveredTitleOpensNothing_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::newRow("page bar") << QStringLiteral("bar");
        QTest::newRow("elided label") << QStringLiteral("label");
    }
    void hoveredTitleOpensNothing()
    {
        QFETCH(QString, widget);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fifo = dir.filePath(QStringLiteral("picture"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString title = QStringLiteral("Lighthouse <img src=\"%1\"> keeper").arg(fifo);

        std::unique_ptr<QWidget> shown;
        QWidget *hovered = nullptr;
        if (widget == u"bar") {
            auto bar = std::make_unique<PageBackBar>(nullptr, title);
            hovered = bar->titleLabel();
            shown = std::move(bar);
        } else {
            auto label = std::make_unique<VocabElidedLabel>(
                title, QFont(), [](const ViewTheme &) { return QColor(Qt::black); });
            hovered = label.get();
            shown = std::move(label);
        }
        shown->resize(360, 56);
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));

        FifoWatch watch(QFile::encodeName(fifo));
        hover(hovered);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), plainToolTip(title));
        QTest::qWait(100);
        QVERIFY(!watch.opened());
        QToolTip::hideText();
    }

    // Every tooltip takes its text through the helper, unless it is the program's own text.
    void noToolTipTakesOutsideTextDirectly()
    {
        const QString root = qEnvironmentVariable("QUOKKA_SOURCE_DIR");
        QVERIFY(!root.isEmpty());
        // Arguments that are the program's own words, each with its reason.
        const QSet<std::pair<QString, QString>> own = {
            // The helper itself.
            {QStringLiteral("src/widgets/plain_tool_tip.cpp"), QStringLiteral("plainToolTip(text)")},
            // The chip's time, formatted from its start.
            {QStringLiteral("src/features/notes/note_views.cpp"), QStringLiteral("label()")},
            // Set from a translation just before.
            {QStringLiteral("src/features/discover/discover_page.cpp"), QStringLiteral("accessibleName()")},
            {QStringLiteral("src/features/discover/discover_nav_edit.cpp"), QStringLiteral("hint")},
            // The two web dictionaries' fixed names.
            {QStringLiteral("src/features/player/dictionary_card.cpp"), QStringLiteral("o.tooltip")},
            // The captcha's texts are the program's translations, handed in.
            {QStringLiteral("src/qk_slider_captcha/slider_captcha_widget.cpp"),
             QStringLiteral("m_texts.cancel")},
            // The tray shows the application's name from its own appearance strings.
            {QStringLiteral("host/plugins/screen_lookup_plugin.cpp"),
             QStringLiteral(
                 "trayTip(appearanceString(QStringLiteral(\"appName\"), QStringLiteral(\"Quokka\")))")},
        };
        const auto calls = toolTipCalls(root);
        QVERIFY(calls.size() > 20);
        QStringList direct;
        for (const auto &[file, argument] : calls) {
            if (isOwnText(argument) || own.contains({file, argument}))
                continue;
            direct << file + QStringLiteral(": setToolTip(") + argument + u')';
        }
        // A model's tooltips as well.
        QDirIterator it(root + QStringLiteral("/src"), {QStringLiteral("*.cpp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            if (text.contains("Qt::ToolTipRole") && !text.contains("plainToolTip("))
                direct << file.fileName() + QStringLiteral(": Qt::ToolTipRole");
        }
        QVERIFY2(direct.isEmpty(), qPrintable(direct.join(u'\n')));
    }
};

QTEST_MAIN(TestPlainToolTips)
#include "tst_plain_tool_tips.moc"
