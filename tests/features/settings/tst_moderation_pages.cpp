// The two moderation tools against the stand-in over a real socket, with and without the debug
// token: the correction groups by status, a review that removes its group, a list that arrives for
// a segment no longer selected, the takedown list and a restore that removes only its row; and
// the card helpers' clock and highlight rules.
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/settings/moderation_pages.h"
#include "features/settings/settings_page.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_debug_api.h"
#include "support/standin_server.h"
#include "widgets/app_snackbar.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/slidable_row.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// The literals hold characters such as the arrow and the middle dot, so they have to be decoded as
// UTF-8; a Latin-1 conversion would split each into several characters and the comparisons would
// fail.
QString S(const char *text)
{
    return QString::fromUtf8(text);
}
} // namespace

// The server process and the registered API last for the whole run, while the token is set again
// before each test and the window is dropped after it. A test builds a page with show(), waits for
// loading() to turn false, then checks the page's own state and the widgets found by object name.
class TstModerationPages : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    // The API registered in initTestCase reads this through a lambda, so a test changes the token
    // by assigning here, without registering the API again.
    QString m_token;
    std::unique_ptr<QWidget> m_window;

    template<typename P>
    P *show(P *page)
    {
        // Replacing the window deletes the previous one together with its page, so a pointer
        // returned by an earlier show() is dead after the next call. The layout is installed on
        // the window, which makes the window the page's parent and owner.
        m_window = std::make_unique<QWidget>();
        m_window->resize(600, 900);
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        m_window->show();
        return page;
    }
    template<typename T = QWidget>
    T *child(const QString &name) const
    {
        return m_window->findChild<T *>(name);
    }

private slots:
    void initTestCase()
    {
        qk::Navigator::setAnimationsEnabled(false);
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        auto client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("restricted"); });
        // The lambda captures this object, so the API must not outlive it; cleanupTestCase clears
        // the registry while the test object still exists.
        qk::Registry::instance().put<PodcastDebugApi>(
            std::make_unique<PodcastDebugApi>(client, [this] { return m_token; }));
    }
    void init()
    {
        m_server.reset();
        // Set again for each test because missingTokenSaysSo empties it.
        m_token = S("standin-debug-token");
    }
    void cleanup() { m_window.reset(); }
    void cleanupTestCase() { qk::Registry::instance().clear(); }

    void formatClock_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // The clock has no hour field: 3725000 ms is 3725 s, which is 62 minutes and 5 seconds.
        // Part seconds are cut off, not rounded, so 999 ms is still 0:00, and a negative time is
        // held at zero.
        QTest::newRow("75 s") << qint64(75000) << S("1:15");
        QTest::newRow("past an hour") << qint64(3725000) << S("62:05");
        QTest::newRow("negative") << qint64(-5) << S("0:00");
        QTest::newRow("under a second") << qint64(999) << S("0:00");
    }
    void formatClock()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(GroupCard::formatClock(ms), text);
    }

    void highlightRuns()
    {
        // Puts brackets round each marked run, so that one string comparison checks the text and
        // the run boundaries together. Two adjacent marks read [aa][aa], while one merged run
        // would read [aaaa].
        auto marked = [](const QList<GroupCard::Run> &runs) {
            QStringList out;
            for (const auto &r : runs)
                out << (r.marked ? S("[") + r.text + S("]") : r.text);
            return out.join(QString());
        };
        QCOMPARE(marked(GroupCard::highlighted(S("a whether b whether"), S("whether"))),
                 S("a [whether] b [whether]"));
        // Searched from the left, never overlapping.
        QCOMPARE(marked(GroupCard::highlighted(S("aaaa"), S("aa"))), S("[aa][aa]"));
        // An empty search term marks nothing: the text comes back whole behind its prefix. The
        // prefix itself stays unmarked here and in the replaced form below.
        QCOMPARE(marked(GroupCard::highlighted(S("text"), QString(), S("→ "))), S("→ text"));
        QCOMPARE(marked(GroupCard::replaced(S("x whether y whether"), S("whether"), S("weather"), S("→ "))),
                 S("→ x [weather] y [weather]"));
        // Outside text is never read as markup.
        const QString rich =
            GroupCard::toRichText(GroupCard::highlighted(S("<b>k</b> & k"), S("k")), S("font-weight:700"));
        // The term k occurs inside the tag pair and after the ampersand, so the text is cut into
        // several runs, and the escaping has to hold for the pieces between the marks too.
        QVERIFY(rich.contains(S("&lt;b&gt;")));
        QVERIFY(rich.contains(S("&amp;")));
        QVERIFY(!rich.contains(S("<b>")));
    }

    // Renders with the stand-in's groups and takedowns in both themes, for a look by eye.
    void renders()
    {
        const QLocale en(QLocale::English, QLocale::UnitedStates);
        AppThemeHost::instance().setThemes(AppTheme::forPalette(AppPalette::coral, Brightness::light, en),
                                           AppTheme::forPalette(AppPalette::coral, Brightness::dark, en));
        // With the variable unset the pages are still built and grabbed in both themes, but no
        // image is written.
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        for (bool dark : {false, true}) {
            AppThemeHost::instance().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
            const QString theme = dark ? S("dark") : S("light");
            for (int which = 0; which < 2; ++which) {
                // The two page classes are siblings, so the conditional needs one arm cast to the
                // base before it has a common type. loading() is then read through the concrete
                // class in each branch below.
                SettingsPage *page = which == 0
                                         ? static_cast<SettingsPage *>(new SubtitleCorrectionReviewPage)
                                         : new TakedownManagementPage;
                show(page);
                if (which == 0) {
                    auto *review = static_cast<SubtitleCorrectionReviewPage *>(page);
                    QTRY_VERIFY_WITH_TIMEOUT(!review->loading(), 10000);
                } else {
                    auto *takedowns = static_cast<TakedownManagementPage *>(page);
                    QTRY_VERIFY_WITH_TIMEOUT(!takedowns->loading(), 10000);
                }
                // Lets the event loop lay out and paint the loaded rows before the grab.
                QTest::qWait(50);
                const QImage shot = m_window->grab().toImage();
                QVERIFY(!shot.isNull());
                if (!dir.isEmpty())
                    shot.save(QStringLiteral("%1/moderation-%2-%3.png")
                                  .arg(dir, which == 0 ? S("corrections") : S("takedowns"), theme));
            }
        }
        // The theme host is shared by the whole process, so the mode is put back for the tests
        // that follow.
        AppThemeHost::instance().setThemeMode(ThemeMode::light);
    }

    void reviewRemovesTheGroupAndEachStatusOffersItsActions()
    {
        auto *page = show(new SubtitleCorrectionReviewPage);
        QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 10000);
        QVERIFY(!page->groups().isEmpty());
        // A copy, because the review takes this group out of the page's list and its id is still
        // needed afterwards.
        const SubtitleCorrectionGroup first = page->groups().first();
        QVERIFY(first.episode && !first.episode->audioUrl.isEmpty());
        QTRY_VERIFY(child(S("correction-group-") + first.id));
        QWidget *card = child(S("correction-group-") + first.id);
        QVERIFY(card->findChild<QWidget *>(S("correction-approve")));
        QVERIFY(card->findChild<QWidget *>(S("correction-reject")));
        // The busy flag has to be up when review() returns: it is checked before the event loop
        // runs again, so the server's answer can't have been handled yet. It must be down once the
        // future is ready.
        const qk::Future<void> approved = page->review(first, true);
        QVERIFY(page->isBusy(first.id));
        QTRY_VERIFY_WITH_TIMEOUT(approved.isReady(), 10000);
        QVERIFY(!page->isBusy(first.id));
        for (const auto &g : page->groups())
            QVERIFY(g.id != first.id);

        // Changing the status has to raise loading() before it returns, or the wait below would
        // pass at once on the old list. The reviewed group is then expected under its new status.
        page->selectStatus(SubtitleCorrectionStatus::approved);
        QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 10000);
        bool found = false;
        for (const auto &g : page->groups())
            found = found || g.id == first.id;
        QVERIFY(found);
        QTRY_VERIFY(child(S("correction-group-") + first.id));
        // Looked up again because the earlier pointer belonged to the card in the previous list.
        // An approved group can still be rejected, but offers no second approval.
        card = child(S("correction-group-") + first.id);
        QVERIFY(!card->findChild<QWidget *>(S("correction-approve")));
        QVERIFY(card->findChild<QWidget *>(S("correction-reject")));
    }

    void aListForAnotherSegmentIsDropped()
    {
        auto *page = show(new SubtitleCorrectionReviewPage);
        QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 10000);
        // Both requests are in flight; only the last segment's list may land.
        page->selectStatus(SubtitleCorrectionStatus::approved);
        page->selectStatus(SubtitleCorrectionStatus::rejected);
        QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 10000);
        // loading() may turn false while the reply for the approved segment is still on its way.
        // The extra wait gives that late reply time to arrive, so a page that let it overwrite the
        // list would be caught.
        QTest::qWait(200);
        for (const auto &g : page->groups())
            QCOMPARE(g.status, SubtitleCorrectionStatus::rejected);
    }

    void missingTokenSaysSo()
    {
        // Emptied before the page is built, since the page starts loading without being asked to.
        // Both pages must end their loading with an error instead of waiting on.
        m_token.clear();
        auto *page = show(new SubtitleCorrectionReviewPage);
        QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 10000);
        QCOMPARE(page->error(), std::optional<QString>(trKey(S("subtitleCorrection.review.unauthorized"))));
        QTRY_VERIFY(child<QLabel>(S("corrections-error")));
        // Deleting a child widget takes it out of its parent, so the window that the next show()
        // replaces doesn't delete it again.
        delete page;
        auto *takedowns = show(new TakedownManagementPage);
        QTRY_VERIFY_WITH_TIMEOUT(!takedowns->loading(), 10000);
        QCOMPARE(takedowns->error(), std::optional<QString>(trKey(S("devMode.langTag.unauthorized"))));
    }

    void restoreRemovesOnlyItsRow()
    {
        auto *page = show(new TakedownManagementPage);
        QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 10000);
        QVERIFY(!page->items().isEmpty());
        const TakedownItem item = page->items().first();
        const QString key = TakedownManagementPage::rowKey(item);
        QCOMPARE(key, S("takedown-show-show-taken-down-"));
        // The row's object name is the same string as rowKey(), which is how the row is found
        // here.
        QTRY_VERIFY(child<SlidableRow>(key));
        // Counted after the first load has finished, so any later rise would come from the
        // restore.
        const int before = m_server.hits(S("GET /api/v1/internal/podcast/takedowns"));
        const qk::Future<void> restored = page->restore(item);
        QTRY_VERIFY_WITH_TIMEOUT(restored.isReady(), 10000);
        QVERIFY(page->items().isEmpty());
        QTRY_VERIFY(child<QLabel>(S("takedowns-empty")));
        // The list is not reloaded for it.
        QCOMPARE(m_server.hits(S("GET /api/v1/internal/podcast/takedowns")), before);
    }

    void pullingPastTheTopReloads()
    {
        auto *page = show(new TakedownManagementPage);
        QTRY_VERIFY_WITH_TIMEOUT(!page->loading(), 10000);
        const int before = m_server.hits(S("GET /api/v1/internal/podcast/takedowns"));
        auto *pull = page->scrollArea()->findChild<PullToRefresh *>();
        QVERIFY(pull);
        // Starts the refresh directly, without simulating the drag. It must lead to exactly one
        // more list request than the first load made.
        pull->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!pull->isRefreshing(), 10000);
        QCOMPARE(m_server.hits(S("GET /api/v1/internal/podcast/takedowns")), before + 1);
    }

    void detailLines()
    {
        TakedownItem show;
        show.kind = TakedownKind::show;
        // A show's own title is left out of its detail line, whereas an episode's line adds the
        // show title after a middle dot. An episode without a show title gets no dangling
        // separator.
        show.showTitle = S("Hidden");
        QCOMPARE(TakedownManagementPage::detailLine(show), trKey(S("takedown.manage.kindShow")));
        TakedownItem episode;
        episode.kind = TakedownKind::episode;
        QCOMPARE(TakedownManagementPage::detailLine(episode), trKey(S("takedown.manage.kindEpisode")));
        episode.showTitle = S("Daily News");
        QCOMPARE(TakedownManagementPage::detailLine(episode),
                 trKey(S("takedown.manage.kindEpisode")) + S(" · Daily News"));
    }
};

QTEST_MAIN(TstModerationPages)
#include "tst_moderation_pages.moc"
