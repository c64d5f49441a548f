// The subtitle pane in a real window over a real subtitle controller (driven by a stand-in player):
// following lands the current row at 35 % even when the rows above it were never measured, what
// pauses following and what does not, the ad break, taps on the time labels and a selection, the
// word highlight without new layouts, the tap bands as accessible buttons, and the pane's faces
// and sheets in both themes and layouts.
#include "../player/subtitle_controller_harness.h"
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/subtitle/note_icon_action.h"
#include "features/subtitle/row_actions.h"
#include "features/subtitle/subtitle_correction_sheet.h"
#include "features/subtitle/subtitle_list.h"
#include "features/subtitle/subtitle_settings_sheet.h"
#include "features/subtitle/subtitle_stage.h"
#include "features/subtitle/transcription_views.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/subtitle/subtitle_settings_service.h"
#include "support/view_renders.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace subtitle_test;

// A test gets a fresh harness with 300 sentences from init(), opens a window with openList() and
// moves playback with playAt(). The settings service is the exception: it is registered once and
// keeps its values between tests.
class TestSubtitleList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void followLandsAtTheFollowPosition();
    void wheelStepsKeepFollowingTouchDragsPause();
    void adBreakHasNoCurrentRow();
    void lingeringRowKeepsItsStrip();
    void timeLabelSeeksUnlessItEndsASelection();
    void selectionMenuOffersOnlyTheAllowedEntries();
    void wordChangeLaysNothingOut();
    void tapBandsAreAccessibleButtons();
    void settingsSheetFollowsTheSettings();
    void correctionSheetSubmitRule_data();
    void correctionSheetSubmitRule();
    void renders_data();
    void renders();

private:
    QList<Sentence> bilingual(int count);
    SubtitleList *openList(int width = 420, int height = 700);
    void playAt(int sentence);
    void applyTheme(bool dark);

    QTemporaryDir m_dir;
    // The settings service works through a plain pointer to this store, so it is a member that
    // stays alive across the tests. It is declared after the directory and therefore destroyed
    // before the directory is removed.
    std::unique_ptr<qk::KeyValueStore> m_kv;
    std::unique_ptr<Harness> m_h;
    // Declared after the harness so that it goes first. The list inside the window holds a plain
    // pointer to the harness's controller.
    std::unique_ptr<QWidget> m_window;
};

QList<Sentence> TestSubtitleList::bilingual(int count)
{
    QList<Sentence> out = lines(count);
    for (Sentence &s : out) {
        // Lines of different lengths, so heights differ row by row.
        s.text = QStringLiteral("w%1a w%1b").arg(s.idx) +
                 QString(QStringLiteral(" and more words")).repeated(s.idx % 5);
        s.translation = QStringLiteral("第%1句的翻译").arg(s.idx);
    }
    return out;
}

void TestSubtitleList::applyTheme(bool dark)
{
    ViewRenders::applyCoralTheme(dark);
}

void TestSubtitleList::initTestCase()
{
    // Started in English because a test compares a button's accessible name with "Play from 0:04".
    AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
    m_kv = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("kv.json")));
    qk::Registry::instance().put<SubtitleSettingsService>(
        std::make_unique<SubtitleSettingsService>(m_kv.get()));
}

void TestSubtitleList::init()
{
    applyTheme(false);
    // The accessor returns a reference to a setting shared by all lists. Tests switch it on and
    // leave it so, hence it is put back here.
    SubtitleList::reducedMotion() = false;
    m_h = std::make_unique<Harness>();
    // The subtitles are in place before the episode is set and the harness starts, so the load
    // finds them. It finishes later, which is why the sentence count is polled.
    m_h->serve(QStringLiteral("g1"), bilingual(300));
    m_h->player.nowPlaying.set(episode(QStringLiteral("g1")));
    m_h->start();
    QTRY_COMPARE(m_h->controller->sentences().size(), 300);
}

void TestSubtitleList::cleanup()
{
    // The window goes before the harness, since its widgets still refer to the controller.
    m_window.reset();
    m_h.reset();
}

// The window owns the list, so the returned pointer is good until the next openList() or
// cleanup(). It is null if the window was not exposed in time, and callers check that before using
// it.
SubtitleList *TestSubtitleList::openList(int width, int height)
{
    m_window = std::make_unique<QWidget>();
    auto *column = new QVBoxLayout(m_window.get());
    column->setContentsMargins(0, 0, 0, 0);
    auto *list = new SubtitleList(m_h->controller.get(), SubtitleDisplayMode::bilingual, 1.0);
    column->addWidget(list);
    m_window->resize(width, height);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        return nullptr;
    return list;
}

void TestSubtitleList::playAt(int sentence)
{
    // Sentences start every 4000 ms, and the extra 100 ms lands inside one instead of on its
    // border. Sentence 150 is therefore played at 600100 ms.
    m_h->player.position.set(qint64(sentence) * 4000 + 100);
}

void TestSubtitleList::followLandsAtTheFollowPosition()
{
    SubtitleList *list = openList();
    QVERIFY(list);
    QCOMPARE(list->scrollOffset(), 0);
    // Rounded to whole pixels, as scroll offsets are: a viewport 700 pixels high gives 245.
    const int follow = int(std::lround(0.35 * list->viewport()->height()));
    // A jump far down: the rows above were never laid out, the landing is exact all the same.
    SubtitleList::reducedMotion() = true;
    playAt(150);
    // rowTop() counts from the top of the content, so subtracting the scroll offset gives the
    // row's place in the viewport.
    QCOMPARE(list->rowTop(150) - list->scrollOffset(), follow);
    // Row 40 was jumped over and never laid out, so the exact landing above did not come from
    // measuring every row on the way.
    QVERIFY(!list->isMeasured(40));
    QVERIFY(list->isMeasured(150));
    // An animated follow scroll back up lands exactly too, rows measured on the way included.
    SubtitleList::reducedMotion() = false;
    playAt(120);
    QCOMPARE(list->anchor(), 120);
    // An animated scroll has only begun when playAt() returns. The flag is checked first and then
    // polled until it drops, because the position is final only after that.
    QVERIFY(list->programmaticScroll());
    QTRY_VERIFY(!list->programmaticScroll());
    QCOMPARE(list->rowTop(120) - list->scrollOffset(), follow);

    // The next row with its top at 40 %: comfortably visible, no scroll; at 50 %: a scroll to 35 %.
    const int h = list->viewport()->height();
    // Puts the next row's top at 40 % of the height before it becomes current, 280 pixels down in
    // a viewport of 700. The 50 % case below puts it at 350.
    list->setScrollOffset(list->rowTop(121) - int(0.40 * h));
    const int before = list->scrollOffset();
    playAt(121);
    QVERIFY(!list->programmaticScroll());
    QCOMPARE(list->scrollOffset(), before);
    list->setScrollOffset(list->rowTop(122) - int(0.50 * h));
    playAt(122);
    QVERIFY(list->programmaticScroll());
    QTRY_VERIFY(!list->programmaticScroll());
    QCOMPARE(list->rowTop(122) - list->scrollOffset(), follow);

    // Reduced motion jumps.
    SubtitleList::reducedMotion() = true;
    playAt(200);
    QVERIFY(!list->isMeasured(180));
    QVERIFY(!list->programmaticScroll());
    QCOMPARE(list->rowTop(200) - list->scrollOffset(), follow);

    // Near the end the list rests once its end has settled.
    playAt(299);
    // The last row cannot reach 35 % because no content follows it, so the list stops at its
    // maximum offset. Going back one row must then leave the offset alone, since that row is
    // already in view at the settled end.
    QCOMPARE(list->scrollOffset(), list->verticalScrollBar()->maximum());
    const int settled = list->scrollOffset();
    playAt(298);
    QCOMPARE(list->scrollOffset(), settled);
}

void TestSubtitleList::wheelStepsKeepFollowingTouchDragsPause()
{
    // Time now moves only through advance(), so the three-second pause can be checked to the
    // millisecond without waiting.
    qk::FakeClock clock;
    qk::Clock::setInstance(&clock);
    m_h->player.isPlaying.set(true);
    SubtitleList *list = openList();
    QVERIFY(list);
    SubtitleList::reducedMotion() = true;
    playAt(60);
    const QPointF at(200, 300);
    // One notch of a plain mouse wheel: an angle delta, but no pixel delta and no scroll phase. It
    // scrolls the list without pausing the following.
    QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    QVERIFY(m_h->controller->autoFollow());
    QVERIFY(list->scrollOffset() > 0);

    // A touchpad gesture pauses.
    QPointingDevice pad(QStringLiteral("pad"), 77, QInputDevice::DeviceType::TouchPad,
                        QPointingDevice::PointerType::Finger,
                        QInputDevice::Capability::Position | QInputDevice::Capability::Scroll, 2, 0);
    QWheelEvent swipe(at, list->viewport()->mapToGlobal(at), QPoint(0, -600), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::ScrollUpdate, false, Qt::MouseEventNotSynthesized, &pad);
    QApplication::sendEvent(list->viewport(), &swipe);
    QVERIFY(!m_h->controller->autoFollow());
    clock.advance(3000);
    QVERIFY(m_h->controller->autoFollow());
    const int follow = int(std::lround(0.35 * list->viewport()->height()));
    // The end of the pause itself brings the list back. No new sentence has to start for that.
    QCOMPARE(list->rowTop(60) - list->scrollOffset(), follow);

    // A touch drag pauses following for 3 s, then the list returns to the current row.
    QPointingDevice *touch = QTest::createTouchDevice();
    QTest::touchEvent(list->viewport(), touch).press(0, QPoint(200, 600));
    QTest::touchEvent(list->viewport(), touch).move(0, QPoint(200, 350));
    QTest::touchEvent(list->viewport(), touch).move(0, QPoint(200, 100));
    QTest::touchEvent(list->viewport(), touch).release(0, QPoint(200, 100));
    QVERIFY(!m_h->controller->autoFollow());
    const int dragged = list->scrollOffset();
    // The finger travels from 600 to 100, so row 60 must sit exactly 500 pixels higher than the
    // follow position. The whole way counts, from the press on, including the part before the
    // movement was known to be a drag.
    QCOMPARE(list->rowTop(60) - dragged, follow - 500);
    playAt(61);
    // Sentence 61 has become current during the pause, yet the list must not move under the
    // reader.
    QCOMPARE(list->scrollOffset(), dragged);
    clock.advance(2999);
    QVERIFY(!m_h->controller->autoFollow());
    // The pause ends at exactly 3000 ms, and the list then goes to row 61, the current one, not to
    // row 60 where the drag began.
    clock.advance(1);
    QVERIFY(m_h->controller->autoFollow());
    QCOMPARE(list->rowTop(61) - list->scrollOffset(), follow);
    qk::Clock::setInstance(nullptr);
}

void TestSubtitleList::adBreakHasNoCurrentRow()
{
    SubtitleList *list = openList();
    QVERIFY(list);
    SubtitleList::reducedMotion() = true;
    // The controller's values are set directly, without going through the player. The break hides
    // sentences 10 to 15, which leaves 294 of the 300 rows and puts sentence 16 at position 10.
    m_h->controller->adBreaks.set({{40000, 87000, 10, 16}});
    m_h->controller->currentIndex.set(std::nullopt);
    m_h->controller->currentAdBreak.set(0);
    QCOMPARE(list->rows().size(), 294);
    QCOMPARE(list->currentRow(), std::nullopt);
    QCOMPARE(list->anchor(), 10);
    QCOMPARE(list->rows()[10], 16);
    const int follow = int(std::lround(0.35 * list->viewport()->height()));
    QCOMPARE(list->rowTop(10) - list->scrollOffset(), follow);
    // strip() takes a sentence index. Sentence 16 is where the list rests, but it is not being
    // played, so it gets no buttons.
    QCOMPARE(list->strip(16), nullptr);
}

void TestSubtitleList::lingeringRowKeepsItsStrip()
{
    qk::FakeClock clock;
    qk::Clock::setInstance(&clock);
    SubtitleList *list = openList();
    QVERIFY(list);
    playAt(4);
    QVERIFY(list->strip(4));
    playAt(5);
    QVERIFY(list->strip(5));
    QVERIFY(list->strip(4));
    // Sentences 4 and 5 are neighbours, so the old row keeps its strip beside the new one for a
    // while.
    QCOMPARE(list->lingerIndex(), 4);
    // Using the lingering strip keeps it for another 2.5 s.
    clock.advance(2000);
    // The press alone restarts the 2.5 seconds. Two more seconds make four since the sentence
    // changed, and the strip is still there; another 500 ms reach 2.5 seconds after the press and
    // end it.
    QTest::mousePress(list->strip(4)->button(QStringLiteral("row-copy")), Qt::LeftButton);
    clock.advance(2000);
    QVERIFY(list->strip(4));
    clock.advance(500);
    QVERIFY(!list->lingerIndex());
    // The index clears with the clock, but the strip itself may go a little later, so it is
    // polled.
    QTRY_VERIFY(!list->strip(4));
    // A seek does not linger.
    playAt(9);
    QVERIFY(!list->lingerIndex());
    // The copy button copies what the mode shows.
    QTest::mouseClick(list->strip(9)->button(QStringLiteral("row-copy")), Qt::LeftButton);
    const Sentence &s = m_h->controller->sentences()[9];
    // openList() uses the bilingual mode, so both lines are copied with a line break between them.
    QCOMPARE(QApplication::clipboard()->text(), s.text + u'\n' + *s.translation);
    QTest::mouseClick(list->strip(9)->button(QStringLiteral("row-loop")), Qt::LeftButton);
    QCOMPARE(m_h->controller->loopSentenceIndex(), 9);
    QVERIFY(list->strip(9)->button(QStringLiteral("row-loop"))->isActive());
    // A row with its explanation subject offers the explanation.
    QVERIFY(list->strip(9)->button(QStringLiteral("row-explain")));
    QVERIFY(list->strip(9)->button(QStringLiteral("row-note")));
    qk::Clock::setInstance(nullptr);
}

void TestSubtitleList::timeLabelSeeksUnlessItEndsASelection()
{
    SubtitleList *list = openList();
    QVERIFY(list);
    list->settle();
    const QRect band = list->bandRect(2);
    // Tapped a quarter of the band's width left of its centre, so the band must react beside its
    // middle as well. The seek goes to the sentence's displayMs() value.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, band.center() - QPoint(band.width() / 4, 0));
    QCOMPARE(m_h->player.seeks.size(), 1);
    QCOMPARE(m_h->player.seeks.last(), m_h->controller->displayMs(m_h->controller->sentences()[2]));

    // A mouse drag selects within the line; the next tap only ends the selection.
    const QRectF line = list->lineRect(3, false);
    QVERIFY(line.isValid());
    // Starts two pixels inside the line at half its height, so the press lands on the text. The
    // two moves then pull the selection 60 pixels to the right.
    const QPoint from = (line.topLeft() + QPointF(2, line.height() / 2)).toPoint();
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(list->viewport(), from + QPoint(40, 0));
    QTest::mouseMove(list->viewport(), from + QPoint(60, 0));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, from + QPoint(60, 0));
    QVERIFY(!list->selectedText().isEmpty());
    QVERIFY(list->selectionCoordinator().active());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, band.center());
    // The count stays at 1: this tap clears the selection and does nothing else. The same tap
    // repeated with nothing selected seeks again, which makes it 2.
    QCOMPARE(m_h->player.seeks.size(), 1);
    QVERIFY(list->selectedText().isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, band.center());
    QCOMPARE(m_h->player.seeks.size(), 2);

    // The translation line seeks too.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->lineRect(4, true).center().toPoint());
    QCOMPARE(m_h->player.seeks.size(), 3);
}

void TestSubtitleList::selectionMenuOffersOnlyTheAllowedEntries()
{
    SubtitleList *list = openList();
    QVERIFY(list);
    list->settle();
    // Opens the menu and returns its entries by object name. It relies on openSelectionMenu() not
    // returning while the menu is open: the timer fires in that time, reads the entries and closes
    // the menu. If no menu appears, the list stays empty and the comparison fails.
    auto menuFor = [list](const QPoint &at) {
        QStringList names;
        QTimer::singleShot(50, [&names] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                for (QAction *a : menu->actions())
                    names << a->objectName();
                menu->close();
            }
        });
        list->openSelectionMenu(at);
        return names;
    };
    // A right click on a word of the original line selects it and offers explain, correct and copy
    // (no dictionary is registered, so no look-up; no select-all).
    const QRectF original = list->lineRect(1, false);
    // Eight pixels in is still within the first word, so the click selects "w1a" and not the whole
    // line.
    QCOMPARE(menuFor((original.topLeft() + QPointF(8, original.height() / 2)).toPoint()),
             (QStringList{"subtitle-menu-explain", "subtitle-menu-correct", "subtitle-menu-copy"}));
    QCOMPARE(list->selectedText(), QStringLiteral("w1a"));
    // The translation line: no known translation source, so copy alone.
    const QRectF translation = list->lineRect(1, true);
    QCOMPARE(menuFor((translation.topLeft() + QPointF(4, translation.height() / 2)).toPoint()),
             (QStringList{"subtitle-menu-copy"}));
    // Selecting in another line took the selection over.
    QVERIFY(list->selectionCoordinator().active());
    // One coordinator serves all lines and knows which one holds the selection; the flag tells the
    // translation from the original of the same sentence.
    QVERIFY(list->selectionCoordinator().active()->translation);
}

void TestSubtitleList::wordChangeLaysNothingOut()
{
    SubtitleList *list = openList();
    QVERIFY(list);
    SubtitleList::reducedMotion() = true;
    playAt(30);
    list->settle();
    // Pending layout and paint work is finished before the count is taken. Otherwise, leftovers
    // from the jump to sentence 30 would be blamed on the word change.
    QCoreApplication::processEvents();
    const qint64 layouts = list->layoutsBuilt();
    // Moves within sentence 30, from 100 to 2100 ms after its start. The sentence stays the same
    // and only the current word becomes number 1, which may repaint but must not build a layout.
    m_h->player.position.set(30 * 4000 + 2100);
    QCOMPARE(m_h->controller->currentWordIndex(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(list->layoutsBuilt(), layouts);
}

void TestSubtitleList::tapBandsAreAccessibleButtons()
{
    SubtitleList *list = openList();
    QVERIFY(list);
    list->settle();
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(list);
    QVERIFY(iface);
    QAccessibleInterface *band = nullptr;
    // The list has other accessible children too, so the band is found by role and name. Sentence
    // 1 starts at 4000 ms, hence "0:04".
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        if (child && child->role() == QAccessible::Button &&
            child->text(QAccessible::Name) == "Play from 0:04") {
            band = child;
            break;
        }
    }
    QVERIFY(band);
    QCOMPARE(iface->indexOfChild(band) >= 0, true);
    // Pressing through the accessibility interface must seek just as a tap does.
    band->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(m_h->player.seeks.size(), 1);
    QCOMPARE(m_h->player.seeks.last(), 4000);
}

void TestSubtitleList::settingsSheetFollowsTheSettings()
{
    // The service outlives this test, so the values changed here are set back at the end. Word
    // level starts as false so that a tap on the resting pill would show if it got through.
    auto *settings = SubtitleSettingsService::maybe();
    (void)settings->setWordLevel(false);
    SubtitleSettingsSheet sheet;
    // Controller not registered: the highlight pills rest.
    QVERIFY(!sheet.pill("subtitle-highlight-word")->isPillEnabled());
    QVERIFY(!sheet.pill("subtitle-highlight-sentence")->isSelected());
    sheet.pill("subtitle-highlight-word")->tap();
    QVERIFY(!settings->wordLevel());
    // A tap writes to the service, and the pills then show its value: the chosen one is selected
    // and its neighbour is not.
    sheet.pill("subtitle-text-size-large")->tap();
    QCOMPARE(settings->textSize(), SubtitleTextSize::large);
    QVERIFY(sheet.pill("subtitle-text-size-large")->isSelected());
    QVERIFY(!sheet.pill("subtitle-text-size-standard")->isSelected());
    sheet.pill("subtitle-mode-off")->tap();
    QCOMPARE(settings->mode(), SubtitleDisplayMode::off);
    QVERIFY(sheet.pill("subtitle-mode-off")->isSelected());
    (void)settings->setMode(SubtitleDisplayMode::bilingual);
    (void)settings->setTextSize(SubtitleTextSize::standard);
    (void)settings->setWordLevel(true);
}

// The texts are compared as typed, so one trailing space is a change. The text to replace must
// hold more than spaces, while the replacement may be empty, which removes the text.
void TestSubtitleList::correctionSheetSubmitRule_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("can");
    QTest::newRow("unchanged") << "cant"
                               << "cant" << false;
    QTest::newRow("changed") << "cant"
                             << "can't" << true;
    QTest::newRow("spaces only") << "   "
                                 << "x" << false;
    QTest::newRow("trailing space counts") << "cant"
                                           << "cant " << true;
    QTest::newRow("empty replacement") << "um"
                                       << "" << true;
}

void TestSubtitleList::correctionSheetSubmitRule()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, can);
    // The rule is checked as a plain function first and then through the sheet's two fields, so
    // both must agree. With the last argument true, nothing can be submitted whatever the texts
    // are.
    QCOMPARE(SubtitleCorrectionSheet::canSubmit(from, to, false), can);
    QVERIFY(!SubtitleCorrectionSheet::canSubmit(from, to, true));
    // The sheet opens with both fields holding the selection, so it cannot submit yet.
    SubtitleCorrectionSheet sheet(m_h->controller.get(), m_h->controller->sentences()[0], true, from);
    QVERIFY(!sheet.canSubmit());
    sheet.toField()->setText(to);
    sheet.fromField()->setText(from);
    QCOMPARE(sheet.canSubmit(), can);
}

// The row names also end up in the image file names, so they have to be unique and fit for a path.
void TestSubtitleList::renders_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("wide");
    QTest::newRow("light-compact") << false << false;
    QTest::newRow("dark-compact") << true << false;
    QTest::newRow("light-wide") << false << true;
    QTest::newRow("dark-wide") << true << true;
}

void TestSubtitleList::renders()
{
    QFETCH(bool, dark);
    QFETCH(bool, wide);
    applyTheme(dark);
    SubtitleList::reducedMotion() = true;
    const QSize size = wide ? QSize(1100, 720) : QSize(400, 720);
    // Without this variable the faces are still built and grabbed, and an empty image fails, but
    // no file is written. With it, a picture is named like subtitle-pane-dark-wide.png.
    const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    auto save = [&](QWidget *w, const QString &name) {
        const QImage shot = w->grab().toImage();
        QVERIFY(!shot.isNull());
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            shot.save(dir + QStringLiteral("/subtitle-") + name + u'-' + tag + QStringLiteral(".png"));
        }
    };
    // Replaces the window, which deletes the previous one together with its content. Pointers into
    // an earlier face, such as the stage below, must not be used after the next call.
    auto host = [&](QWidget *content) {
        m_window = std::make_unique<QWidget>();
        m_window->setAutoFillBackground(true);
        QPalette pal = m_window->palette();
        // The window fills its background with the page colour of the current theme, so the dark
        // pictures do not show a face on a light ground.
        pal.setColor(QPalette::Window, PodcastTokens::of(m_window.get()).pageBackground);
        m_window->setPalette(pal);
        auto *column = new QVBoxLayout(m_window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(content);
        m_window->resize(size);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    };

    playAt(7);
    // Moves on within sentence 7, so the picture shows the word highlight past the start of the
    // line.
    m_h->player.position.set(7 * 4000 + 2100);
    host(new SubtitleStage(&m_h->player.nowPlaying, m_h->controller.get()));
    auto *stage = m_window->findChild<SubtitleStage *>();
    QTRY_COMPARE(stage->face(), SubtitleFace::rows);
    // The strip of the current row appears after the rows do, so it is awaited before the picture
    // is taken.
    QTRY_VERIFY(stage->list()->strip(7));
    QTest::qWait(50);
    save(m_window.get(), QStringLiteral("pane"));

    m_h->controller->aligning.set(true);
    // The aligning face takes over although the sentences are still there. Ending it before the
    // next step keeps the two states apart.
    QTRY_COMPARE(stage->face(), SubtitleFace::aligning);
    save(m_window.get(), QStringLiteral("aligning"));
    m_h->controller->aligning.set(false);

    m_h->controller->loadFailed.set(true);
    m_h->controller->sentences.set({});
    // With the load marked as failed and no sentences left, the stage shows its basic face, and
    // the retry chip must be on it.
    QTRY_COMPARE(stage->face(), SubtitleFace::basic);
    QVERIFY(stage->findChild<RetryChip *>());
    save(m_window.get(), QStringLiteral("retry"));

    host(new TranscriptionRequestView(nullptr));
    save(m_window.get(), QStringLiteral("request"));
    host(new TranscriptionUnsupportedView);
    save(m_window.get(), QStringLiteral("unsupported"));
    host(new SubtitleSettingsSheet);
    // The sheets are shown in their own width and preferred height instead of the pane size that
    // host() has set.
    m_window->resize(SubtitleSettingsSheet::kWidth, m_window->sizeHint().height());
    QTest::qWait(20);
    save(m_window.get(), QStringLiteral("settings"));
    // Sentence 2 reads "w2a w2b" followed by the phrase twice, so the selected "more" really
    // occurs in the line being corrected.
    Sentence line = bilingual(3)[2];
    host(new SubtitleCorrectionSheet(m_h->controller.get(), line, true, QStringLiteral("more")));
    m_window->resize(wide ? 560 : 400, m_window->sizeHint().height());
    QTest::qWait(20);
    save(m_window.get(), QStringLiteral("correction"));
}

QTEST_MAIN(TestSubtitleList)
#include "tst_subtitle_list_x11.moc"
