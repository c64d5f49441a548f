// The category editor driven by mouse events over a real settings file: view and edit mode, the
// long press that starts a drag, hiding and restoring, and moves while a chip is dragged across
// the grid.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/discover/discover_nav_edit.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/discover/discover_nav_prefs_service.h"
#include "services/discover/podcast_categories_provider.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Puts text, order and the fixed flag of the cells in one string, so that a single comparison
// checks all three. A fixed chip gets a star, as in "Library*,World".
QString labels(const CategoryChipGrid *grid)
{
    QStringList out;
    for (const auto &cell : grid->cells())
        out << cell.label + (cell.fixed ? QStringLiteral("*") : QString());
    return out.join(u',');
}

// The point is in the grid's own coordinates, as QTest's mouse calls expect. A genre that is not
// in the grid gives (0, 0), not a failure.
QPoint centre(const CategoryChipGrid *grid, const QString &genre)
{
    return grid->cellRect(genre).value_or(QRectF()).center().toPoint();
}

} // namespace

// Each test works on a new window, page, controller and preferences service over one settings file
// that is emptied first. Input goes in as mouse events on the grids and the toggle, and results
// are read from the cells, the controller and the stored value.
class TestDiscoverNavEdit : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The preferences service gets a raw pointer to this store. It is replaced in init(), when the
    // previous service has already been removed.
    std::unique_ptr<qk::KeyValueStore> m_store;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window as its child; the pointer is stale between cleanup() and the next init().
    DiscoverNavEditPage *m_page = nullptr;

    CategoryChipGrid *grid() const { return m_page->visibleGrid(); }
    CategoryChipGrid *hidden() const { return m_page->hiddenGrid(); }
    // One button serves both modes: it reads "Edit" in view mode and "Done" in edit mode, which is
    // how the tests recognise the mode.
    QPushButton *toggle() const
    {
        return m_page->findChild<QPushButton *>(QStringLiteral("discover-nav-edit-toggle"));
    }
    // Presses and releases at one point that is worked out beforehand, so no movement can turn the
    // tap into a drag. Queued events are then run so that their effects can be checked.
    void tap(CategoryChipGrid *g, const QString &genre)
    {
        const QPoint at = centre(g, genre);
        QTest::mousePress(g, Qt::LeftButton, {}, at);
        QTest::mouseRelease(g, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The expected labels are English, so the language is fixed here whatever the system's is.
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        qk::Registry::instance().put<PodcastCategoriesProvider>(
            std::make_unique<PodcastCategoriesProvider>());
    }
    void init()
    {
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("settings.json")));
        // The file's directory lives as long as the test object, so an order or a hidden chip
        // saved by an earlier test would otherwise come back.
        m_store->clear();
        qk::Registry::instance().put<DiscoverNavPrefsService>(std::make_unique<DiscoverNavPrefsService>(
            m_store.get(), [] { return std::optional<QString>(); }));
        // Comes after the preferences service and before the page, which works on the registered
        // controller.
        DiscoverNavEditController::registerFresh();
        m_window = std::make_unique<QWidget>();
        m_window->resize(460, 640);
        m_page = new DiscoverNavEditPage(m_window.get());
        m_page->setGeometry(m_window->rect());
        m_window->show();
        // isVisible() is false for children of a window that is not shown, so the visibility
        // checks depend on this.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup()
    {
        // The page goes first, then the controller and then the preferences, so that nothing is
        // removed while the page still uses it.
        m_window.reset();
        qk::Registry::instance().remove<DiscoverNavEditController>();
        qk::Registry::instance().remove<DiscoverNavPrefsService>();
    }

    // Library and Language are fixed. At this window width four chips fit in a row, so Culture
    // (2006), the fifth, is the one that begins the second row.
    void opensInViewModeWithTheFixedChipsGreyed()
    {
        QCOMPARE(labels(grid()),
                 QStringLiteral("Library*,Language*,Tech & Business,World,Culture,Entertainment"));
        // With nothing hidden, the empty notice takes the place of the hidden grid.
        QVERIFY(!hidden()->isVisible());
        QVERIFY(m_page->findChild<QWidget *>(QStringLiteral("discover-nav-edit-hidden-empty"))->isVisible());
        QCOMPARE(toggle()->text(), QStringLiteral("Edit"));
        QVERIFY(m_page->findChild<QWidget *>(QStringLiteral("discover-nav-edit-close")));
        // Four to a row: the sixth chip starts the second row.
        QCOMPARE(centre(grid(), QStringLiteral("2006")).y(), centre(grid(), QString()).y() + 44 + 14);
    }

    void aTapInViewModeDoesNothingALongPressStartsADrag()
    {
        tap(grid(), QStringLiteral("2003"));
        QCOMPARE(labels(grid()),
                 QStringLiteral("Library*,Language*,Tech & Business,World,Culture,Entertainment"));
        auto *controller = DiscoverNavEditController::to();
        // The button stays down without any movement, so only the press timer can start the drag.
        // The wait that follows runs the event loop in which it fires.
        QTest::mousePress(grid(), Qt::LeftButton, {}, centre(grid(), QStringLiteral("2003")));
        QTest::qWait(CategoryChipGrid::kLongPressMs);
        // The press timer fires when a busy machine gets to it.
        QTRY_VERIFY_WITH_TIMEOUT(grid()->isDragging(), 5000);
        QCOMPARE(controller->draggingId(), std::optional<QString>(QStringLiteral("2003")));
        // The long press switches to edit mode by itself, and the release below ends the drag but
        // not the mode.
        QVERIFY(controller->editMode());
        QTest::mouseRelease(grid(), Qt::LeftButton, {}, centre(grid(), QStringLiteral("2003")));
        QTRY_COMPARE(toggle()->text(), QStringLiteral("Done"));
        QVERIFY(!controller->draggingId());
    }

    void editModeHidesAndAnyModeRestores()
    {
        QTest::mouseClick(toggle(), Qt::LeftButton);
        QTRY_COMPARE(toggle()->text(), QStringLiteral("Done"));
        // The same tap that did nothing in view mode moves World to the hidden grid in edit mode.
        tap(grid(), QStringLiteral("2003"));
        QTRY_VERIFY(hidden()->isVisible());
        QCOMPARE(labels(grid()), QStringLiteral("Library*,Language*,Tech & Business,Culture,Entertainment"));
        QCOMPARE(labels(hidden()), QStringLiteral("World"));
        // Back in view mode a hidden chip still comes back, at the end.
        QTest::mouseClick(toggle(), Qt::LeftButton);
        QTRY_COMPARE(toggle()->text(), QStringLiteral("Edit"));
        tap(hidden(), QStringLiteral("2003"));
        QTRY_VERIFY(!hidden()->isVisible());
        QCOMPARE(labels(grid()),
                 QStringLiteral("Library*,Language*,Tech & Business,Culture,Entertainment,World"));
        // The change is saved at once. The fixed 2001 is not part of the stored order, and 2003
        // went from second place to the end by being hidden and restored.
        QCOMPARE(m_store->getString(DiscoverNavPrefsService::to()->currentKey()).value_or(QString()),
                 QStringLiteral(R"({"hidden":[],"order":["2002","2006","2008","2003"]})"));
    }

    // The second column lists the cells the pointer crosses, in turn. In the first row 2008 starts
    // last in 2002, 2003, 2006, 2008; it takes the place of 2006, then of 2003, then of 2002,
    // which gives 2008, 2002, 2003, 2006. Fixed cells do not give way, so the second row changes
    // nothing.
    void draggingOverCellsReordersAtOnce_data()
    {
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QStringList>("over");
        QTest::addColumn<QString>("order");
        QTest::newRow("onto tech & business")
            << "2008" << QStringList{"2006", "2003", "2002"}
            << "Library*,Language*,Entertainment,Tech & Business,World,Culture";
        QTest::newRow("onto the fixed cells")
            << "2003" << QStringList{"2001", ""}
            << "Library*,Language*,Tech & Business,World,Culture,Entertainment";
        QTest::newRow("released outside keeps the order")
            << "2002" << QStringList{"2003", "outside"}
            << "Library*,Language*,World,Tech & Business,Culture,Entertainment";
    }
    void draggingOverCellsReordersAtOnce()
    {
        QFETCH(QString, dragged);
        QFETCH(QStringList, over);
        // In edit mode a drag starts from movement alone, without the long press.
        QTest::mouseClick(toggle(), Qt::LeftButton);
        QTRY_COMPARE(toggle()->text(), QStringLiteral("Done"));
        // The cells move while the pointer passes: each point is read from the grid as it is now.
        const QPoint start = centre(grid(), dragged);
        QTest::mousePress(grid(), Qt::LeftButton, {}, start);
        // Four pixels to the side are enough to start the drag.
        QTest::mouseMove(grid(), start + QPoint(4, 0));
        QVERIFY(grid()->isDragging());
        for (const QString &id : over) {
            const QPoint p =
                id == u"outside" ? QPoint(grid()->width() / 2, grid()->height() + 200) : centre(grid(), id);
            QTest::mouseMove(grid(), p);
            // Lets the grid take in the move before the next cell's centre is read.
            QCoreApplication::processEvents();
        }
        // Released below the grid in each row, so the expected order must have been reached during
        // the moves and not by the drop.
        QTest::mouseRelease(grid(), Qt::LeftButton, {}, QPoint(grid()->width() / 2, grid()->height() + 200));
        QVERIFY(!grid()->isDragging());
        QTEST(labels(grid()), "order");
    }

    void labelsFollowTheInterfaceLanguage()
    {
        auto *title = m_page->findChild<QLabel *>(QStringLiteral("discover-nav-edit-title"));
        // The cell labels are compared right after the switch, while the title gets time to
        // follow.
        AppTranslator::instance().updateLocale(QLocale(QLocale::Chinese, QLocale::China));
        QCOMPARE(labels(grid()), QString::fromUtf8("我的*,语言*,科技商业,时事,文化,娱乐"));
        QTRY_COMPARE(title->text(), trKey(QStringLiteral("discover.navEdit.title")));
        // Rules out that the lookup merely fell back to the English text.
        QVERIFY(title->text() != QStringLiteral("Manage Categories"));
        // The translator is shared by the whole process, so the tests that follow need English
        // back.
        AppTranslator::instance().updateLocale(QLocale(QLocale::English));
        QTRY_COMPARE(title->text(), QStringLiteral("Manage Categories"));
    }

    void eachOpeningStartsInViewMode()
    {
        // Leaves the first controller in edit mode, so that the fresh one can be seen not to take
        // the mode over.
        DiscoverNavEditController::to()->toggleEditMode();
        auto *fresh = DiscoverNavEditController::registerFresh();
        QVERIFY(!fresh->editMode());
        // A route page finds the registered one and keeps it.
        QCOMPARE(DiscoverNavEditController::ensureRegistered(), fresh);
    }
};

// Widgets need a full application object, not just a core one.
QTEST_MAIN(TestDiscoverNavEdit)
#include "tst_discover_nav_edit.moc"
