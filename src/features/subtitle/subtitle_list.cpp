#include "features/subtitle/subtitle_list.h"

#include "features/detail_lookup/detail_lookup_rules.h"

#include "app/localization/translator.h"
#include "features/player/dictionary_card.h"
#include "features/player/dictionary_controller.h"
#include "features/player/player_clock.h"
#include "features/player/subtitle_controller.h"
#include "features/subtitle/row_actions.h"
#include "features/subtitle/subtitle_correction_sheet.h"
#include "features/subtitle/subtitle_list_accessible.h"
#include "platform/registry.h"
#include "services/language/language_settings_service.h"
#include "widgets/app_snackbar.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTouchEvent>
#include <QVariantAnimation>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {
// The card's explain action for a subject: the explanation sheet in the list's context.
DictionaryExplain explainActionFor(QWidget *list, const std::optional<ExplainSubject> &subject)
{
    if (!subject)
        return {};
    return [list = QPointer<QWidget>(list), subject = *subject] {
        if (!list)
            return qk::Future<void>::ready();
        return openExplainSheet(list, subject);
    };
}
} // namespace

// ---- SubtitleSelectionCoordinator ----

void SubtitleSelectionCoordinator::activate(const Line &line)
{
    if (m_active && !(*m_active == line) && clearLine)
        clearLine(*m_active);
    m_active = line;
}

void SubtitleSelectionCoordinator::release(const Line &line)
{
    if (m_active == line)
        m_active.reset();
}

bool SubtitleSelectionCoordinator::consumeTap()
{
    if (!m_active)
        return false;
    const Line line = *m_active;
    m_active.reset();
    if (clearLine)
        clearLine(line);
    return true;
}

// ---- RowHeightIndex (a Fenwick tree over the heights) ----

void RowHeightIndex::reset(const std::vector<int> &heights)
{
    m_heights = heights;
    m_tree.assign(heights.size() + 1, 0);
    for (size_t i = 0; i < heights.size(); ++i) {
        m_tree[i + 1] += heights[i];
        const size_t parent = (i + 1) + ((i + 1) & -(i + 1));
        if (parent <= heights.size())
            m_tree[parent] += m_tree[i + 1];
    }
}

void RowHeightIndex::set(int row, int height)
{
    const int delta = height - m_heights[size_t(row)];
    if (delta == 0)
        return;
    m_heights[size_t(row)] = height;
    for (size_t i = size_t(row) + 1; i < m_tree.size(); i += i & -i)
        m_tree[i] += delta;
}

int RowHeightIndex::top(int row) const
{
    int sum = 0;
    for (size_t i = size_t(std::clamp(row, 0, count())); i > 0; i -= i & -i)
        sum += m_tree[i];
    return sum;
}

int RowHeightIndex::rowAt(int offset) const
{
    if (m_heights.empty())
        return -1;
    // The largest prefix not above the offset.
    size_t pos = 0;
    int remaining = offset;
    size_t step = 1;
    while (step * 2 < m_tree.size())
        step *= 2;
    for (; step > 0; step /= 2) {
        if (pos + step < m_tree.size() && m_tree[pos + step] <= remaining) {
            pos += step;
            remaining -= m_tree[pos];
        }
    }
    return std::min(int(pos), count() - 1);
}

// ---- SubtitleList ----

namespace {

// ICU word iterators by locale, created once (dictionary segmentation for Chinese and Japanese).
icu::BreakIterator *wordIterator(const QString &lang)
{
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
    m_selection.clearLine = [this](const SubtitleSelectionCoordinator::Line &line) {
        if (m_sel && m_sel->sentence == line.sentence && m_sel->translation == line.translation) {
            m_sel.reset();
            viewport()->update();
        }
    };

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

// ---- rows and measurement ----

void SubtitleList::rebuildRows()
{
    const QList<SubtitleAdBreak> breaks = m_controller ? m_controller->adBreaks() : QList<SubtitleAdBreak>{};
    m_rows = visibleRows(int(m_sentences.size()), breaks);
    m_positionOf.assign(size_t(m_sentences.size()), -1);
    for (int p = 0; p < m_rows.size(); ++p)
        m_positionOf[size_t(m_rows[p])] = p;
    if (m_cache.size() != size_t(m_sentences.size()))
        m_cache.resize(size_t(m_sentences.size()));
    std::vector<int> heights(size_t(m_rows.size()));
    for (int p = 0; p < m_rows.size(); ++p) {
        const RowCache &c = m_cache[size_t(m_rows[p])];
        heights[size_t(p)] = c.measured ? c.height : estimateHeight(m_rows[p]);
    }
    m_heights.reset(heights);
    if (m_controller) {
        m_anchor = anchorRow(m_rows, m_controller->currentIndex(), m_controller->currentAdBreak(), breaks);
        m_currentRow = m_controller->currentAdBreak() ? std::nullopt : m_anchor;
    }
    syncScrollBar();
    viewport()->update();
}

void SubtitleList::onSentencesChanged()
{
    const QList<Sentence> fresh = m_controller->sentences();
    if (fresh.size() != m_sentences.size()) {
        m_cache.clear();
    } else {
        for (qsizetype i = 0; i < fresh.size(); ++i)
            if (!(fresh[i] == m_sentences[i]))
                m_cache[size_t(i)] = RowCache{};
    }
    m_sentences = fresh;
    m_sel.reset();
    m_selection.consumeTap();
    rebuildRows();
    updateStrips();
    prepareViewport();
}

QFont SubtitleList::originalFont() const
{
    QFont f = QApplication::font();
    f.setPixelSize(std::max(1, int(std::lround(17 * m_scale))));
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont SubtitleList::translationFont() const
{
    QFont f = QApplication::font();
    f.setPixelSize(std::max(1, int(std::lround(14 * m_scale))));
    f.setWeight(QFont::Normal);
    return f;
}

double SubtitleList::textWidth() const
{
    return std::max(40, viewport()->width() - 2 * kPadSide - 2 * kRowInsetX);
}

int SubtitleList::estimateHeight(int sentence) const
{
    const Sentence &s = m_sentences[sentence];
    const double width = textWidth();
    auto linesFor = [width](const QString &text, double px) {
        double units = 0;
        for (QChar c : text)
            units += c.unicode() >= 0x2E80 ? 1.0 : 0.52;
        return std::max(1.0, std::ceil(units * px / width));
    };
    double h = kTextTop + kRowInsetBottom + kRowGap;
    const bool original = showsOriginalLine(s, m_mode);
    const bool translation = showsTranslationLine(s, m_mode);
    if (original)
        h += linesFor(s.text, 17 * m_scale) * std::round(17 * m_scale * 1.4);
    if (translation)
        h += linesFor(*s.translation, 14 * m_scale) * std::round(14 * m_scale * 1.35) +
             (original ? kLineGap : 0);
    return int(h);
}

void SubtitleList::invalidateAll()
{
    for (RowCache &c : m_cache) {
        c.measured = false;
        c.original.layout.reset();
        c.translation.layout.reset();
    }
    m_measuredWidth = viewport()->width();
    rebuildRows();
}

void SubtitleList::invalidateSentence(int sentence)
{
    RowCache &c = m_cache[size_t(sentence)];
    c.measured = false;
    c.original.layout.reset();
    c.translation.layout.reset();
}

QString SubtitleList::lookedUpTarget() const
{
    if (!m_wordLookup)
        return {};
    return DictionaryController::to().word().value_or(QString()).trimmed().toLower();
}

void SubtitleList::onLookedUpWordChanged()
{
    // The emphasised word is heavier, so only the lines that hold the old or the new word lay out
    // again.
    const QString target = lookedUpTarget();
    int firstChanged = -1;
    for (int s = 0; s < int(m_cache.size()); ++s) {
        RowCache &c = m_cache[size_t(s)];
        if (!c.measured || c.lookedUpFor == target)
            continue;
        bool holds = false;
        for (int k = 0, word = 0; k < c.tokens.size() && !holds; ++k) {
            if (!c.tokens[k].isWord)
                continue;
            const QString w = lookupWordFor(c.tokens[k], word++, c.wordMap, m_sentences[s].words).toLower();
            holds = (!target.isEmpty() && w == target) || (!c.lookedUpFor.isEmpty() && w == c.lookedUpFor);
        }
        if (holds) {
            invalidateSentence(s);
            if (firstChanged < 0)
                firstChanged = s;
        } else {
            c.lookedUpFor = target;
        }
    }
    if (firstChanged >= 0)
        prepareViewport();
    viewport()->update();
}

void SubtitleList::ensureTokens(int sentence)
{
    RowCache &c = m_cache[size_t(sentence)];
    const Sentence &s = m_sentences[sentence];
    // Tokens serve word taps and the spoken-word highlight; they are rebuilt only when the text
    // changes.
    const bool needsTokens = m_wordLookup || !s.words.isEmpty();
    if (!needsTokens) {
        c.tokens.clear();
        c.tokensBuilt = false;
        return;
    }
    if (c.tokensBuilt && c.tokensFor == s.text)
        return;
    c.tokens = tokenizeSentence(s.text);
    c.wordMap = mapTokenWordsToTranscript(s.words);
    c.tokensFor = s.text;
    c.tokensBuilt = true;
}

void SubtitleList::buildLine(Line &line, const QString &text, const QFont &font, double lineHeightFactor,
                             double width, const QList<QTextLayout::FormatRange> &formats)
{
    line.layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    line.layout->setTextOption(option);
    line.layout->setFormats(formats);
    line.lineHeight = std::round(font.pixelSize() * lineHeightFactor);
    line.layout->beginLayout();
    double y = 0;
    for (;;) {
        QTextLine l = line.layout->createLine();
        if (!l.isValid())
            break;
        l.setLineWidth(width);
        // The extra leading is shared above and below the glyphs.
        l.setPosition(QPointF(0, y + (line.lineHeight - l.height()) / 2));
        y += line.lineHeight;
    }
    line.layout->endLayout();
    line.height = y;
}

void SubtitleList::measure(int sentence)
{
    RowCache &c = m_cache[size_t(sentence)];
    if (c.measured)
        return;
    const Sentence &s = m_sentences[sentence];
    const double width = textWidth();
    const bool original = showsOriginalLine(s, m_mode);
    const bool translation = showsTranslationLine(s, m_mode);
    double y = kTextTop;
    c.original = {};
    c.translation = {};
    if (original) {
        ensureTokens(sentence);
        const QString target = lookedUpTarget();
        QList<QTextLayout::FormatRange> formats;
        if (!target.isEmpty()) {
            const ViewTheme t = ViewTheme::current();
            for (int k = 0, word = 0; k < c.tokens.size(); ++k) {
                if (!c.tokens[k].isWord)
                    continue;
                if (lookupWordFor(c.tokens[k], word++, c.wordMap, s.words).toLower() != target)
                    continue;
                QTextLayout::FormatRange r;
                r.start = c.tokens[k].start;
                r.length = int(c.tokens[k].text.size());
                r.format.setFontWeight(800);
                r.format.setForeground(t.tokens.accent);
                formats.append(r);
            }
        }
        c.lookedUpFor = target;
        buildLine(c.original, s.text, originalFont(), 1.4, width, formats);
        c.original.top = y;
        y += c.original.height;
    }
    if (translation) {
        if (original)
            y += kLineGap;
        buildLine(c.translation, *s.translation, translationFont(), 1.35, width, {});
        c.translation.top = y;
        y += c.translation.height;
    }
    y += kRowInsetBottom + kRowGap;
    c.height = int(std::ceil(y));
    c.measured = true;
    ++m_layoutsBuilt;
    const int pos = m_positionOf[size_t(sentence)];
    if (pos >= 0)
        m_heights.set(pos, c.height);
}

int SubtitleList::rowTop(int row) const
{
    return kPadTop + m_heights.top(row);
}

int SubtitleList::rowHeight(int row) const
{
    return row >= 0 && row < m_heights.count() ? m_heights.height(row) : 0;
}

bool SubtitleList::isMeasured(int row) const
{
    return row >= 0 && row < m_rows.size() && m_cache[size_t(m_rows[row])].measured;
}

int SubtitleList::maxOffset() const
{
    const int content = kPadTop + m_heights.total() + kPadBottom;
    return std::max(0, content - viewport()->height());
}

void SubtitleList::syncScrollBar()
{
    QScrollBar *bar = verticalScrollBar();
    const QSignalBlocker block(bar);
    bar->setRange(0, maxOffset());
    bar->setPageStep(viewport()->height());
    m_offset = std::clamp(m_offset, 0, maxOffset());
    bar->setValue(m_offset);
}

void SubtitleList::prepareViewport()
{
    if (m_rows.isEmpty() || viewport()->width() <= 0)
        return;
    if (m_measuredWidth != viewport()->width()) {
        m_measuredWidth = viewport()->width();
        for (RowCache &c : m_cache) {
            c.measured = false;
            c.original.layout.reset();
            c.translation.layout.reset();
        }
        rebuildRows();
    }
    // Measure the rows near the viewport; rows above it that change height must not move what is
    // on screen, so the first visible row keeps its place.
    for (int round = 0; round < 6; ++round) {
        const int first = m_heights.rowAt(std::max(0, m_offset - kPadTop));
        const int firstScreenY = rowTop(first) - m_offset;
        const int from = m_heights.rowAt(std::max(0, m_offset - kPadTop - kOverscanPx));
        const int to = m_heights.rowAt(std::max(0, m_offset - kPadTop + viewport()->height() + kOverscanPx));
        bool changed = false;
        for (int p = from; p <= to; ++p) {
            if (!m_cache[size_t(m_rows[p])].measured) {
                measure(m_rows[p]);
                changed = true;
            }
        }
        if (!changed)
            break;
        const int shift = rowTop(first) - m_offset - firstScreenY;
        m_offset += shift;
        m_followStart += shift;
    }
    syncScrollBar();
    layoutStrips();
}

void SubtitleList::setScrollOffset(int offset)
{
    m_offset = std::clamp(offset, 0, maxOffset());
    prepareViewport();
    viewport()->update();
}

RowEdges SubtitleList::rowEdges(int row) const
{
    const double h = std::max(1, viewport()->height());
    const double top = rowTop(row) - m_offset;
    return {top / h, (top + rowHeight(row)) / h};
}

int SubtitleList::positionOfSentence(int sentence) const
{
    return sentence >= 0 && size_t(sentence) < m_positionOf.size() ? m_positionOf[size_t(sentence)] : -1;
}

QRectF SubtitleList::lineRect(int row, bool translation) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    const RowCache &c = m_cache[size_t(m_rows[row])];
    const Line &line = translation ? c.translation : c.original;
    if (!c.measured || !line.layout)
        return {};
    return QRectF(kPadSide + kRowInsetX, rowTop(row) - m_offset + line.top, textWidth(), line.height);
}

QRectF SubtitleList::wordRect(int row, int k) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    const RowCache &c = m_cache[size_t(m_rows[row])];
    if (!c.measured || !c.original.layout)
        return {};
    for (int i = 0, word = 0; i < c.tokens.size(); ++i) {
        if (!c.tokens[i].isWord)
            continue;
        if (word++ != k)
            continue;
        const QTextLine l = c.original.layout->lineForTextPosition(c.tokens[i].start);
        const double x0 = l.cursorToX(c.tokens[i].start);
        const double x1 = l.cursorToX(c.tokens[i].start + int(c.tokens[i].text.size()));
        const QRectF line = lineRect(row, false);
        const double lineTop = line.top() + std::floor(l.y() / c.original.lineHeight) * c.original.lineHeight;
        return QRectF(line.left() + x0, lineTop, x1 - x0, c.original.lineHeight);
    }
    return {};
}

void SubtitleList::settle()
{
    prepareViewport();
    if (!m_placed && viewport()->height() > 0 && !m_rows.isEmpty()) {
        m_placed = true;
        // The first placement: the anchor row's top at 35 %, or the top for none or row 0.
        const int start = std::clamp(m_anchor.value_or(0), 0, int(m_rows.size()) - 1);
        if (start > 0)
            for (int i = 0; i < 4; ++i)
                setScrollOffset(followTarget(start));
    }
}

// ---- following ----

int SubtitleList::followTarget(int row) const
{
    return std::clamp(int(std::lround(rowTop(row) - kFollowAt * viewport()->height())), 0, maxOffset());
}

void SubtitleList::onFollowSignal()
{
    if (!m_controller)
        return;
    const QList<SubtitleAdBreak> &breaks = m_controller->adBreaks();
    m_anchor = anchorRow(m_rows, m_controller->currentIndex(), m_controller->currentAdBreak(), breaks);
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
    measure(m_rows[row]);
    const std::optional<RowEdges> anchorEdges = rowEdges(row);
    const int last = int(m_rows.size()) - 1;
    const std::optional<RowEdges> lastEdges =
        isMeasured(last) ? std::optional<RowEdges>(rowEdges(last)) : std::nullopt;
    if (!followNeedsScroll(anchorEdges, lastEdges))
        return;
    startFollowScroll(row);
}

void SubtitleList::startFollowScroll(int row)
{
    m_follow->stop();
    m_followRow = row;
    m_followStart = m_offset;
    m_programmatic = true;
    if (reducedMotion()) {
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
        connect(strip, &RowActionStrip::pressed, this, [this, sentence] {
            if (m_lingerIndex == sentence && !(m_currentRow && m_rows[*m_currentRow] == sentence))
                restartLingerTimer();
        });
        strip->show();
        m_strips.insert(sentence, strip);
    }
    layoutStrips();
}

void SubtitleList::layoutStrips()
{
    for (auto it = m_strips.cbegin(); it != m_strips.cend(); ++it) {
        const int pos = positionOfSentence(it.key());
        RowActionStrip *strip = it.value();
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

// ---- painting ----

void SubtitleList::paintEvent(QPaintEvent *event)
{
    if (!m_placed)
        settle();
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    if (m_rows.isEmpty())
        return;
    const QRect clip = event->rect();
    const int first = m_heights.rowAt(std::max(0, m_offset + clip.top() - kPadTop));
    for (int row = first; row < m_rows.size(); ++row) {
        const double y = rowTop(row) - m_offset;
        if (y > clip.bottom())
            break;
        if (!m_cache[size_t(m_rows[row])].measured)
            measure(m_rows[row]);
        paintRow(p, row, y);
    }
}

void SubtitleList::paintRow(QPainter &p, int row, double y)
{
    const ViewTheme t = ViewTheme::current();
    const int sentence = m_rows[row];
    const RowCache &c = m_cache[size_t(sentence)];
    const Sentence &s = m_sentences[sentence];
    const RowState state = rowStateFor(row, m_currentRow, m_anchor);
    const bool current = state == RowState::current;
    const QColor rowColor = current                     ? t.tokens.textPrimary
                            : state == RowState::played ? t.tokens.textTertiary
                                                        : t.tokens.textSecondary;
    const QRectF box(kPadSide, y, viewport()->width() - 2 * kPadSide, c.height - kRowGap);
    if (current) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(t.tokens.accent, t.dark ? 0.14 : 0.08));
        p.drawRoundedRect(box, 14, 14);
    }
    // The time label.
    QFont timeFont = QApplication::font();
    timeFont.setPixelSize(12);
    timeFont.setBold(true);
    p.setFont(timeFont);
    p.setPen(current ? t.tokens.accent : t.tokens.textTertiary);
    const qint64 ms = m_controller ? m_controller->displayMs(s) : s.startMs;
    p.drawText(QRectF(box.left() + kRowInsetX, y + kRowInsetTop, box.width() / 2, kTimeLineHeight),
               Qt::AlignLeft | Qt::AlignVCenter, formatClock(ms));

    const QPointF textOrigin(box.left() + kRowInsetX, y);
    auto selectionFor = [&](bool translation) {
        QList<QTextLayout::FormatRange> ranges;
        if (m_sel && m_sel->sentence == sentence && m_sel->translation == translation &&
            m_sel->to() > m_sel->from()) {
            QTextLayout::FormatRange r;
            r.start = m_sel->from();
            r.length = m_sel->to() - m_sel->from();
            r.format.setBackground(withOpacity(t.tokens.accent, t.dark ? 0.45 : 0.28));
            ranges.append(r);
        }
        return ranges;
    };
    if (c.original.layout) {
        QList<QTextLayout::FormatRange> ranges;
        // The spoken word: a colour drawn over the cached layout, never a new layout.
        if (current && m_wordLevel && m_currentWord && !s.words.isEmpty()) {
            for (int k = 0, word = 0; k < c.tokens.size(); ++k) {
                if (!c.tokens[k].isWord)
                    continue;
                if (transcriptIndexOfToken(word++, c.wordMap) != *m_currentWord)
                    continue;
                QTextLayout::FormatRange r;
                r.start = c.tokens[k].start;
                r.length = int(c.tokens[k].text.size());
                r.format.setForeground(t.tokens.accent);
                ranges.append(r);
            }
        }
        ranges += selectionFor(false);
        p.setPen(rowColor);
        c.original.layout->draw(&p, textOrigin + QPointF(0, c.original.top), ranges);
    }
    if (c.translation.layout) {
        p.setPen(current ? withOpacity(t.tokens.textPrimary, 0.72) : rowColor);
        c.translation.layout->draw(&p, textOrigin + QPointF(0, c.translation.top), selectionFor(true));
    }
}

// ---- tap bands ----

QList<int> SubtitleList::rowsInView() const
{
    QList<int> rows;
    if (m_rows.isEmpty())
        return rows;
    for (int row = m_heights.rowAt(std::max(0, m_offset - kPadTop)); row < m_rows.size(); ++row) {
        if (rowTop(row) - m_offset >= viewport()->height())
            break;
        rows.append(row);
    }
    return rows;
}

QRect SubtitleList::bandRect(int row) const
{
    return QRect(kPadSide, rowTop(row) - m_offset, viewport()->width() - 2 * kPadSide, kTapBand);
}

QString SubtitleList::bandLabel(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    const Sentence &s = m_sentences[m_rows[row]];
    const qint64 ms = m_controller ? m_controller->displayMs(s) : s.startMs;
    return trKey(QStringLiteral("player.playFromTime")).replace(QStringLiteral("@time"), formatClock(ms));
}

void SubtitleList::activateBand(int row)
{
    if (row >= 0 && row < m_rows.size())
        seekTo(m_rows[row]);
}

// ---- input ----

SubtitleList::Hit SubtitleList::hitAt(const QPointF &pos) const
{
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
    const double local = contentY - rowTop(row);
    const RowCache &c = m_cache[size_t(m_rows[row])];
    if (local < kTapBand) {
        hit.area = Hit::band;
        return hit;
    }
    auto inLine = [&](const Line &line, Hit::Area area) {
        if (!line.layout || local < line.top || local >= line.top + line.height)
            return false;
        hit.area = area;
        const double x = pos.x() - kPadSide - kRowInsetX;
        const int lineNo =
            std::clamp(int((local - line.top) / line.lineHeight), 0, line.layout->lineCount() - 1);
        const QTextLine l = line.layout->lineAt(lineNo);
        hit.cursor = l.xToCursor(x, QTextLine::CursorBetweenCharacters);
        if (area == Hit::original && x >= 0 && x <= l.naturalTextWidth()) {
            const int at = l.xToCursor(x, QTextLine::CursorOnCharacter);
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
    if (c.measured && !inLine(c.original, Hit::original))
        inLine(c.translation, Hit::translation);
    return hit;
}

void SubtitleList::seekTo(int sentence)
{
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
    const qsizetype i = m_controller->sentences().indexOf(s);
    std::optional<ExplainSubject> subject =
        i >= 0 ? explainSubjectFor(*m_controller, int(i), ExplainTarget::word, word) : std::nullopt;
    (void)showDictionaryLookup(this, m_controller->episodeId(), s, word, true, QPointF(globalPos),
                               explainActionFor(this, subject));
}

void SubtitleList::setSelection(std::optional<Selection> selection)
{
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
    icu::BreakIterator *it = wordIterator(translation ? nativeLang() : QStringLiteral("en"));
    if (!it || text.isEmpty())
        return {cursor, cursor};
    const icu::UnicodeString u(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    it->setText(u);
    const int at = std::clamp(cursor, 0, int(text.size()) - 1);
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
    m_press = hitAt(e->position());
    m_pressPos = e->position().toPoint();
    m_selecting = false;
    m_wordDrag = false;
}

void SubtitleList::mouseMoveEvent(QMouseEvent *e)
{
    const Hit hover = hitAt(e->position());
    const bool hand = hover.area == Hit::band || hover.area == Hit::translation ||
                      (hover.area == Hit::original && m_wordLookup && hover.wordToken >= 0);
    viewport()->setCursor(m_selecting ? Qt::IBeamCursor : hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (!(e->buttons() & Qt::LeftButton) || !m_press)
        return;
    const bool inLine = m_press->area == Hit::original || m_press->area == Hit::translation;
    if (!inLine)
        return;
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
    const double localY = std::clamp(e->position().y() - rect.top(), 0.0, std::max(0.0, rect.height() - 1));
    const int lineNo = std::clamp(int(localY / line.lineHeight), 0, line.layout->lineCount() - 1);
    int cursor = line.layout->lineAt(lineNo).xToCursor(e->position().x() - rect.left());
    int anchor = m_press->cursor;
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
    const Hit press = *m_press;
    m_press.reset();
    if (m_selecting) {
        m_selecting = false;
        if (selectedText().trimmed().isEmpty())
            setSelection(std::nullopt);
        return;
    }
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
        m_press = hit;
        m_pressPos = e->position().toPoint();
        m_wordDrag = true;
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
    const bool onSelection = m_sel && hit.row >= 0 && m_rows[hit.row] == m_sel->sentence &&
                             (hit.area == Hit::translation) == m_sel->translation &&
                             hit.cursor >= m_sel->from() && hit.cursor <= m_sel->to();
    if (!onSelection && (hit.area == Hit::original || hit.area == Hit::translation))
        selectWordAt(hit);
    if (!m_sel || selectedText().trimmed().isEmpty())
        return;
    const Selection sel = *m_sel;
    const Sentence sentence = m_sentences[sel.sentence];
    const QPoint global = viewport()->mapToGlobal(viewportPos);
    QPointer<SubtitleList> self(this);

    QMenu menu(this);
    menu.setObjectName(QStringLiteral("subtitle-selection-menu"));
    auto consume = [self, sel](std::function<void(const QString &)> action) {
        if (!self)
            return;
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
                const qsizetype i = m_controller->sentences().indexOf(sentence);
                const std::optional<ExplainSubject> subject =
                    i >= 0 ? explainSubjectFor(*m_controller, int(i), ExplainTarget::word, word)
                           : std::nullopt;
                (void)showDictionaryLookup(this, m_controller->episodeId(), sentence, word, true,
                                           QPointF(global), explainActionFor(this, subject));
            });
        });
    }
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
    connect(copy, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(selectedText()); });
    menu.exec(global);
}

void SubtitleList::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Menu) {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint());
        contextMenuEvent(&menu);
        return;
    }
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
        stopFollowScroll();
        pauseFollowByUser();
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
        if (touch->points().isEmpty())
            return true;
        const QPointF at = touch->points().first().position();
        if (event->type() == QEvent::TouchBegin) {
            m_touchLast = at;
        } else if (event->type() == QEvent::TouchUpdate && m_touchLast) {
            const double dy = m_touchLast->y() - at.y();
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
    prepareViewport();
    if (!m_placed)
        settle();
}

void SubtitleList::showEvent(QShowEvent *e)
{
    QAbstractScrollArea::showEvent(e);
    settle();
}
