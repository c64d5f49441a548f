// The host window and the application library in a fresh test-environment profile, signed in at the
// stand-in as a user with 120 seeded notes: the vocabulary tab's Notes segment lists them, scrolling
// to the end brings the further pages, and a note opens in the right pane on the wide layout with its
// line, its annotation and its conversation, the answer formatted (heading, list, code); editing the
// annotation saves it and deleting the open note clears the pane. On the compact layout a card opens
// the detail sheet. With QUOKKA_VIEW_PNG_DIR set it writes the list and the note in both layouts.
#include "app/main.h"
#include "app/nav/app_nav.h"
#include "features/explain/simple_markdown.h"
#include "features/main/shell_navigation.h"
#include "features/notes/note_detail.h"
#include "features/notes/note_views.h"
#include "features/notes/notes_list_view.h"
#include "features/vocabulary/vocabulary_page.h"
#include "host/app_window.h"
#include "platform/registry.h"
#include "services/auth/auth_controller.h"
#include "services/notes/note_controller.h"
#include "widgets/virtual_row_list.h"

#include "support/program_home.h"
#include "support/standin_server.h"
#include "support/standin_sign_in.h"
#include "support/visible_widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

namespace {

using json = nlohmann::json;

constexpr int kSeeded = 120;

// The newest note: a word explained, with an annotation and a formatted answer.
json explainedNote()
{
    return {{"id", "n-rich"},
            {"episode_id", "ep-rich"},
            {"start_ms", 83000},
            {"sentence", "We should take off before the storm arrives."},
            {"target_type", "word"},
            {"target_text", "take off"},
            {"session_id", "s-rich"},
            {"annotation", "Ask about the airport sense."},
            {"episode_title", "Leaving early"},
            {"show_title", "Everyday English"},
            {"snapshot",
             json::array({{{"role", "user"}, {"content", "What does take off mean here?"}},
                          {{"role", "assistant"},
                           {"content", "## Take off\n- to leave\n- to remove\n\n1. first\n2. second\n\n"
                                       "```\nplane.takeOff();\n```\n**Bold** and `code`."}}})}};
}

} // namespace

class TestNotesProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_home;
    std::optional<StandinServerProcess> m_api;
    std::unique_ptr<AppWindow> m_window;

    void shot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        QTest::qWait(300);
        m_window->grab().save(dir + QStringLiteral("/notes-program-%1.png").arg(name));
    }

    NotesListView *notesList() { return visibleOf<NotesListView>(); }

    // Turns the wheel over the list until its end shows and no further page is on its way.
    bool scrollToTheEnd(NotesListView *view)
    {
        VirtualRowList *list = view->list();
        return QTest::qWaitFor(
            [&] {
                const QPointF at(list->viewport()->width() / 2.0, list->viewport()->height() / 2.0);
                QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -360),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(list->viewport(), &wheel);
                return list->remainingBelow() == 0 && !NoteController::to().hasMore() &&
                       !NoteController::to().loadingMore.value();
            },
            30000);
    }

    void clickCard(const QString &id)
    {
        auto *card = visible<NoteCard>(QStringLiteral("note-") + id);
        QVERIFY(card);
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(60, 20));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_home = m_tmp.path();
        ProgramHome::enterInProcess(m_home);
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        QDir().mkpath(m_home + "/standin-data");
        // One stand-in on both ports, so the sessions its sign-in issues open the API too.
        m_api.emplace(m_home + "/standin-data");
        QVERIFY2(m_api->startForThisProcess(), qPrintable(m_api->error()));
        QVERIFY(ProgramHome::writeReturningUserSettings(m_home));

        qk::EngineProject project;
        project.entryPoint = [] { return app::main(); };
        m_window = std::make_unique<AppWindow>(project);
        QVERIFY(m_window->create(QStringLiteral("Quokka")));
        QVERIFY(QTest::qWaitFor([] { return AuthController::to() && NoteController::maybe(); }, 30000));
        m_window->resize(1280, 800);
        QVERIFY(QTest::qWaitFor([this] { return m_window->shownAfterFirstFrame(); }, 30000));

        // Signed in through the phone code, as the sign-in page does; then the user's notes.
        QVERIFY(signInWithStandinCode(*m_api, QStringLiteral("+8613912345678")));
        auto *auth = AuthController::to();
        QVERIFY(auth->isLoggedIn());
        const QString user = auth->session.value()->userId;
        QVERIFY(!user.isEmpty());
        m_api->setState({{"notes_seed",
                          {{"user", user.toStdString()},
                           {"notes", json::array({explainedNote()})},
                           {"count", kSeeded - 1}}}});
    }

    void cleanupTestCase()
    {
        if (m_window)
            m_window->close();
        m_window.reset();
    }

    void theNotesSegmentListsEveryPage()
    {
        qk::Registry::instance().find<ShellNavigation>().switchTab(AppNav::kVocabularyNav);
        QVERIFY(QTest::qWaitFor([] { return visibleOf<VocabularyPage>() != nullptr; }, 30000));
        visibleOf<VocabularyPage>()->selectSection(VocabularySection::notes);
        QVERIFY(
            QTest::qWaitFor([this] { return notesList() && notesList()->list()->rowCount() > 0; }, 60000));
        NotesListView *view = notesList();
        // The first page and the activity row for the next; the newest note first.
        QCOMPARE(view->list()->rowCount(), 51);
        QVERIFY(visible<NoteCard>(QStringLiteral("note-n-rich")));
        QCOMPARE(NoteController::to().notes.value().constFirst().id, QStringLiteral("n-rich"));
        shot(QStringLiteral("list-wide"));
        QVERIFY(scrollToTheEnd(view));
        QCOMPARE(NoteController::to().notes.value().size(), kSeeded);
        QCOMPARE(view->list()->rowCount(), kSeeded);
        QCOMPARE(m_api->hits(QStringLiteral("GET /api/v1/podcast/notes")), 3);
        // The last seeded note shows at the end.
        const QString last = NoteController::to().notes.value().constLast().id;
        QVERIFY(visible<NoteCard>(QStringLiteral("note-") + last));
        view->list()->setScrollOffset(0);
        QTRY_VERIFY(visible<NoteCard>(QStringLiteral("note-n-rich")));
    }

    void aNoteOpensInThePaneEditsAndDeletes()
    {
        clickCard(QStringLiteral("n-rich"));
        QTRY_VERIFY(visible(QStringLiteral("note-detail-page")));
        QTRY_VERIFY(visible(QStringLiteral("note-detail-n-rich")));
        QVERIFY(visible<NoteCard>(QStringLiteral("note-n-rich"))->isSelected());
        QTRY_VERIFY(visible(QStringLiteral("note-detail-line")));
        // The full copy brings the conversation: the question and the answer formatted in blocks.
        QTRY_VERIFY(visible(QStringLiteral("note-detail-answer-1")));
        QVERIFY(visible(QStringLiteral("note-detail-user-0")));
        auto *answer = visible<SimpleMarkdown>(QStringLiteral("note-detail-answer-1"));
        QVERIFY(answer);
        // Heading, two lists, the code block and the closing paragraph.
        QVERIFY2(answer->blockCount() >= 5, qPrintable(QString::number(answer->blockCount())));
        QVERIFY(answer->height() > 100);
        QCOMPARE(m_api->hits(QStringLiteral("GET /api/v1/podcast/notes/n-rich")), 1);
        shot(QStringLiteral("detail-wide"));

        // The annotation is edited in its dialog and saved.
        QTest::mouseClick(visible<QAbstractButton>(QStringLiteral("note-edit-annotation")), Qt::LeftButton);
        QTRY_VERIFY(visible(QStringLiteral("note-annotation-field")));
        visible<QPlainTextEdit>(QStringLiteral("note-annotation-field"))
            ->setPlainText(QStringLiteral("Runway sense."));
        QTest::mouseClick(visible<QAbstractButton>(QStringLiteral("note-save-confirm")), Qt::LeftButton);
        QTRY_COMPARE(m_api->hits(QStringLiteral("PATCH /api/v1/podcast/notes/n-rich")), 1);
        QTRY_COMPARE(NoteController::to().notes.value().constFirst().annotation,
                     QStringLiteral("Runway sense."));
        QTRY_VERIFY(!visible(QStringLiteral("note-save-dialog")));

        // Deleting the open note, after the confirmation, clears the pane and the list.
        QTest::mouseClick(visible<QAbstractButton>(QStringLiteral("note-delete")), Qt::LeftButton);
        QTRY_VERIFY(visible(QStringLiteral("confirm-dialog-confirm")));
        QTest::mouseClick(visible<QAbstractButton>(QStringLiteral("confirm-dialog-confirm")), Qt::LeftButton);
        QTRY_COMPARE(m_api->hits(QStringLiteral("DELETE /api/v1/podcast/notes/n-rich")), 1);
        QTRY_VERIFY(!visible(QStringLiteral("note-detail-page")));
        QTRY_COMPARE(NoteController::to().notes.value().size(), kSeeded - 1);
        QTRY_VERIFY(!visible<NoteCard>(QStringLiteral("note-n-rich")));
        QCOMPARE(notesList()->list()->rowCount(), kSeeded - 1);
    }

    void compactOpensTheSheet()
    {
        m_window->resize(420, 800);
        QTRY_VERIFY(notesList());
        const QString id = NoteController::to().notes.value().constFirst().id;
        QTRY_VERIFY(visible<NoteCard>(QStringLiteral("note-") + id));
        shot(QStringLiteral("list-compact"));
        clickCard(id);
        QTRY_VERIFY(visible<NoteDetailSheet>(QStringLiteral("note-detail-") + id));
        QVERIFY(!visible(QStringLiteral("note-detail-page")));
        shot(QStringLiteral("detail-compact"));
        QTest::mouseClick(visible<QAbstractButton>(QStringLiteral("note-detail-close")), Qt::LeftButton);
        QTRY_VERIFY(!visible<NoteDetailSheet>(QStringLiteral("note-detail-") + id));
        m_window->resize(1280, 800);
    }
};

QTEST_MAIN(TestNotesProgram)
#include "tst_notes_program_x11.moc"
