// The lookup panel in a real X window with the real web engine: it is fed the application's own
// view models and appearance, placed beside the pointer, leaves the focus where it was, and
// serves a dictionary document whose resources come (or fail to come) from its delegate.
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/screen_lookup/screen_lookup_appearance.h"
#include "features/screen_lookup/screen_lookup_view_model.h"
#include "host/plugins/screen_lookup/panel_placement.h"
#include "host/plugins/screen_lookup/screen_lookup_panel.h"
#include "services/dict/mdict/mdict_document.h"
#include "support/isolated_desktop.h"
#include "support/web_test_main.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Drives a ScreenLookupPanel in a live X window and watches it from outside: through the callbacks
// its delegate records, the pixels and geometry on the screen, and clicks sent with xdotool.
// Lookups go through look(), which hands the panel a JSON model, mostly built by the application's
// view model code and converted by toJson, and waits until the window is on screen. One panel and
// one delegate serve nearly all tests, which run in the order declared. A test that counts
// callbacks therefore clears the record, takes a baseline first, or depends on running early.
// Small local HTTP servers stand in for web dictionaries.
QString S(const char *s)
{
    return QString::fromUtf8(s);
}

// Converts recursively, so lists and maps may nest to any depth. Both integer widths are read
// through toInt().
nlohmann::json toJson(const qk::ChannelValue &value)
{
    using T = qk::ChannelValue::Type;
    switch (value.type()) {
    case T::Bool:
        return value.toBool();
    case T::Int32:
    case T::Int64:
        return value.toInt();
    case T::Double:
        return value.toDouble();
    case T::String:
        return value.toString().toStdString();
    case T::List: {
        auto list = nlohmann::json::array();
        for (const auto &item : value.toList())
            list.push_back(toJson(item));
        return list;
    }
    case T::Map: {
        auto map = nlohmann::json::object();
        // Kept in one local so that begin and end belong to the same map.
        const auto entries = value.toMap();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            map[it.key().toStdString()] = toJson(it.value());
        return map;
    }
    // A type without a case above becomes JSON null without any error, so a newly used type needs
    // its own case to reach the page.
    default:
        return nullptr;
    }
}

// Keeps the panel's callbacks in the order they arrive. The resources table is its one input:
// tests fill it to decide which addresses get an answer.
struct RecordingDelegate : ScreenLookupPanel::Delegate
{
    QList<std::pair<QString, nlohmann::json>> sent;
    int dismissed = 0;
    // One element per change of visibility, so comparing the whole list also catches a repeated or
    // missing notice.
    QList<bool> shown;
    QStringList requested;
    QStringList opened;
    // Keyed by the full address. An address that is not in the table is answered with an empty
    // optional, which stands for a resource the dictionary lacks.
    QHash<QString, ScreenLookupPanel::Resource> resources;

    void onPanelSend(const QString &method, const nlohmann::json &arguments) override
    {
        sent.append({method, arguments});
    }
    void onPanelDismissed() override { ++dismissed; }
    void onPanelShown(bool visible) override { shown.append(visible); }
    void onPanelLoadResource(const QString &url,
                             std::function<void(std::optional<ScreenLookupPanel::Resource>)> done) override
    {
        // Noted before the lookup, so requests that end without a resource are recorded too.
        requested.append(url);
        // Answered later, as the application answers over the channel.
        std::optional<ScreenLookupPanel::Resource> answer;
        // The table is read at request time and the answer copied, so changing the table
        // afterwards does not affect a reply already under way.
        if (resources.contains(url))
            answer = resources.value(url);
        // Both captures are copies because the callback runs after this function has returned. It
        // needs a running event loop, which the tests' waiting calls provide.
        QTimer::singleShot(20, [done, answer] { done(answer); });
    }
    void openExternal(const QString &url) override { opened.append(url); }

    // Matches the method and the complete arguments. A message with one extra member is not
    // counted.
    int count(const QString &method, const nlohmann::json &arguments) const
    {
        return int(std::count(sent.begin(), sent.end(), std::pair{method, arguments}));
    }
};

// The web pages in the widget's tree (the engine's own type, found by its name).
int pagesIn(const QWidget *widget)
{
    // Searches for QObject and not QWidget, because a page is not a widget. The search covers the
    // whole tree below the widget, not just its direct children.
    const auto objects = widget->findChildren<QObject *>();
    return int(std::count_if(objects.begin(), objects.end(),
                             [](const QObject *o) { return o->inherits("QWebEnginePage"); }));
}

// Returns null when no window has the name, and the first match when several do. With two panels
// alive the result could be either one's window.
QWidget *topLevel(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name))
            return w;
    return nullptr;
}

// Visibility alone does not show that a lookup is displayed, since a prepared panel is mapped
// outside the screens. The whole frame has to lie within the primary screen. Null counts as not on
// screen, so this can be polled before the window exists.
bool onScreen(QWidget *w)
{
    return w && w->isVisible() && QGuiApplication::primaryScreen()->geometry().contains(w->geometry());
}

// An entry with enough sections filled in to make the page taller than the panel's minimum height,
// which the height test waits for.
DictEntry serendipity()
{
    DictEntry e;
    e.word = S("serendipity");
    e.source = DictSource::ecdictOnline;
    e.phonetics = {DictPhonetic{std::nullopt, S("ˌserənˈdɪpəti"), S("ˌserənˈdɪpəti")}};
    e.senses = {DictSense{S("n."), S("意外发现珍奇事物的本领"), S("the faculty of making happy discoveries"),
                          S("It was pure serendipity that we met."), S("我们相遇纯属机缘巧合。")}};
    e.tags = {S("cet6"), S("gre")};
    e.collins = 2;
    e.synonyms = {S("chance"), S("luck")};
    e.phrases = {DictPhrase{S("by serendipity"), S("偶然地")}};
    return e;
}

// The same id has to go into the document's addresses and into the model's bundleId.
const QString kBundle = S("testdict");

// A document with one style sheet and one picture under the bundle's base address, plus a script
// that makes two bridge calls. The test answers the style sheet but not the picture, and expects
// "lookup" to be passed on while "top" stays inside the panel.
QString mdictDocument()
{
    const QString base = MdictDocument::documentUrl(kBundle);
    return S("<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"") + base +
           S("style.css\"></head><body><h3>harbour</h3><p>a place on the coast where ships shelter</p>"
             "<img src=\"") +
           base +
           S("missing.png\"><script>quokkaBridge.callHandler('mdict', 'top', 4);"
             "quokkaBridge.callHandler('mdict', 'lookup', 'haven');</script></body></html>");
}

// Changes the application's shared theme host. The panel does not pick this up by itself here: the
// tests call setAppearance afterwards to hand it the new colours.
void setTheme(bool dark)
{
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    AppThemeHost::instance().setThemes(AppTheme::forPalette(AppPalette::coral, Brightness::light, en),
                                       AppTheme::forPalette(AppPalette::coral, Brightness::dark, en));
    AppThemeHost::instance().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
}

// Does nothing unless the environment variable names a directory, which must already exist because
// QImage does not create it. The result of saving is ignored, so pictures do not affect the
// outcome of a test.
void savePng(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
    if (!dir.isEmpty())
        image.save(dir + u'/' + name + QStringLiteral(".png"));
}

// Window id 0 means the whole screen, so the picture shows what is really displayed in that area,
// including any window lying on top.
QImage screenShot(const QRect &rect)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
        .toImage();
}

// Blocks until the tool has exited, and a tool that cannot be started gives false as well. The
// click it sends is handled when the event loop runs next, so callers have to wait before checking
// its effect.
bool xdotool(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

} // namespace

// Qt Test runs the slots from top to bottom, and they share the panel and the delegate's records.
// Moving a slot can change what a later one finds.
class TstScreenLookupPanelX11 : public QObject
{
    Q_OBJECT

    RecordingDelegate m_delegate;
    // Holds a pointer to m_delegate, so it is declared after it and destroyed before it. It is
    // built in initTestCase, once the translations and the theme are in place.
    std::unique_ptr<ScreenLookupPanel> m_panel;

    QWidget *panelWindow() { return topLevel("screenLookupPanel"); }

    // Shows a lookup at the point and the application's model for it; waits until it is revealed.
    bool look(QPoint point, const nlohmann::json &model)
    {
        // Has to come before render(), because a hidden panel stays hidden when it is only given a
        // model.
        m_panel->showLoading(QString::fromStdString(model.value("word", "")), point);
        m_panel->render(model);
        // The wait keeps the event loop running and gives false after 10 seconds. If the panel was
        // already on screen it ends at once, so success does not prove that the new model has been
        // painted.
        return QTest::qWaitFor([this] { return onScreen(panelWindow()); }, 10000);
    }

private slots:
    // The order matters: the appearance is computed from the current theme, so the theme is set
    // first, and the panel gets its appearance before prepare(). A failure here makes Qt Test skip
    // the remaining tests.
    void initTestCase()
    {
        // A fixed language keeps the texts independent of the machine's locale.
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        setTheme(false);
        m_panel = std::make_unique<ScreenLookupPanel>(&m_delegate);
        m_panel->setAppearance(toJson(screenLookupAppearance(ViewTheme::current())));
        m_panel->prepare();
        QVERIFY(panelWindow());
        // Mapped, but outside every screen until a lookup.
        QVERIFY(panelWindow()->isVisible());
        QVERIFY(!onScreen(panelWindow()));
        QVERIFY(!m_panel->isWebViewMissing());
        // The window is mapped at this point, yet it must not be reported as covering any part of
        // the screen.
        QVERIFY(m_panel->visibleScreenRects().isEmpty());
    }

    void windowsAreNeverPlacedOrFocusedByTheWindowManager()
    {
        const Qt::WindowFlags flags = panelWindow()->windowFlags();
        // With this hint the window manager neither moves nor decorates the window. The exact
        // positions compared in the other tests depend on that.
        QVERIFY(flags.testFlag(Qt::X11BypassWindowManagerHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(panelWindow()->testAttribute(Qt::WA_ShowWithoutActivating));
    }

    void pageDrawsTheEntryAndReportsItsHeight()
    {
        ScreenLookupViewInputs in;
        in.word = S("serendipity");
        in.entry = serendipity();
        const QPoint pointer(200, 150);
        QVERIFY(look(pointer, toJson(buildScreenLookupViewModel(in))));
        // The list is not cleared first, so this holds only while no earlier test shows the panel.
        QCOMPARE(m_delegate.shown, QList<bool>{true});
        // The page reported the entry's height; the panel keeps its edge next to the pointer.
        QTRY_VERIFY_WITH_TIMEOUT(panelWindow()->height() > int(PanelPlacement::kMinHeight), 10000);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The window's own height is the input, so this checks position and width, not the height
        // itself. With room to spare, the pointer at 200,150 puts the corner 12 right and 16 below
        // it, at 212,166.
        const QRect expected = PanelPlacement::panelRect(pointer, panelWindow()->height(), false, 1.0, area);
        QCOMPARE(panelWindow()->geometry(), expected);
        QCOMPARE(m_panel->visibleScreenRects(), QList<QRect>{expected});
        QVERIFY(m_panel->containsPoint(expected.topLeft()));
        // QRect's bottom right is the last pixel inside, so one step further is the first point
        // outside.
        QVERIFY(!m_panel->containsPoint(expected.bottomRight() + QPoint(1, 1)));
    }

    // Two themes times three states give six rows, named for example "entry dark".
    void rendersInBothThemes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("state");
        for (const bool dark : {false, true}) {
            for (const char *state : {"entry", "error", "loading"})
                QTest::newRow(qPrintable(QString::fromLatin1(state) + (dark ? S(" dark") : S(" light"))))
                    << dark << S(state);
        }
    }
    void rendersInBothThemes()
    {
        QFETCH(bool, dark);
        QFETCH(QString, state);
        setTheme(dark);
        // Must follow setTheme(), since the appearance is taken from the theme current at this
        // moment.
        m_panel->setAppearance(toJson(screenLookupAppearance(ViewTheme::current())));
        ScreenLookupViewInputs in;
        in.word = S("serendipity");
        // Exactly one of entry, error and loading is filled in, so each row leads to a different
        // card.
        if (state == u"entry")
            in.entry = serendipity();
        else if (state == u"error")
            in.error = DictErrorKind::localMiss;
        else
            in.loading = true;
        QVERIFY(look(QPoint(300, 200), toJson(buildScreenLookupViewModel(in))));
        // The page is drawn in the appearance's surface colour, not the engine's default white; it
        // paints the new state (and reports its height) within a few frames, later on a busy machine.
        const QColor surface = ViewTheme::current().tokens.surface;
        // Declared outside the lambda so that the last picture and colour remain available for
        // saving and for the failure message.
        QImage shot;
        QColor corner;
        // Samples a pixel near the lower left corner, in the card's margin. Each channel may
        // differ by up to 7 from the surface colour.
        const auto painted = [&] {
            shot = screenShot(panelWindow()->geometry());
            corner = shot.pixelColor(4, shot.height() - 4);
            return qAbs(corner.red() - surface.red()) < 8 && qAbs(corner.green() - surface.green()) < 8 &&
                   qAbs(corner.blue() - surface.blue()) < 8;
        };
        // The colour cannot tell the new state from the previous row's if both use the same theme,
        // so the page first gets time to paint.
        QTest::qWait(600);
        // The result is kept instead of being checked at once, so the picture is saved even when
        // the colour is wrong.
        const bool inSurface = QTest::qWaitFor(painted, 10000);
        savePng(shot, QStringLiteral("screen_lookup_panel_%1_%2").arg(state, dark ? S("dark") : S("light")));
        QVERIFY2(inSurface, qPrintable(corner.name() + S(" vs ") + surface.name()));
        // Hiding makes the next row wait for a fresh reveal. The light theme is then restored for
        // the later tests, which do not set one.
        m_panel->hide(false);
        setTheme(false);
        m_panel->setAppearance(toJson(screenLookupAppearance(ViewTheme::current())));
    }

    void clickInThePanelLeavesTheFocusWhereItWas()
    {
        QLineEdit editor;
        editor.setObjectName(S("focusedEditor"));
        // Out of the panel's reach: with the pointer at 100,100 the panel begins at x 112 and is
        // 400 wide, so it ends well left of 700.
        editor.setGeometry(700, 500, 300, 40);
        editor.show();
        editor.activateWindow();
        // The editor must really be the active window first, otherwise the test would not show
        // that the panel leaves it alone.
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        editor.setFocus();
        ScreenLookupViewInputs in;
        in.word = S("serendipity");
        in.entry = serendipity();
        QVERIFY(look(QPoint(100, 100), toJson(buildScreenLookupViewModel(in))));
        // The page may still be changing the panel's height, and the click positions below are
        // derived from the rectangle read next.
        QTest::qWait(400);
        const QRect rect = panelWindow()->geometry();
        const int dismissedBefore = m_delegate.dismissed;
        // A click on the page's body, then on its close button (top right).
        const QPoint body = rect.center();
        QVERIFY(xdotool(
            {S("mousemove"), QString::number(body.x()), QString::number(body.y()), S("click"), S("1")}));
        QTest::qWait(300);
        // Other window tests share the display and may take the focus meanwhile: what must never
        // happen is that the panel takes it.
        QProcess focus;
        // Asks the X server which window has the focus. Qt's own view is checked separately below,
        // as the two can differ.
        focus.start(S("xdotool"), {S("getwindowfocus")});
        QVERIFY(focus.waitForFinished());
        const WId focused = focus.readAllStandardOutput().trimmed().toULongLong();
        QVERIFY(focused != panelWindow()->winId());
        QVERIFY(QGuiApplication::focusWindow() != panelWindow()->windowHandle());
        // Another program may hold the focus by now, so the editor is expected to have it only if
        // the X server says so.
        if (focused == editor.winId())
            QVERIFY(editor.hasFocus());
        QCOMPARE(m_delegate.dismissed, dismissedBefore);

        // The close button's centre lies about 24 pixels in from the right edge and 26 below the
        // top.
        const QPoint close(rect.right() - 24, rect.top() + 26);
        QVERIFY(xdotool(
            {S("mousemove"), QString::number(close.x()), QString::number(close.y()), S("click"), S("1")}));
        // The click reaches the page, which asks to be closed. The panel then has to report
        // exactly one dismissal.
        QTRY_COMPARE(m_delegate.dismissed, dismissedBefore + 1);
        QVERIFY(!onScreen(panelWindow()));
        QVERIFY(QGuiApplication::focusWindow() != panelWindow()->windowHandle());
    }

    void dictionaryResourcesComeFromTheDelegate()
    {
        const QString base = MdictDocument::documentUrl(kBundle);
        // Only the style sheet gets an answer. The picture is left out on purpose, so the delegate
        // replies that it has none.
        m_delegate.resources.insert(base + S("style.css"),
                                    {QByteArray("h3 { color: rgb(200, 40, 40); }"), S("text/css")});
        m_delegate.requested.clear();
        // The counts below must be exactly 1, so messages left by earlier lookups would spoil
        // them.
        m_delegate.sent.clear();
        // Written by hand because the document is the test's own. The member names are the ones
        // the page reads.
        nlohmann::json model = {{"word", "harbour"},
                                {"canGoBack", false},
                                {"status", "entry"},
                                {"phonetics", nlohmann::json::array()},
                                {"tags", nlohmann::json::array()},
                                {"speak", true},
                                {"mdict",
                                 {{"html", mdictDocument().toStdString()},
                                  {"baseUrl", base.toStdString()},
                                  {"bundleId", kBundle.toStdString()}}},
                                {"links", nlohmann::json::array()}};
        QVERIFY(look(QPoint(250, 120), model));
        // The delegate's empty answer for the picture must come back as this event.
        const nlohmann::json missing = {{"event", "missing"}, {"value", true}};
        QTRY_COMPARE_WITH_TIMEOUT(m_delegate.count(S("mdict"), missing), 1, 10000);
        const nlohmann::json lookup = {{"event", "lookup"}, {"value", "haven"}};
        QTRY_COMPARE_WITH_TIMEOUT(m_delegate.count(S("mdict"), lookup), 1, 10000);
        // The document itself is answered from memory; "top" never reaches the application.
        QVERIFY(!m_delegate.requested.contains(base));
        QVERIFY(m_delegate.requested.contains(base + S("style.css")));
        QVERIFY(m_delegate.requested.contains(base + S("missing.png")));
        for (const auto &[method, args] : m_delegate.sent)
            QVERIFY(args.value("event", "") != "top");
        // The messages arrive as soon as the script runs, which can be before the document is
        // painted.
        QTest::qWait(300);
        savePng(screenShot(panelWindow()->geometry()), S("screen_lookup_panel_mdict_light"));
        QWidget *content = panelWindow()->findChild<QWidget *>(S("screenLookupPanelContent"));
        QVERIFY(content && content->isVisible());
        QVERIFY(content->height() > 100);
        // The document's own style sheet, served by the delegate, coloured its heading.
        const QImage shot = screenShot(QRect(content->mapToGlobal(QPoint(0, 0)), content->size()));
        bool red = false;
        for (int y = 0; y < shot.height() && !red; ++y)
            for (int x = 0; x < shot.width() && !red; ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Looks for the heading's rgb(200, 40, 40): 200 is above 150 and 40 is below 90.
                // The margins allow for blended glyph edges, and one matching pixel ends both
                // loops.
                red = c.red() > 150 && c.green() < 90 && c.blue() < 90;
            }
        QVERIFY(red);
        m_panel->hide(false);
        // The document view has to go along with the panel and not stay visible by itself.
        QVERIFY(!content->isVisible());
    }

    // The application's interaction script, built into a real entry document, reaches the
    // application through the panel's bridge: a picture the dictionary lacks is reported.
    void interactionScriptPostsThroughThePanelBridge()
    {
        // The script ships as a Qt resource. Its text is handed to the document builder, so the
        // page does not load it from an address.
        QFile file(S(":/app/mdict/interaction.js"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        MdictEntry entry;
        entry.bundle.id = kBundle;
        entry.headword = S("harbour");
        // This entry contains no script of its own, so a message about the picture has to come
        // from the interaction script.
        entry.html = S("<b>harbour</b> a sheltered place <img src=\"img/gone.png\">");
        const QString base = MdictDocument::documentUrl(kBundle);
        m_delegate.sent.clear();
        nlohmann::json model = {
            {"word", "harbour"},
            {"canGoBack", false},
            {"status", "entry"},
            {"phonetics", nlohmann::json::array()},
            {"tags", nlohmann::json::array()},
            {"speak", true},
            {"mdict",
             {{"html", MdictDocument::build(entry, S("american"), false, DefinitionLanguage::original,
                                            QString::fromUtf8(file.readAll()))
                           .toStdString()},
              {"baseUrl", base.toStdString()},
              {"bundleId", kBundle.toStdString()}}},
            {"links", nlohmann::json::array()}};
        QVERIFY(look(QPoint(250, 120), model));
        // The script reports the picture's full address, not the relative path in the entry, so
        // the expected value is built with the same helper.
        const std::string picture = MdictDocument::resourceUrl(kBundle, S("img/gone.png")).toStdString();
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(m_delegate.sent.cbegin(), m_delegate.sent.cend(),
                                             [&](const auto &message) {
                                                 // The member is tested before it is read, because
                                                 // reading an absent key of a constant JSON object is
                                                 // undefined. Other messages may arrive too, so one
                                                 // match is enough.
                                                 return message.first == S("mdict") &&
                                                        message.second.value("event", "") == "missing" &&
                                                        message.second.contains("value") &&
                                                        message.second["value"] == picture;
                                             }),
                                 10000);
        m_panel->hide(false);
    }

    void webDictionaryStaysOnItsSite()
    {
        // Two sites on loopback: 127.0.0.1 ("0.1") serves the dictionary, localhost is another.
        QHttpServer server;
        // Filled by the route handler, which runs in this thread's event loop, so it grows only
        // while the test is waiting.
        QStringList served;
        // Each link is a block 120 pixels high at the top of the page, so a click at 60,50 inside
        // the view hits it whatever its text.
        const auto block = [](const QString &href, const char *label) {
            return QString(S("<a href=\"") + href + S("\" style=\"display:block;height:120px\">") + S(label) +
                           S("</a>"));
        };
        // Without a port number the system picks a free one, so parallel runs do not collide. 0
        // means that listening failed.
        const quint16 port = server.listen(QHostAddress::LocalHost);
        QVERIFY(port);
        const QString site = S("http://127.0.0.1:%1").arg(port);
        // Same server and same port, different host name. A request to the other site would
        // therefore be recorded in the same list.
        const QString other = S("http://localhost:%1/elsewhere").arg(port);
        // The first page links to the second on the same site, and the second links to the other
        // site. The same click position thus tests both cases in turn.
        server.route("/<arg>", [&](const QString &path) {
            served << path;
            const QString body =
                path == u"first" ? block(site + S("/second"), "same site") : block(other, "other site");
            return QHttpServerResponse(
                "text/html", QString(S("<!DOCTYPE html><body style=\"margin:0\">") + body).toUtf8());
        });
        m_delegate.opened.clear();
        nlohmann::json model = toJson(buildScreenLookupViewModel([] {
            ScreenLookupViewInputs in;
            in.word = S("a");
            in.entry = serendipity();
            in.entry->word = S("a");
            return in;
        }()));
        // The links entry adds the tab for the web dictionary, which is clicked below at a fixed
        // distance from the panel's corner.
        model["links"] = {{{"id", "d1"},
                           {"title", "Web dictionary link"},
                           {"url", QString(site + S("/first")).toStdString()}}};
        QVERIFY(look(QPoint(100, 100), model));
        QTest::qWait(400);
        const QRect rect = panelWindow()->geometry();
        // The second tab of the strip under the header opens the web dictionary.
        QVERIFY(xdotool({S("mousemove"), QString::number(rect.x() + 110), QString::number(rect.y() + 62),
                         S("click"), S("1")}));
        QWidget *content = panelWindow()->findChild<QWidget *>(S("screenLookupPanelContent"));
        // Both are needed: the view must be showing, and the page must really have been requested
        // from the server.
        QTRY_VERIFY_WITH_TIMEOUT(content->isVisible() && served.contains(u"first"), 10000);
        // The request is recorded before the answer is drawn, so the page gets time to appear
        // before it is clicked.
        QTest::qWait(500);
        const QPoint inside = content->mapToGlobal(QPoint(60, 50));
        // A link to the same site stays in the panel.
        QVERIFY(xdotool(
            {S("mousemove"), QString::number(inside.x()), QString::number(inside.y()), S("click"), S("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(served.contains(u"second"), 10000);
        QTest::qWait(500);
        // A link within the site must not be handed to the system's browser as well.
        QVERIFY(m_delegate.opened.isEmpty());
        // A link to another site goes to the system's browser; the panel does not follow it.
        QVERIFY(xdotool(
            {S("mousemove"), QString::number(inside.x()), QString::number(inside.y()), S("click"), S("1")}));
        QTRY_COMPARE_WITH_TIMEOUT(m_delegate.opened, QStringList{other}, 10000);
        QTest::qWait(300);
        // After the short wait for a late request, its absence from the list shows that the panel
        // did not load the other site itself.
        QVERIFY(!served.contains(u"elsewhere"));
        m_panel->hide(false);
    }

    // A page that acts without the user: script navigations, scripted clicks and pop-ups open
    // nothing and leave no pages behind; the user's own click on a new-window link still opens.
    void webPagesOpenNothingWithoutAGesture()
    {
        QHttpServer server;
        QStringList served;
        const quint16 port = server.listen(QHostAddress::LocalHost);
        QVERIFY(port);
        const QString site = S("http://127.0.0.1:%1").arg(port);
        const QString other = S("http://localhost:%1").arg(port);
        // In the page, %1 is the dictionary's site and %2 the other one. The script tries empty
        // windows, pop-ups to both sites and scripted clicks, then two navigations 300 ms apart.
        // The request for /done comes last, about 900 ms after the start, and can only be sent if
        // the page is still there, so it shows that neither navigation replaced it.
        const QString page =
            S("<!DOCTYPE html><body style=\"margin:0\">"
              "<a id=\"real\" href=\"%2/real\" target=\"_blank\" style=\"display:block;height:120px\">real</a>"
              "<a id=\"blank\" href=\"%2/scripted-blank\" target=\"_blank\">b</a>"
              "<a id=\"link\" href=\"%2/scripted-link\">l</a>"
              "<script>"
              "for (var i = 0; i < 300; ++i) window.open('');"
              "window.open('%2/popup');"
              "window.open('%1/same-site-popup');"
              "document.getElementById('blank').click();"
              "document.getElementById('link').click();"
              "setTimeout(function() { location.href = '%2/script-1';"
              "  setTimeout(function() { location.href = '%2/script-2';"
              "    setTimeout(function() { fetch('%1/done'); }, 300); }, 300); }, 300);"
              "</script>")
                .arg(site, other);
        // The acting page is served under one path, and any other path gets a short answer. An
        // attempt that got through would load normally and show up in the list.
        server.route("/<arg>", [&](const QString &path) {
            served << path;
            return QHttpServerResponse("text/html", path == u"acting" ? page.toUtf8() : QByteArray("<p>ok</p>"));
        });
        m_delegate.opened.clear();
        nlohmann::json model = toJson(buildScreenLookupViewModel([] {
            ScreenLookupViewInputs in;
            in.word = S("a");
            in.entry = serendipity();
            in.entry->word = S("a");
            return in;
        }()));
        model["links"] = {{{"id", "d1"},
                           {"title", "Web dictionary link"},
                           {"url", QString(site + S("/acting")).toStdString()}}};
        QVERIFY(look(QPoint(100, 100), model));
        QTest::qWait(400);
        const QRect rect = panelWindow()->geometry();
        QVERIFY(xdotool({S("mousemove"), QString::number(rect.x() + 110), QString::number(rect.y() + 62),
                         S("click"), S("1")}));
        // From here on the script has made all its attempts, so finding nothing opened is a result
        // and not a matter of checking too early.
        QTRY_VERIFY_WITH_TIMEOUT(served.contains(u"done"), 15000);
        QTest::qWait(800);
        // Scripted attempts must not reach the system's browser either, not merely stay out of the
        // panel.
        QCOMPARE(m_delegate.opened, QStringList());
        for (const QString &path : {S("popup"), S("same-site-popup"), S("scripted-blank"), S("scripted-link"),
                                    S("script-1"), S("script-2")})
            QVERIFY2(!served.contains(path), qPrintable(path));
        // The web view's page is the only one of its profile: none was made for a window.
        auto *web = panelWindow()->findChild<QWidget *>(S("screenLookupWebView"));
        QVERIFY(web);
        // Each of the 300 empty windows could have left a page behind, and the list of served
        // paths would not show it.
        QCOMPARE(pagesIn(web), 1);

        QWidget *content = panelWindow()->findChild<QWidget *>(S("screenLookupPanelContent"));
        const QPoint inside = content->mapToGlobal(QPoint(60, 50));
        QVERIFY(xdotool(
            {S("mousemove"), QString::number(inside.x()), QString::number(inside.y()), S("click"), S("1")}));
        // The same kind of new-window link as the scripted one, but clicked through the X server,
        // so the engine sees a user gesture.
        QTRY_COMPARE_WITH_TIMEOUT(m_delegate.opened, QStringList{other + S("/real")}, 10000);
        QTest::qWait(300);
        // Checked again after a pause, because a click handled both as a navigation and as a new
        // window would be reported twice.
        QCOMPARE(m_delegate.opened.size(), 1);
        QCOMPARE(pagesIn(web), 1);
        m_panel->hide(false);
    }

    void hidingAndToasts()
    {
        ScreenLookupViewInputs in;
        in.word = S("serendipity");
        in.entry = serendipity();
        m_delegate.shown.clear();
        // A baseline and not a reset, since earlier tests have already dismissed the panel.
        const int dismissed = m_delegate.dismissed;
        QVERIFY(look(QPoint(200, 200), toJson(buildScreenLookupViewModel(in))));
        // A second lookup moves the shown panel: no new "shown", no "dismissed".
        QVERIFY(look(QPoint(600, 300), toJson(buildScreenLookupViewModel(in))));
        QCOMPARE(m_delegate.shown, QList<bool>{true});
        // For a pointer at 600 the panel starts at 612 if it fits to the right. Had it stayed at
        // the first point, x would be 212.
        QVERIFY(panelWindow()->x() > 600);
        // Hiding without notice reports no dismissal; a hidden panel ignores further hides.
        m_panel->hide(false);
        // The argument asks for a dismissal notice, but the panel is already hidden, so neither
        // callback may come again.
        m_panel->hide(true);
        QCOMPARE(m_delegate.shown, (QList<bool>{true, false}));
        QCOMPARE(m_delegate.dismissed, dismissed);
        // A render while hidden shows nothing.
        m_panel->render(toJson(buildScreenLookupViewModel(in)));
        // A reveal can come with a delay, so checking at once could miss one.
        QTest::qWait(300);
        QVERIFY(!onScreen(panelWindow()));

        // An empty toast hides the panel with notice and shows nothing.
        QVERIFY(look(QPoint(200, 200), toJson(buildScreenLookupViewModel(in))));
        // The panel is showing, so this counts as a dismissal, one above the baseline.
        m_panel->showToast(QString(), QPoint(200, 200));
        QCOMPARE(m_delegate.dismissed, dismissed + 1);
        QWidget *toast = topLevel("screenLookupToast");
        // The toast's window exists although no text has been shown in it yet.
        QVERIFY(toast && !toast->isVisible());

        m_panel->showToast(S("No English word found"), QPoint(200, 200));
        QVERIFY(toast->isVisible());
        // Clicks on the toast go through to the window beneath it.
        QVERIFY(toast->windowFlags().testFlag(Qt::WindowTransparentForInput));
        // The same offsets as for the panel: 200 + 12 and 200 + 16.
        QCOMPARE(toast->pos(), QPoint(212, 216));
        // An empty mask contains no point, so without this check the next one would pass on a
        // toast that has no shape at all.
        QVERIFY(!toast->mask().isEmpty());
        QVERIFY(!toast->mask().contains(QPoint(0, 0))); // a pill: the corners are cut away
        // The panel is hidden by now, so the toast's rectangle is the only one reported.
        QCOMPARE(m_panel->visibleScreenRects(), QList<QRect>{toast->geometry()});
        QTest::qWait(100);
        savePng(screenShot(toast->geometry().adjusted(-8, -8, 8, 8)), S("screen_lookup_toast_light"));
        // Nothing hides the toast here: it has to disappear by itself within 5 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!toast->isVisible(), 5000);
    }

    void withoutTheEnginesHelperTheWebViewIsMissing()
    {
        // A second panel in a process whose engine cannot start its pages.
        qputenv("QTWEBENGINEPROCESS_PATH", "/nonexistent/QtWebEngineProcess");
        // A delegate of its own keeps this panel's callbacks out of the shared records.
        RecordingDelegate delegate;
        ScreenLookupPanel panel(&delegate);
        panel.prepare();
        // Restored before the checks, because a failing check returns at once and would leave the
        // bad path set for the rest of the process.
        qunsetenv("QTWEBENGINEPROCESS_PATH");
        QVERIFY(panel.isWebViewMissing());
        // A missing engine is to be learned from isWebViewMissing(), not from a dismissal notice.
        QCOMPARE(delegate.dismissed, 0);
    }

    // Destroys the panel while the application still exists, which its window and web view need.
    void cleanupTestCase() { m_panel.reset(); }
};

// The panel's windows stay on top of every other and the test reads the screen: a display of its
// own keeps other tests' windows (and web pages) out of its way and it out of theirs.
int main(int argc, char **argv)
{
    // Created before the application and so destroyed after it: the display must outlast the
    // connection Qt makes to it.
    IsolatedDesktop desktop;
    // Has to succeed before QApplication is constructed, because that is when Qt connects to the
    // display. Failure ends the run with an error code instead of falling back to the shared
    // desktop.
    if (!desktop.start(false)) {
        std::fprintf(stderr, "%s\n", qPrintable(desktop.error()));
        return 1;
    }
    // The web engine's setup has to be in place before the application object is created.
    prepareWebEngineForTests();
    QApplication app(argc, argv);
    // Fixes the font resolution at 96 DPI, so text sizes, and with them the click positions in the
    // page, do not depend on the display.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TstScreenLookupPanelX11 tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_screen_lookup_panel_x11.moc"
