// The developer tag dialogs' forms against the stand-in's internal endpoints: values load and save
// as chosen or typed, a missing token reads as 401, the language dialog's 400 and the fallbacks,
// and replies after closing are dropped; the dialog closes with true after a save.
#include "app/localization/translator.h"
#include "features/show_detail/show_tag_dialogs.h"
#include "services/api/api_client.h"
#include "services/api/podcast_debug_api.h"
#include "support/standin_server.h"
#include "widgets/overlay_route.h"

#include <QLineEdit>
#include <QTest>

// The tests share one server process and one API client, made once in initTestCase(). A test
// builds its own forms on top of them, so whatever carries over from one form to the next has gone
// through the server.
class TestShowTagDialogs : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    std::shared_ptr<ApiClient> m_client;
    // Read through a lambda that captures this object, not copied into the API. A test can
    // therefore change the token and have the next call use it without building a new client.
    QString m_token = QStringLiteral("standin-debug-token");
    std::unique_ptr<PodcastDebugApi> m_api;

private Q_SLOTS:
    void initTestCase()
    {
        // A failed QVERIFY2 returns from the function, so without a server neither the client nor
        // the API is built.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        m_client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        m_api = std::make_unique<PodcastDebugApi>(m_client, [this] { return m_token; });
    }
    // Runs before each test function and before each row of errors(). The server reset drops
    // overrides saved by an earlier test, and the token has to be put back because the rows
    // without a token leave it empty.
    void init()
    {
        m_server.reset();
        m_token = QStringLiteral("standin-debug-token");
    }

    void daiOverrideRoundTrip()
    {
        ShowTagForm form(ShowTagKind::dai, m_api.get(), QStringLiteral("show-slow-english"));
        QVERIFY(waitReady(form.load()));
        QVERIFY(!form.loadError.value());
        QVERIFY(form.daiTag);
        form.override = QStringLiteral("no");
        const auto saved = form.save();
        QVERIFY(waitReady(saved));
        QVERIFY(saved.result());
        // A second form starts with none of the first one's values, so the "no" it shows after
        // loading can only have come from the server. The third form below checks the cleared
        // value in the same way.
        ShowTagForm again(ShowTagKind::dai, m_api.get(), QStringLiteral("show-slow-english"));
        QVERIFY(waitReady(again.load()));
        QCOMPARE(again.override, QStringLiteral("no"));
        // Back to automatic: an empty override is sent.
        again.override.clear();
        QVERIFY(waitReady(again.save()));
        ShowTagForm third(ShowTagKind::dai, m_api.get(), QStringLiteral("show-slow-english"));
        QVERIFY(waitReady(third.load()));
        QCOMPARE(third.override, QString());
    }

    // An empty loadError or saveError means that step must succeed. Rows with a loadError end
    // before saving, so their target, from and saveError cells are not used. The language rule is
    // covered by two rows: "en" as the source with no target is refused, while both fields empty
    // is accepted.
    void errors_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("loadError");
        QTest::addColumn<QString>("saveError");
        QTest::newRow("no token: load refused") << int(ShowTagKind::language) << ""
                                                << ""
                                                << ""
                                                << "devMode.langTag.unauthorized"
                                                << "";
        QTest::newRow("lang_from alone") << int(ShowTagKind::language) << "standin-debug-token"
                                         << ""
                                         << "en"
                                         << ""
                                         << "devMode.langTag.invalid";
        QTest::newRow("both empty save") << int(ShowTagKind::language) << "standin-debug-token"
                                         << ""
                                         << ""
                                         << ""
                                         << "";
        QTest::newRow("no token on DAI") << int(ShowTagKind::dai) << ""
                                         << ""
                                         << ""
                                         << "devMode.langTag.unauthorized"
                                         << "";
    }
    void errors()
    {
        QFETCH(int, kind);
        QFETCH(QString, token);
        QFETCH(QString, target);
        QFETCH(QString, from);
        QFETCH(QString, loadError);
        QFETCH(QString, saveError);
        m_token = token;
        ShowTagForm form(ShowTagKind(kind), m_api.get(), QStringLiteral("show-daily-news"));
        QVERIFY(waitReady(form.load()));
        // No error becomes an empty string through value_or, so this one comparison covers both
        // outcomes: the right message when the load is refused and no message when it works.
        QCOMPARE(form.loadError.value().value_or(QString()),
                 loadError.isEmpty() ? QString() : trKey(loadError));
        if (!loadError.isEmpty()) {
            // Nothing can be saved until a load succeeds.
            QVERIFY(!form.save().result());
            return;
        }
        form.langTarget = target;
        form.langFrom = from;
        const auto saved = form.save();
        QVERIFY(waitReady(saved));
        QCOMPARE(saved.result(), saveError.isEmpty());
        QCOMPARE(form.saveError.value().value_or(QString()),
                 saveError.isEmpty() ? QString() : trKey(saveError));
        // The typed texts stay.
        QCOMPARE(form.langFrom, from);
    }

    // The form is destroyed while its load is still under way; only the returned result is kept.
    // That result must still become ready, and the late reply must not reach into the destroyed
    // form.
    void repliesAfterClosingAreDropped()
    {
        auto form = std::make_unique<ShowTagForm>(ShowTagKind::language, m_api.get(),
                                                  QStringLiteral("show-late-night"));
        const auto loading = form->load();
        form.reset();
        QVERIFY(waitReady(loading));
    }

    void theDialogClosesWithTrueAfterASave()
    {
        QWidget host;
        host.resize(800, 600);
        host.show();
        auto *route = new OverlayRoute(&host, QStringLiteral("test"), Qt::transparent, true, 0);
        auto *dialog =
            new ShowTagDialog(ShowTagKind::language, m_api.get(), QStringLiteral("show-slow-english"), route);
        // The callback places the dialog at the host's top left corner in its own preferred size,
        // so the save button can be hit with a real mouse click.
        route->present(
            dialog, [](const QSizeF &, QWidget *c) { return QRectF(QPointF(0, 0), QSizeF(c->sizeHint())); });
        const auto result = route->result();
        QLineEdit *target = nullptr;
        // Polled because the field need not exist as soon as the dialog is presented. The exact
        // comparison after typing also relies on the field starting empty, which the server reset
        // in init() provides.
        QTRY_VERIFY((target = dialog->findChild<QLineEdit *>(QStringLiteral("lang-target"))));
        QTest::keyClicks(target, QStringLiteral("zh-Hans"));
        QCOMPARE(dialog->form().langTarget, QStringLiteral("zh-Hans"));
        auto *save = dialog->findChild<QWidget *>(QStringLiteral("tag-save"));
        // Only the target has been typed, and that is enough for a save. The route's result
        // becomes ready once the dialog has closed, so it is polled before its value is read.
        QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
        QTRY_VERIFY(result.isReady());
        QCOMPARE(result.result().toBool(), true);
    }
};

QTEST_MAIN(TestShowTagDialogs)
#include "tst_show_tag_dialogs.moc"
