/*
 * Connects the list to the controller's observables and turns their changes into a current row, a
 * follow scroll and the action strips on the rows. Most playback changes go through
 * onFollowSignal(), which works out the anchor row first and then updates lingering, strips,
 * painting and scrolling from it. m_programmatic marks the list's own scrolls, so that they do not
 * pause following. Rows are positions in m_rows, whereas strips and lingering use sentence
 * indexes; positionOfSentence() leads from an index back to its row.
 */
#include "features/subtitle/subtitle_list.h"

#include "features/player/dictionary_controller.h"
#include "features/player/subtitle_controller.h"
#include "features/subtitle/row_actions.h"
#include "features/subtitle/subtitle_list_accessible.h"
#include "platform/registry.h"
#include "widgets/view_theme.h"

#include <QEasingCurve>
#include <QScrollBar>
#include <QVariantAnimation>

#include "widgets/glyphs/glyphs.h"
#include <algorithm>
#include <cmath>

// Returns a reference to one flag shared by all lists, so assigning to the result changes the
// setting.
bool &SubtitleList::reducedMotion()
{
    static bool reduced = false;
    return reduced;
}

SubtitleList::SubtitleList(SubtitleController *controller, SubtitleDisplayMode mode, double scale,
                           QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_controller(controller)
    , m_mode(mode)
    , m_scale(scale)
{
    setObjectName(QStringLiteral("subtitle-list"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    verticalScrollBar()->setSingleStep(48);

    // The list also works without a dictionary: to() is called below only when tryFind() found
    // one.
    m_wordLookup = qk::Registry::instance().tryFind<DictionaryController>() != nullptr;
    if (auto *settings = SubtitleSettingsService::maybe()) {
        m_wordLevel = settings->wordLevel();
        m_watchers.push_back(settings->wordLevel.listen(this, [this](const bool &on) {
            m_wordLevel = on;
            viewport()->update();
        }));
    }
    if (m_wordLookup) {
        auto &dictionary = DictionaryController::to();
        m_watchers.push_back(dictionary.word.listen(this, [this] { onLookedUpWordChanged(); }));
    }
    // Sentence and side must both match, so clearing a sentence's original line leaves a selection
    // in its translation alone.
    m_selection.clearLine = [this](const SubtitleSelectionCoordinator::Line &line) {
        if (m_sel && m_sel->sentence == line.sentence && m_sel->translation == line.translation) {
            m_sel.reset();
            viewport()->update();
        }
    };

    // The animation runs over progress from 0 to 1, not over pixels, so the target can be worked
    // out afresh on each step. Starting at 100 with a target of 500, half way gives 300; if the
    // target has moved to 540, it gives 320.
    m_follow = new QVariantAnimation(this);
    m_follow->setDuration(kFollowMs);
    m_follow->setStartValue(0.0);
    m_follow->setEndValue(1.0);
    m_follow->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_follow, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (m_followRow < 0 || m_followRow >= m_rows.size())
            return;
        const double t = v.toDouble();
        const int target = followTarget(m_followRow);
        setScrollOffset(int(std::lround(m_followStart + (target - m_followStart) * t)));
    });
    // Four passes bound the loop should the target keep moving. m_programmatic falls only
    // afterwards, so these last jumps still count as the list's own.
    connect(m_follow, &QVariantAnimation::finished, this, [this] {
        // Rows measured on the way may have moved the target: land on it exactly.
        for (int i = 0; i < 4 && m_followRow >= 0 && m_followRow < m_rows.size(); ++i) {
            const int target = followTarget(m_followRow);
            if (target == m_offset)
                break;
            setScrollOffset(target);
        }
        m_programmatic = false;
        m_followRow = -1;
    });

    if (controller) {
        auto onFollow = [this] { onFollowSignal(); };
        m_watchers.push_back(controller->currentIndex.listen(this, onFollow));
        m_watchers.push_back(controller->currentAdBreak.listen(this, onFollow));
        // The rows are rebuilt first, because the follow signal looks for its anchor in them.
        m_watchers.push_back(controller->adBreaks.listen(this, [this] {
            rebuildRows();
            onFollowSignal();
        }));
        m_watchers.push_back(controller->autoFollow.listen(this, onFollow));
        m_watchers.push_back(controller->sentences.listen(this, [this] { onSentencesChanged(); }));
        m_watchers.push_back(controller->currentWordIndex.listen(this, [this] {
            const auto word = m_controller->currentWordIndex();
            if (word == m_currentWord)
                return;
            m_currentWord = word;
            // Colour only: the current row repaints from its cached layout.
            if (m_currentRow)
                viewport()->update(
                    QRectF(0, rowTop(*m_currentRow) - m_offset, viewport()->width(), rowHeight(*m_currentRow))
                        .toAlignedRect());
        }));
        m_watchers.push_back(controller->episodeId.listen(this, [this] {
            ensureEpisodeNotesFor(m_controller->episodeId());
            updateStrips();
        }));
        m_watchers.push_back(controller->loopSentenceIndex.listen(this, [this] { viewport()->update(); }));
        // The starting state is taken over by hand. With m_lastCurrent filled in, the first signal
        // is compared with the sentence playing now instead of with nothing.
        m_sentences = controller->sentences();
        m_currentWord = controller->currentWordIndex();
        m_lastCurrent = controller->currentAdBreak() ? std::nullopt : controller->currentIndex();
        ensureEpisodeNotesFor(controller->episodeId());
    }
    followTheme(this, [this] {
        invalidateAll();
        viewport()->update();
    });
    installSubtitleListAccessibility();
    rebuildRows();
    updateStrips();
}

// The timer and the watchers call back into this object, so they are cancelled before its members
// go.
SubtitleList::~SubtitleList()
{
    m_lingerTimer.cancel();
    for (auto &w : m_watchers)
        w.cancel();
}

void SubtitleList::setMode(SubtitleDisplayMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    invalidateAll();
    // Strips remember the mode they were built for, so after a change the old ones are all
    // replaced.
    updateStrips();
    prepareViewport();
    viewport()->update();
}

void SubtitleList::setScale(double scale)
{
    if (qFuzzyCompare(scale, m_scale))
        return;
    m_scale = scale;
    invalidateAll();
    prepareViewport();
    viewport()->update();
}

// ---- following ----

int SubtitleList::followTarget(int row) const
{
    // With a 600 px viewport, a row at 1000 gives 1000 - 210 = 790. A row at 100 would give -110
    // and is held at 0, and rows near the end stop at maxOffset().
    return std::clamp(int(std::lround(rowTop(row) - kFollowAt * viewport()->height())), 0, maxOffset());
}

void SubtitleList::onFollowSignal()
{
    if (!m_controller)
        return;
    const QList<SubtitleAdBreak> &breaks = m_controller->adBreaks();
    m_anchor = anchorRow(m_rows, m_controller->currentIndex(), m_controller->currentAdBreak(), breaks);
    // During an ad break no row counts as current, yet the anchor may still name a row to scroll
    // to.
    m_currentRow = m_controller->currentAdBreak() ? std::nullopt : m_anchor;
    m_currentWord = m_controller->currentWordIndex();
    updateLinger();
    updateStrips();
    viewport()->update();
    followCurrent();
}

void SubtitleList::updateLinger()
{
    const std::optional<int> now =
        m_controller->currentAdBreak() ? std::nullopt : m_controller->currentIndex();
    // Only a reported change moves m_lastCurrent on. A change without a lingering sentence also
    // cancels the timer left from the one before.
    const LingerStep step = lingerAfter(m_lastCurrent, now, m_rows);
    if (!step.changed)
        return;
    m_lastCurrent = now;
    m_lingerIndex = step.lingerIndex;
    if (m_lingerIndex)
        restartLingerTimer();
    else
        m_lingerTimer.cancel();
}

void SubtitleList::restartLingerTimer()
{
    // Without this, the earlier timer could end the new sentence's lingering too soon.
    m_lingerTimer.cancel();
    m_lingerTimer = qk::Clock::instance().singleShot(kLingerMs, this, [this] {
        m_lingerIndex.reset();
        updateStrips();
        viewport()->update();
    });
}

void SubtitleList::followCurrent()
{
    if (!m_controller || !isVisible() || !m_controller->autoFollow() || !m_anchor || !m_placed)
        return;
    const int row = *m_anchor;
    // The anchor row is measured first, so that the decision rests on its real height. measure()
    // takes a sentence index, hence the lookup in m_rows.
    measure(m_rows[row]);
    const std::optional<RowEdges> anchorEdges = rowEdges(row);
    const int last = int(m_rows.size()) - 1;
    // The last row's edges count only once it has been measured; otherwise they would rest on
    // estimated heights.
    const std::optional<RowEdges> lastEdges =
        isMeasured(last) ? std::optional<RowEdges>(rowEdges(last)) : std::nullopt;
    if (!followNeedsScroll(anchorEdges, lastEdges))
        return;
    startFollowScroll(row);
}

void SubtitleList::startFollowScroll(int row)
{
    // stop() does not emit finished(), so the old scroll's clean-up does not run and the state is
    // simply set anew below.
    m_follow->stop();
    m_followRow = row;
    m_followStart = m_offset;
    m_programmatic = true;
    if (reducedMotion()) {
        // Each jump may bring unmeasured rows into view and so shift the target; repeating it lets
        // the position settle.
        for (int i = 0; i < 4; ++i)
            setScrollOffset(followTarget(row));
        m_programmatic = false;
        m_followRow = -1;
        return;
    }
    // A new follow signal during a running scroll replaces it.
    m_follow->start();
}

void SubtitleList::stopFollowScroll()
{
    // As finished() is not emitted here either, the flag and the row are reset by hand.
    if (m_follow->state() == QAbstractAnimation::Running) {
        m_follow->stop();
        m_programmatic = false;
        m_followRow = -1;
    }
}

void SubtitleList::pauseFollowByUser()
{
    if (!m_programmatic && m_controller)
        m_controller->pauseAutoFollow();
}

void SubtitleList::scrollByUser(int dy)
{
    setScrollOffset(m_offset + dy);
}

// ---- strips ----

RowActionStrip *SubtitleList::strip(int sentence) const
{
    return m_strips.value(sentence, nullptr);
}

// Keeps strips for at most two sentences, the current one and the lingering one. Strips that still
// fit are left as they are; the rest are removed and missing ones created.
void SubtitleList::updateStrips()
{
    QSet<int> wanted;
    if (m_currentRow && *m_currentRow < m_rows.size())
        wanted.insert(m_rows[*m_currentRow]);
    if (m_lingerIndex && positionOfSentence(*m_lingerIndex) >= 0 &&
        (!m_currentRow || m_rows[*m_currentRow] != *m_lingerIndex))
        wanted.insert(*m_lingerIndex);
    for (auto it = m_strips.begin(); it != m_strips.end();) {
        if (!wanted.contains(it.key()) || it.value()->property("mode").toInt() != int(m_mode)) {
            // Deletion is deferred, as this may run while the strip is still delivering an event
            // of its own; hide() takes it off the screen at once.
            it.value()->deleteLater();
            it.value()->hide();
            it = m_strips.erase(it);
        } else {
            ++it;
        }
    }
    for (int sentence : wanted) {
        if (m_strips.contains(sentence) || !m_controller)
            continue;
        auto *strip = new RowActionStrip(this, m_controller, sentence, m_mode,
                                         explainSubjectFor(*m_controller, sentence, ExplainTarget::sentence),
                                         viewport());
        strip->setProperty("mode", int(m_mode));
        // A press gives a lingering strip its full time again. The current row's strip does not
        // expire, so it needs no timer.
        connect(strip, &RowActionStrip::pressed, this, [this, sentence] {
            if (m_lingerIndex == sentence && !(m_currentRow && m_rows[*m_currentRow] == sentence))
                restartLingerTimer();
        });
        strip->show();
        m_strips.insert(sentence, strip);
    }
    layoutStrips();
}

// Strips sit at viewport coordinates, so a change of offset or row heights calls for a new layout.
// In a 400 px viewport the right edge is 400 - 16 - 4 = 380, which puts a 120 px strip at x 260; a
// row top of 1000 at offset 790 gives y 210.
void SubtitleList::layoutStrips()
{
    for (auto it = m_strips.cbegin(); it != m_strips.cend(); ++it) {
        const int pos = positionOfSentence(it.key());
        RowActionStrip *strip = it.value();
        // A sentence without a row keeps its strip, only hidden, until updateStrips() drops it or
        // the row returns.
        if (pos < 0) {
            strip->hide();
            continue;
        }
        const QSize size = strip->sizeHint();
        const int right = viewport()->width() - kPadSide - 4;
        strip->setGeometry(right - size.width(), rowTop(pos) - m_offset, size.width(), kStripHeight);
        strip->setVisible(true);
    }
}
