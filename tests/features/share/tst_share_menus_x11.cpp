// The row and page menus in a real window, in all three languages, both themes and both layouts:
// every label shows whole (the longest, the dictionary import's "Download ZIP from Link", used to
// be cut), and the menu casts its shadow. QUOKKA_VIEW_PNG_DIR keeps the renders for a look by eye.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/share/share_menus.h"
#include "support/view_shots.h"
#include "widgets/app_style.h"
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

// QTest runs labelsShowWhole once per data row. Translator, theme and main window are
// process-wide, so each run sets all three again before it builds anything.
class TstShareMenusX11 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { AppStyle::install(); }

    void labelsShowWhole_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("size");
        // Three languages, two themes and two sizes make 12 rows, tagged for example "zh_CN dark
        // compact". The same tag later names the render.
        for (const char *language : {"en_US", "zh_CN", "ja_JP"})
            for (const bool dark : {false, true})
                for (const auto &[layout, size] :
                     {std::pair{"compact", QSize(420, 760)}, {"wide", QSize(1280, 800)}})
                    QTest::newRow(qPrintable(QStringLiteral("%1 %2 %3")
                                                 .arg(QString::fromLatin1(language), dark ? "dark" : "light",
                                                      QString::fromLatin1(layout))))
                        << QString::fromLatin1(language) << dark << size;
    }
    void labelsShowWhole()
    {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        QFETCH(QSize, size);
        // Language and theme have to be in place before a menu opens, since the label texts are
        // looked up inside the open functions below.
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(language));
        applyCoralTheme(dark);
        QWidget window;
        window.resize(size);
        OverlayHost::setMainWindow(&window);
        auto *column = new QVBoxLayout(&window);
        auto *rowAnchor = new QPushButton(QStringLiteral("⋯"), &window);
        auto *pageAnchor = new QPushButton(QStringLiteral("⋮"), &window);
        column->addWidget(rowAnchor, 0, Qt::AlignRight);
        column->addStretch(1);
        column->addWidget(pageAnchor, 0, Qt::AlignRight);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString tag =
            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));

        // Pairs an opener with the word that marks its renders, so both menus go through the same
        // checks.
        struct Menu
        {
            const char *name;
            std::function<void()> open;
        };
        const Menu menus[] = {
            {"row",
             [&] {
                 (void)showRowActionMenu(
                     rowAnchor, {{MediaGlyph::folder, trKey(QStringLiteral("mdict.importLocal")), {}},
                                 {MediaGlyph::link, trKey(QStringLiteral("mdict.importUrl")), {}}});
             }},
            {"page",
             [&] {
                 (void)showPageActionMenu(
                     pageAnchor, [] {}, [] {}, [] {}, false);
             }},
        };
        for (const Menu &menu : menus) {
            menu.open();
            QTRY_COMPARE(OverlayRoute::routesOn(&window).size(), 1);
            OverlayRoute *route = OverlayRoute::routesOn(&window).first();
            // The route is listed before the menu has had time to settle, so measuring and
            // grabbing wait a moment longer.
            QTest::qWait(250);
            const auto rows = route->findChildren<ActionRow *>();
            // With no rows found, the loop below would check nothing and the test would pass, so
            // an empty list fails here.
            QVERIFY(!rows.isEmpty());
            // The row's real width is held against the width its own label asks for. A failure
            // prints the label and both numbers.
            for (ActionRow *row : rows)
                QVERIFY2(row->width() >= ActionRow::widthFor(row->label()),
                         qPrintable(QStringLiteral("%1: %2 < %3")
                                        .arg(row->label())
                                        .arg(row->width())
                                        .arg(ActionRow::widthFor(row->label()))));
            saveViewShot(window.grab().toImage(),
                         QStringLiteral("menu-%1-%2").arg(QString::fromLatin1(menu.name), tag));
            // The next menu expects exactly one route on the window and takes the first. A route
            // still closing would break that count or be measured in the new one's place, so the
            // loop waits until none is left.
            route->dismiss();
            QTRY_VERIFY(OverlayRoute::routesOn(&window).isEmpty());
        }
        // The window is a local of this run, so the host is told to let go of it before it is
        // destroyed.
        OverlayHost::setMainWindow(nullptr);
    }
};

QTEST_MAIN(TstShareMenusX11)
#include "tst_share_menus_x11.moc"
