// The list's input: taps on a row's band and words, text selection with its menu, the keys, the
// wheel and touch scrolling, and the tap bands offered to accessibility.
#include "features/subtitle/subtitle_list.h"

#include "features/detail_lookup/detail_lookup_rules.h"

#include "app/localization/translator.h"
#include "features/player/dictionary_card.h"
#include "features/player/dictionary_controller.h"
#include "features/player/player_clock.h"
#include "features/player/subtitle_controller.h"
#include "features/subtitle/row_actions.h"
#include "features/subtitle/subtitle_correction_sheet.h"
#include "platform/registry.h"
#include "services/language/language_settings_service.h"
#include "widgets/app_snackbar.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTouchEvent>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {
// The card's explain action for a subject: the explanation sheet in the list's context.
DictionaryExplain explainActionFor(QWidget *list, const std::optional<ExplainSubject> &subject)
{
    // An empty action stands for "nothing to explain".
    if (!subject)
        return {};
    // The action may be run after the list is gone, so it holds a weak pointer and its own copy of
    // the subject; without the list it returns a finished future.
    return [list = QPointer<QWidget>(list), subject = *subject] {
        if (!list)
            return qk::Future<void>::ready();
        return openExplainSheet(list, subject);
    };
}

// ICU word iterators by locale, created once (dictionary segmentation for Chinese and Japanese).
icu::BreakIterator *wordIterator(const QString &lang)
{
    // The map owns the iterators, so callers must not delete what they get. A locale whose
    // iterator could not be created is stored as null and not tried again, which is why the result
    // has to be checked. There is no lock, and an iterator carries its current text, so calls must
    // not overlap.
    static std::map<QString, std::unique_ptr<icu::BreakIterator>> iterators;
    auto it = iterators.find(lang);
    if (it == iterators.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createWordInstance(icu::Locale(lang.toLatin1().constData()), status));
        if (U_FAILURE(status))
            created.reset();
        it = iterators.emplace(lang, std::move(created)).first;
    }
    return it->second.get();
}

QString nativeLang()
{
    auto *language = qk::Registry::instance().tryFind<LanguageSettingsService>();
    return language ? language->nativeLang() : QStringLiteral("zh-Hans");
}

} // namespace

// ---- tap bands ----

QList<int> SubtitleList::rowsInView() const
{
    QList<int> rows;
    if (m_rows.isEmpty())
        return rows;
    // Row tops include the top padding but m_heights does not, hence the subtraction; the clamp
    // covers an offset that still lies within the padding. Rows come out in ascending order, and
    // one that starts exactly at the viewport's bottom edge is left out.
    for (int row = m_heights.rowAt(std::max(0, m_offset - kPadTop)); row < m_rows.size(); ++row) {
        if (rowTop(row) - m_offset >= viewport()->height())
            break;
        rows.append(row);
    }
    return rows;
}

QRect SubtitleList::bandRect(int row) const
{
    // In viewport coordinates, so the top is negative for a row that begins above the visible
    // part. The row is not checked here.
    return QRect(kPadSide, rowTop(row) - m_offset, viewport()->width() - 2 * kPadSide, kTapBand);
}

QString SubtitleList::bandLabel(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    // m_rows translates a row position into a sentence index; the two differ as soon as a sentence
    // is hidden.
    const Sentence &s = m_sentences[m_rows[row]];
    const qint64 ms = m_controller ? m_controller->displayMs(s) : s.startMs;
    return trKey(QStringLiteral("player.playFromTime")).replace(QStringLiteral("@time"), formatClock(ms));
}

void SubtitleList::activateBand(int row)
{
    // The row may come from an accessibility button created for a longer list, so it is checked
    // again before use.
    if (row >= 0 && row < m_rows.size())
        seekTo(m_rows[row]);
}

// ---- input ----

SubtitleList::Hit SubtitleList::hitAt(const QPointF &pos) const
{
    // Works from the outside in: the row first, then the tap band, then the original line, then
    // the translation. Points in the padding or beside the rows return the default Hit, while a
    // point in a row but on no line still carries its row.
    Hit hit;
    if (m_rows.isEmpty())
        return hit;
    const int contentY = int(pos.y()) + m_offset;
    if (contentY < kPadTop || contentY >= kPadTop + m_heights.total())
        return hit;
    const int row = m_heights.rowAt(contentY - kPadTop);
    if (row < 0 || pos.x() < kPadSide || pos.x() > viewport()->width() - kPadSide)
        return hit;
    hit.row = row;
    // Measured from the row's top, the same origin measure() uses for line.top.
    const double local = contentY - rowTop(row);
    const RowCache &c = m_cache[size_t(m_rows[row])];
    // The band is tested before the text and takes the row's whole width, so it needs no measured
    // layout.
    if (local < kTapBand) {
        hit.area = Hit::band;
        return hit;
    }
    auto inLine = [&](const Line &line, Hit::Area area) {
        if (!line.layout || local < line.top || local >= line.top + line.height)
            return false;
        hit.area = area;
        const double x = pos.x() - kPadSide - kRowInsetX;
        // Works because buildLine() gives all visual lines of a text the same height. With a line
        // height of 24, a point 50 px below the text's top gives 50 / 24 = 2, the third line.
        const int lineNo =
            std::clamp(int((local - line.top) / line.lineHeight), 0, line.layout->lineCount() - 1);
        const QTextLine l = line.layout->lineAt(lineNo);
        // Two cursor modes are needed: a selection wants the gap nearest to the pointer, a word
        // lookup wants the character under it.
        hit.cursor = l.xToCursor(x, QTextLine::CursorBetweenCharacters);
        // Without the width check, a click in the blank space after a short line would hit its
        // last word.
        if (area == Hit::original && x >= 0 && x <= l.naturalTextWidth()) {
            const int at = l.xToCursor(x, QTextLine::CursorOnCharacter);
            // wordToken counts word tokens only. With the tokens word, non-word, word, a hit on
            // the last one gives 1, not 2; wordTapped() counts the same way.
            for (int k = 0, word = 0; k < c.tokens.size(); ++k) {
                if (!c.tokens[k].isWord)
                    continue;
                if (at >= c.tokens[k].start && at < c.tokens[k].start + c.tokens[k].text.size()) {
                    hit.wordToken = word;
                    break;
                }
                ++word;
            }
        }
        return true;
    };
    // An unmeasured row has no layouts to test, so it reports no text hit.
    if (c.measured && !inLine(c.original, Hit::original))
        inLine(c.translation, Hit::translation);
    return hit;
}

void SubtitleList::seekTo(int sentence)
{
    // The selection state is asked first and may claim the tap, in which case nothing is sought.
    // It is asked even without a controller, so the tap is spent either way.
    if (m_selection.consumeTap())
        return;
    if (m_controller)
        m_controller->seekToSentence(sentence);
}

void SubtitleList::wordTapped(int sentence, int k, const QPoint &globalPos)
{
    if (m_selection.consumeTap() || !m_controller)
        return;
    const RowCache &c = m_cache[size_t(sentence)];
    const Sentence s = m_sentences[sentence];
    QString word;
    // Turns the word number from hitAt() back into a token, then into the word to look up. If no
    // token matches, the word stays empty and no card opens.
    for (int i = 0, w = 0; i < c.tokens.size(); ++i) {
        if (!c.tokens[i].isWord)
            continue;
        if (w == k) {
            word = lookupWordFor(c.tokens[i], w, c.wordMap, s.words);
            break;
        }
        ++w;
    }
    if (word.isEmpty())
        return;
    // The explanation needs the index in the controller's own list. The search is by value, so of
    // two equal sentences the first is found; if there is none, the card opens without an explain
    // action.
    const qsizetype i = m_controller->sentences().indexOf(s);
    std::optional<ExplainSubject> subject =
        i >= 0 ? explainSubjectFor(*m_controller, int(i), ExplainTarget::word, word) : std::nullopt;
    (void)showDictionaryLookup(this, m_controller->episodeId(), s, word, true, QPointF(globalPos),
                               explainActionFor(this, subject));
}

void SubtitleList::setSelection(std::optional<Selection> selection)
{
    // Stored before anything else, because selectedText() reads m_sel. Non-blank text activates
    // the line in m_selection and blank text releases it; a null selection only removes the
    // highlight and tells m_selection nothing.
    m_sel = selection;
    const QString text = selectedText();
    if (selection && !text.trimmed().isEmpty())
        m_selection.activate({selection->sentence, selection->translation});
    else if (selection)
        m_selection.release({selection->sentence, selection->translation});
    viewport()->update();
}

QString SubtitleList::selectedText() const
{
    // Returns a null string when there is no usable selection; the menu's actions rely on this to
    // skip their work.
    if (!m_sel || m_sel->sentence < 0 || m_sel->sentence >= m_sentences.size())
        return {};
    const Sentence &s = m_sentences[m_sel->sentence];
    const QString &text = m_sel->translation ? s.translation.value_or(QString()) : s.text;
    return text.mid(m_sel->from(), m_sel->to() - m_sel->from());
}

std::pair<int, int> SubtitleList::wordBoundsAt(int sentence, bool translation, int cursor) const
{
    const Sentence &s = m_sentences[sentence];
    const QString text = translation ? s.translation.value_or(QString()) : s.text;
    // Original text is split by English rules, translations by those of the user's native
    // language.
    icu::BreakIterator *it = wordIterator(translation ? nativeLang() : QStringLiteral("en"));
    if (!it || text.isEmpty())
        return {cursor, cursor};
    // The shared iterator reads from this string without owning it, so the string must live until
    // the last call below, and a new text must be set before each use.
    const icu::UnicodeString u(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    it->setText(u);
    // A cursor behind the last character is moved onto it, so a click at the end still selects the
    // last word.
    const int at = std::clamp(cursor, 0, int(text.size()) - 1);
    // The first boundary after the character, then one step back, encloses the word. In "Hello
    // world" with the cursor at 8, following() gives 11 and previous() gives 6, so "world" is
    // selected. On the space at 5 the result is the space itself, 5 to 6.
    int32_t end = it->following(at);
    int32_t start = it->previous();
    if (end == icu::BreakIterator::DONE)
        end = int32_t(text.size());
    if (start == icu::BreakIterator::DONE)
        start = 0;
    return {int(start), int(end)};
}

void SubtitleList::selectWordAt(const Hit &hit)
{
    // Bands and misses leave the existing selection as it is.
    if (hit.row < 0 || (hit.area != Hit::original && hit.area != Hit::translation) || hit.cursor < 0)
        return;
    const bool translation = hit.area == Hit::translation;
    const auto [from, to] = wordBoundsAt(m_rows[hit.row], translation, hit.cursor);
    setSelection(Selection{m_rows[hit.row], translation, from, to});
}

void SubtitleList::mousePressEvent(QMouseEvent *e)
{
    setFocus(Qt::MouseFocusReason);
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    // A press only records where it landed. It may still become a drag or a double click, so
    // seeking and lookup wait for the release.
    m_press = hitAt(e->position());
    m_pressPos = e->position().toPoint();
    m_selecting = false;
    m_wordDrag = false;
}

void SubtitleList::mouseMoveEvent(QMouseEvent *e)
{
    const Hit hover = hitAt(e->position());
    // The hand appears where a tap does something: on bands, on translations, and on words of the
    // original while word lookup is on.
    const bool hand = hover.area == Hit::band || hover.area == Hit::translation ||
                      (hover.area == Hit::original && m_wordLookup && hover.wordToken >= 0);
    viewport()->setCursor(m_selecting ? Qt::IBeamCursor : hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (!(e->buttons() & Qt::LeftButton) || !m_press)
        return;
    // A drag that starts on a band or in empty space never selects text.
    const bool inLine = m_press->area == Hit::original || m_press->area == Hit::translation;
    if (!inLine)
        return;
    // Small movements still count as a tap. Once selecting has begun the distance no longer
    // matters, so the user can drag back to the start.
    if (!m_selecting &&
        (e->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    // A mouse drag selects within the line it started in.
    const bool translation = m_press->area == Hit::translation;
    const int sentence = m_rows[m_press->row];
    const RowCache &c = m_cache[size_t(sentence)];
    const Line &line = translation ? c.translation : c.original;
    if (!line.layout)
        return;
    const QRectF rect = lineRect(m_press->row, translation);
    // Clamped to the line's rectangle, so a pointer above or below it keeps selecting by its
    // horizontal position in the first or last visual line.
    const double localY = std::clamp(e->position().y() - rect.top(), 0.0, std::max(0.0, rect.height() - 1));
    const int lineNo = std::clamp(int(localY / line.lineHeight), 0, line.layout->lineCount() - 1);
    int cursor = line.layout->lineAt(lineNo).xToCursor(e->position().x() - rect.left());
    int anchor = m_press->cursor;
    // After a double click the selection grows by whole words from a fixed anchor. In "one two
    // three" with "two" selected the anchor is 4; dragging to cursor 10 finds the word 8 to 13, so
    // the selection becomes 4 to 13, "two three".
    if (m_wordDrag && m_sel) {
        const auto [wf, wt] = wordBoundsAt(sentence, translation, cursor);
        cursor = cursor >= m_sel->anchor ? wt : wf;
        anchor = m_sel->anchor;
    }
    m_selecting = true;
    if (!m_sel || m_sel->sentence != sentence || m_sel->translation != translation || !m_wordDrag)
        setSelection(Selection{sentence, translation, anchor, cursor});
    else
        setSelection(Selection{sentence, translation, m_sel->anchor, cursor});
}

void SubtitleList::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !m_press) {
        QAbstractScrollArea::mouseReleaseEvent(e);
        return;
    }
    // Copied and cleared first, so no press is pending any more whatever the tap below sets off.
    const Hit press = *m_press;
    m_press.reset();
    // The end of a drag is never a tap. A selection of nothing but blanks is dropped here.
    if (m_selecting) {
        m_selecting = false;
        if (selectedText().trimmed().isEmpty())
            setSelection(std::nullopt);
        return;
    }
    // The release that follows a double click must not also look up a word or seek.
    if (m_wordDrag)
        return;
    if (press.row < 0)
        return;
    const int sentence = m_rows[press.row];
    switch (press.area) {
    case Hit::band:
    case Hit::translation:
        seekTo(sentence);
        break;
    case Hit::original:
        if (m_wordLookup && press.wordToken >= 0)
            wordTapped(sentence, press.wordToken, e->globalPosition().toPoint());
        else
            m_selection.consumeTap();
        break;
    case Hit::none:
        m_selection.consumeTap();
        break;
    }
}

void SubtitleList::mouseDoubleClickEvent(QMouseEvent *e)
{
    const Hit hit = hitAt(e->position());
    if (hit.area == Hit::original || hit.area == Hit::translation) {
        selectWordAt(hit);
        // Qt sends the double click in place of the second press, so the press must be recorded
        // here for a following drag to work.
        m_press = hit;
        m_pressPos = e->position().toPoint();
        m_wordDrag = true;
        // Pins the anchor to the word's start, which the word-wise drag in mouseMoveEvent()
        // measures from.
        if (m_sel)
            m_sel->anchor = m_sel->from();
        return;
    }
    QAbstractScrollArea::mouseDoubleClickEvent(e);
}

void SubtitleList::contextMenuEvent(QContextMenuEvent *e)
{
    const QPoint pos =
        e->reason() == QContextMenuEvent::Mouse ? viewport()->mapFrom(this, e->pos()) : QPoint();
    if (e->reason() != QContextMenuEvent::Mouse && m_sel) {
        const int row = positionOfSentence(m_sel->sentence);
        const QRectF r = lineRect(row, m_sel->translation);
        openSelectionMenu(r.isValid() ? r.topLeft().toPoint() : QPoint(kPadSide, kPadTop));
        return;
    }
    openSelectionMenu(pos);
}

void SubtitleList::openSelectionMenu(const QPoint &viewportPos)
{
    if (!m_controller)
        return;
    // A right click outside the selection selects the word under it first.
    const Hit hit = hitAt(viewportPos);
    // The pointer counts as on the selection when sentence, line and cursor all agree, both ends
    // included; the selection is then kept as it is.
    const bool onSelection = m_sel && hit.row >= 0 && m_rows[hit.row] == m_sel->sentence &&
                             (hit.area == Hit::translation) == m_sel->translation &&
                             hit.cursor >= m_sel->from() && hit.cursor <= m_sel->to();
    if (!onSelection && (hit.area == Hit::original || hit.area == Hit::translation))
        selectWordAt(hit);
    if (!m_sel || selectedText().trimmed().isEmpty())
        return;
    // Copies, because exec() below runs a nested event loop in which the selection and the
    // sentences can change.
    const Selection sel = *m_sel;
    const Sentence sentence = m_sentences[sel.sentence];
    const QPoint global = viewport()->mapToGlobal(viewportPos);
    QPointer<SubtitleList> self(this);

    QMenu menu(this);
    menu.setObjectName(QStringLiteral("subtitle-selection-menu"));
    auto consume = [self, sel](std::function<void(const QString &)> action) {
        if (!self)
            return;
        // The text has to be read before m_sel is cleared, or it would be lost. If the selection
        // has vanished while the menu was open, the text is null and the action is skipped.
        const QString text = self->selectedText();
        self->m_selection.release({sel.sentence, sel.translation});
        self->m_sel.reset();
        self->viewport()->update();
        if (!text.isNull())
            action(text);
    };
    if (!sel.translation && m_wordLookup) {
        QAction *lookup = menu.addAction(trKey(QStringLiteral("detailLookup.lookup")));
        lookup->setObjectName(QStringLiteral("subtitle-menu-lookup"));
        connect(lookup, &QAction::triggered, this, [this, consume, sentence, global] {
            // The query is checked before the selection is consumed, so a refused one leaves the
            // selection in place.
            const DetailQuery q = normalizeDetailQuery(selectedText());
            if (q.status == DetailQueryStatus::invalid) {
                showAppSnackbar(this, trKey(QStringLiteral("detailLookup.invalid")));
                return;
            }
            if (q.status == DetailQueryStatus::tooLong) {
                showAppSnackbar(this, trKey(QStringLiteral("detailLookup.tooLong")));
                return;
            }
            // The card offers the explanation of the looked-up word, as a tapped word's does.
            consume([this, sentence, global, word = q.word](const QString &) {
                // The index is looked up now, not when the menu opened, as the controller's list
                // may have changed in between.
                const qsizetype i = m_controller->sentences().indexOf(sentence);
                const std::optional<ExplainSubject> subject =
                    i >= 0 ? explainSubjectFor(*m_controller, int(i), ExplainTarget::word, word)
                           : std::nullopt;
                (void)showDictionaryLookup(this, m_controller->episodeId(), sentence, word, true,
                                           QPointF(global), explainActionFor(this, subject));
            });
        });
    }
    // Explaining needs an episode, so the entry is left out when the id is absent or empty.
    const std::optional<QString> episodeId = m_controller->episodeId();
    if (!sel.translation && episodeId && !episodeId->isEmpty()) {
        QAction *explain = menu.addAction(trKey(QStringLiteral("explain.action")));
        explain->setObjectName(QStringLiteral("subtitle-menu-explain"));
        connect(explain, &QAction::triggered, this, [this, consume, sel] {
            consume([this, sel](const QString &text) {
                const auto subject =
                    explainSubjectFor(*m_controller, sel.sentence, ExplainTarget::selection, text);
                if (subject)
                    (void)openExplainSheet(this, *subject);
            });
        });
    }
    // The original can be corrected without asking the controller; a translation only if
    // canCorrect(false) agrees.
    if (!sel.translation || m_controller->canCorrect(false)) {
        QAction *correct = menu.addAction(trKey(QStringLiteral("subtitleCorrection.action")));
        correct->setObjectName(QStringLiteral("subtitle-menu-correct"));
        connect(correct, &QAction::triggered, this, [this, consume, sel, sentence] {
            consume([this, sel, sentence](const QString &text) {
                (void)showSubtitleCorrectionSheet(this, m_controller, !sel.translation, text, sentence);
            });
        });
    }
    QAction *copy = menu.addAction(trKey(QStringLiteral("common.copy")));
    copy->setObjectName(QStringLiteral("subtitle-menu-copy"));
    // Unlike the other actions, copying leaves the selection standing.
    connect(copy, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(selectedText()); });
    menu.exec(global);
}

void SubtitleList::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Menu) {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos());
        contextMenuEvent(&menu);
        return;
    }
    // Without a selection the shortcut goes on to the base class.
    if (e->matches(QKeySequence::Copy) && m_sel) {
        QGuiApplication::clipboard()->setText(selectedText());
        return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

void SubtitleList::wheelEvent(QWheelEvent *e)
{
    // X11 tells the sources apart by the device: a touchpad's two-finger scroll comes from a
    // TouchPad device (with scroll phases where the driver reports them); a mouse wheel from a Mouse
    // with no phase.
    const bool gesture = (e->device() && e->device()->type() == QInputDevice::DeviceType::TouchPad) ||
                         e->phase() != Qt::NoScrollPhase;
    if (gesture) {
        // Stopped before the pause call, so a touchpad gesture pauses following even during a
        // follow scroll; the touch handler below calls the two in the opposite order.
        stopFollowScroll();
        pauseFollowByUser();
        // Qt's deltas are positive when scrolling up, the offset grows downwards, hence the minus
        // sign. Devices that report no pixels fall back to the angle: a delta of -120 becomes 40
        // px down.
        const int dy = !e->pixelDelta().isNull() ? -e->pixelDelta().y() : -e->angleDelta().y() / 3;
        scrollByUser(dy);
        e->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(e);
}

bool SubtitleList::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto *touch = static_cast<QTouchEvent *>(event);
        // Only the first touch point is followed; accepting the begin event is what makes Qt
        // deliver the updates after it.
        if (touch->points().isEmpty())
            return true;
        const QPointF at = touch->points().first().position();
        if (event->type() == QEvent::TouchBegin) {
            m_touchLast = at;
        } else if (event->type() == QEvent::TouchUpdate && m_touchLast) {
            const double dy = m_touchLast->y() - at.y();
            // m_touchLast moves on only when a step has been scrolled, so slow drags add up: at
            // 0.4 px per event, the third event reaches 1.2 px and scrolls by 1.
            if (std::abs(dy) >= 1) {
                // A drag by touch takes the list over; it pauses following unless a follow scroll runs.
                pauseFollowByUser();
                stopFollowScroll();
                scrollByUser(int(std::lround(dy)));
                m_touchLast = at;
            }
        } else {
            m_touchLast.reset();
        }
        event->accept();
        return true;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void SubtitleList::scrollContentsBy(int, int)
{
    // The scroll bar and wheel steps move the list without pausing following.
    m_offset = verticalScrollBar()->value();
    prepareViewport();
    viewport()->update();
}

void SubtitleList::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    // A new width changes the line breaks, so rows are measured again before the first placement
    // is tried.
    prepareViewport();
    if (!m_placed)
        settle();
}

void SubtitleList::showEvent(QShowEvent *e)
{
    QAbstractScrollArea::showEvent(e);
    settle();
}
