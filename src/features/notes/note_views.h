// The small views every place that shows notes shares: the notes list's card, the episode page's
// timeline row (for notes and saved words), the start-time chip that plays from a line, the AI
// badge of explanation notes, and the line with its explained word or passage marked.
#pragma once

#include "features/vocabulary/vocab_text.h"
#include "models/note_records.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QStaticText;
class ShowCover;
class SlidableRow;
class QVariantAnimation;

// Where the trimmed target first occurs in text, its pieces matched across any run of white space
// and ignoring case: the match's start and length, or none.
std::optional<std::pair<int, int>> highlightRange(const QString &text, const QString &target);
// The text in font and colour, its first match of target in the accent at weight 700.
QList<TextRun> highlightedSentence(const QString &text, const QString &target, const QFont &font,
                                   const QColor &color, const QColor &accent);
// The part of a note the views mark: its target text for a word or a selection, else nothing.
QString highlightedTarget(const PodcastNote &note);

// A pill with a play glyph and the start as a clock; disabled (and deaf to taps) without onTap.
class NoteJumpChip : public QWidget
{
    Q_OBJECT
public:
    NoteJumpChip(qint64 startMs, std::function<void()> onTap, QWidget *parent = nullptr);
    bool isActive() const { return bool(m_onTap); }
    QString label() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    qint64 m_startMs;
    std::function<void()> m_onTap;
};

// "AI" on a faint accent tag.
class NoteAiBadge : public QWidget
{
    Q_OBJECT
public:
    explicit NoteAiBadge(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    static QFont badgeFont();
    static void paintBadge(QPainter &p, const QRectF &box);
    // The same with the label already shaped in badgeFont (rows that paint it every frame).
    static void paintBadge(QPainter &p, const QRectF &box, const QFont &font, const QStaticText &label);
    static QSizeF badgeSize();

protected:
    void paintEvent(QPaintEvent *) override;
};

// Mixed-style text wrapped at the widget's width and cut to a number of lines.
class RunsLabel : public QWidget
{
    Q_OBJECT
public:
    RunsLabel(std::function<QList<TextRun>()> runs, int maxLines, QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {40, heightForWidth(200)}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    std::function<QList<TextRun>()> m_runs;
    int m_maxLines;
};

// One row of an episode's timeline: an accent icon, an optional bold title, the line with its
// mark, an optional trailing view, and the jump chip when the row has a start time.
struct EpisodeTimelineRowFields
{
    enum class Icon
    {
        bookmark,
        book
    };
    Icon icon = Icon::bookmark;
    std::optional<QString> title;
    QString sentence;
    QString highlight;
    QWidget *trailing = nullptr;
    std::optional<qint64> startMs;
    QString jumpKey;
    std::function<void()> onTap;
    std::function<void(qint64 ms)> onJump;
};

class EpisodeTimelineRow : public QWidget
{
    Q_OBJECT
public:
    explicit EpisodeTimelineRow(EpisodeTimelineRowFields fields, QWidget *parent = nullptr);
    NoteJumpChip *jumpChip() const { return m_chip; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    EpisodeTimelineRowFields m_fields;
    NoteJumpChip *m_chip = nullptr;
    bool m_pressed = false;
};

// A note in an episode's timeline, swiped towards its start to delete.
class EpisodeNoteRow : public QWidget
{
    Q_OBJECT
public:
    EpisodeNoteRow(const PodcastNote &note, std::function<void()> onTap, std::function<void(qint64)> onJump,
                   std::function<void()> onDelete, QWidget *parent = nullptr);
    SlidableRow *slidable() const { return m_slidable; }

private:
    SlidableRow *m_slidable;
};

// The slide-out delete action of note rows: the error colour, a quarter of the row.
constexpr double kNoteDeleteFraction = 0.26;
SlidableRow *wrapWithNoteDelete(QWidget *content, const QString &key, std::function<void()> onDelete,
                                QWidget *parent = nullptr);

// A row of the notes list: the show's cover, the episode (or show) title, the start clock and the
// AI badge; the marked line (three lines at most); the annotation (two at most). A selected card
// is tinted with the accent.
class NoteCard : public QWidget
{
    Q_OBJECT
public:
    NoteCard(const PodcastNote &note, bool selected, QWidget *parent = nullptr);
    static int heightFor(const PodcastNote &note, int width);
    // Shows another note in the same card (a list reusing its rows), without the tint's animation.
    void setNote(const PodcastNote &note, bool selected);
    // The card's small title: the episode title, else the show title, else nothing.
    static QString titleOf(const PodcastNote &note);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    const PodcastNote &note() const { return m_note; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    PodcastNote m_note;
    bool m_selected;
    double m_tint;
    ShowCover *m_cover;
    QVariantAnimation *m_anim;
    // The laid-out texts and shapes for the current note, width and theme.
    std::shared_ptr<const struct NoteCardLayout> m_layout;
};
