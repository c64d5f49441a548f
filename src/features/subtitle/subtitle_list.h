// The scrolling list of sentence rows in the subtitle pane. It paints only the rows in view, each
// from cached text layouts (heights cached per width, text scale and display mode; rows never
// measured count with an estimate until they come near the viewport), and keeps the current row in
// view while playback runs: the row's top comes to rest at 35 % of the viewport. Touch drags and
// touchpad scroll gestures pause following; mouse-wheel steps, the scroll bar and the list's own
// scrolls do not. The current row and, for 2.5 s after playback moved on, the row before it carry
// the row actions; these strips are the list's only child widgets.
#pragma once

#include "features/subtitle/row_height_index.h"
#include "features/subtitle/sentence_tokens.h"
#include "features/subtitle/subtitle_list_rules.h"
#include "features/subtitle/subtitle_selection_coordinator.h"
#include "platform/clock.h"
#include "platform/observable.h"
#include "services/subtitle/subtitle_settings_service.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SubtitleController;
class RowActionStrip;
class QVariantAnimation;

class SubtitleList : public QAbstractScrollArea
{
    Q_OBJECT
public:
    static constexpr int kPadSide = 16;
    static constexpr int kPadTop = 16;
    static constexpr int kPadBottom = 140;
    static constexpr int kRowGap = 6;
    static constexpr int kRowInsetX = 14;
    static constexpr int kRowInsetTop = 12;
    static constexpr int kRowInsetBottom = 12;
    static constexpr int kTimeLineHeight = 22;
    static constexpr int kTapBand = 34;
    static constexpr int kTextTop = 42;
    static constexpr int kLineGap = 5;
    static constexpr int kStripHeight = 44;
    static constexpr double kFollowAt = 0.35;
    static constexpr int kFollowMs = 320;
    static constexpr qint64 kLingerMs = 2500;
    static constexpr int kOverscanPx = 200;

    SubtitleList(SubtitleController *controller, SubtitleDisplayMode mode, double scale,
                 QWidget *parent = nullptr);
    ~SubtitleList() override;

    void setMode(SubtitleDisplayMode mode);
    void setScale(double scale);
    SubtitleDisplayMode mode() const { return m_mode; }
    double scale() const { return m_scale; }

    // Follow scrolls jump instead of animating (reduced motion).
    static bool &reducedMotion();

    // --- State, for the pane, tests and benchmarks
    const QList<int> &rows() const { return m_rows; }
    std::optional<int> anchor() const { return m_anchor; }
    std::optional<int> currentRow() const { return m_currentRow; }
    std::optional<int> lingerIndex() const { return m_lingerIndex; }
    bool programmaticScroll() const { return m_programmatic; }
    int scrollOffset() const { return m_offset; }
    void setScrollOffset(int offset);
    int rowTop(int row) const;
    int rowHeight(int row) const;
    bool isMeasured(int row) const;
    // The row's edges as viewport fractions.
    RowEdges rowEdges(int row) const;
    // The row's original or translation line in viewport coordinates (empty when not shown).
    QRectF lineRect(int row, bool translation) const;
    // The rectangle of the k-th word token of a row's original line, in viewport coordinates.
    QRectF wordRect(int row, int k) const;
    RowActionStrip *strip(int sentence) const;
    SubtitleSelectionCoordinator &selectionCoordinator() { return m_selection; }
    QString selectedText() const;
    // Row layouts built so far (each build lays out one row's lines).
    qint64 layoutsBuilt() const { return m_layoutsBuilt; }
    // The list is placed: runs any pending measurement and the first placement now.
    void settle();
    void stopFollowScroll();
    // Opens the selection menu at a viewport point (what a right click does).
    void openSelectionMenu(const QPoint &viewportPos);

    // The tap bands of the rows in view, for accessibility: "Play from @time" buttons.
    QList<int> rowsInView() const;
    QRect bandRect(int row) const; // viewport coordinates
    QString bandLabel(int row) const;
    void activateBand(int row);

    QSize sizeHint() const override { return {400, 600}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;
    void contextMenuEvent(QContextMenuEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void wheelEvent(QWheelEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    struct Line
    {
        std::unique_ptr<QTextLayout> layout;
        double top = 0; // from the row's top
        double height = 0;
        double lineHeight = 0;
    };
    struct RowCache
    {
        bool measured = false;
        int height = 0;
        Line original;
        Line translation;
        bool tokensBuilt = false;
        QList<SubtitleToken> tokens;
        QList<int> wordMap;
        QString tokensFor;   // the text the tokens were built from
        QString lookedUpFor; // the looked-up target the layout emphasises
    };
    struct Hit
    {
        int row = -1;
        enum Area
        {
            none,
            band,
            original,
            translation
        } area = none;
        int cursor = -1;    // character position in the line
        int wordToken = -1; // k of the word token under the point
    };
    struct Selection
    {
        int sentence = -1;
        bool translation = false;
        int anchor = 0;
        int cursor = 0;
        int from() const { return std::min(anchor, cursor); }
        int to() const { return std::max(anchor, cursor); }
    };

    void rebuildRows();
    void onSentencesChanged();
    void onFollowSignal();
    void updateLinger();
    void followCurrent();
    void startFollowScroll(int row);
    int followTarget(int row) const;
    int maxOffset() const;
    void syncScrollBar();
    void prepareViewport();
    void measure(int sentence);
    void ensureTokens(int sentence);
    void buildLine(Line &line, const QString &text, const QFont &font, double lineHeightFactor, double width,
                   const QList<QTextLayout::FormatRange> &formats);
    int estimateHeight(int sentence) const;
    void invalidateAll();
    void invalidateSentence(int sentence);
    QString lookedUpTarget() const;
    void onLookedUpWordChanged();
    QFont originalFont() const;
    QFont translationFont() const;
    double textWidth() const;
    Hit hitAt(const QPointF &viewportPos) const;
    int positionOfSentence(int sentence) const;
    void seekTo(int sentence);
    void wordTapped(int sentence, int k, const QPoint &globalPos);
    void setSelection(std::optional<Selection> selection);
    void selectWordAt(const Hit &hit);
    std::pair<int, int> wordBoundsAt(int sentence, bool translation, int cursor) const;
    void updateStrips();
    void layoutStrips();
    void restartLingerTimer();
    void paintRow(QPainter &p, int row, double y);
    void pauseFollowByUser();
    void scrollByUser(int dy);

    QPointer<SubtitleController> m_controller;
    SubtitleDisplayMode m_mode;
    double m_scale;
    bool m_wordLevel = true;
    bool m_wordLookup = false;
    QList<Sentence> m_sentences;
    QList<int> m_rows;
    std::vector<int> m_positionOf; // sentence index -> row position, -1 when hidden
    std::optional<int> m_anchor;
    std::optional<int> m_currentRow;
    std::optional<int> m_currentWord;
    std::vector<RowCache> m_cache;
    RowHeightIndex m_heights;
    int m_measuredWidth = -1;
    int m_offset = 0;
    bool m_placed = false;
    bool m_programmatic = false;
    QVariantAnimation *m_follow = nullptr;
    int m_followRow = -1;
    double m_followStart = 0;
    std::optional<int> m_lastCurrent;
    std::optional<int> m_lingerIndex;
    qk::TimerHandle m_lingerTimer;
    SubtitleSelectionCoordinator m_selection;
    std::optional<Selection> m_sel;
    bool m_selecting = false;
    bool m_wordDrag = false;
    std::optional<Hit> m_press;
    QPoint m_pressPos;
    std::optional<QPointF> m_touchLast;
    QMap<int, RowActionStrip *> m_strips; // by sentence index
    qint64 m_layoutsBuilt = 0;
    std::vector<qk::Worker> m_watchers;
};
