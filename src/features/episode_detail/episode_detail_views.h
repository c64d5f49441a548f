// The views of the episode page: the section pager and its tabs, the fave button, the full-screen
// toggle, the subtitles section with its call to action, the show notes, and the book and tabletop
// furniture of foldable screens.
#pragma once

#include "features/detail_lookup/detail_lookup_text.h"
#include "platform/observable.h"
#include "utils/shownote_parser.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QVariantAnimation;
class PagedTabLabel;
class PlayerExpansion;

// Three pages side by side, one viewport wide; the page is fractional while it moves.
class SectionPager : public QWidget
{
    Q_OBJECT
public:
    explicit SectionPager(std::array<QWidget *, 3> pages, int initialPage, QWidget *parent = nullptr);
    double page() const { return m_page; }
    int currentPage() const { return int(std::lround(m_page)); }
    // Animates to the page (ms 0 jumps); slow moves use the ease-in-out cubic curve.
    void animateToPage(int index, int ms, bool slow);
    void jumpToPage(int index) { animateToPage(index, 0, false); }
    bool isAnimating() const;
    // Called when the user settles the pager on another page (drag or keys).
    std::function<void(int)> onUserPageChanged;
    // Called on every movement, with the fractional page.
    std::function<void(double)> onMoved;
    QWidget *pageWidget(int index) const { return m_pages[size_t(index)]; }

protected:
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setPage(double page);
    std::array<QWidget *, 3> m_pages;
    double m_page;
    QVariantAnimation *m_anim;
    std::optional<QPointF> m_dragStart;
    double m_dragPage = 0;
    bool m_dragging = false;
};

class SectionTabs : public QWidget
{
    Q_OBJECT
public:
    SectionTabs(int section, std::function<void(int)> onSelect, QWidget *parent = nullptr);
    void setState(std::optional<double> page, int section);
    PagedTabLabel *label(int index) const { return m_labels[size_t(index)]; }

private:
    std::array<PagedTabLabel *, 3> m_labels{};
    int m_section;
};

class FaveButton : public QWidget
{
    Q_OBJECT
public:
    FaveButton(bool faved, std::function<void()> onToggle, QWidget *parent = nullptr);
    void setFaved(bool faved);
    bool faved() const { return m_faved; }
    QSize sizeHint() const override { return {56, 56}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    bool m_faved;
    double m_t;
    std::function<void()> m_onToggle;
    QVariantAnimation *m_anim;
};

class FullscreenToggle : public QWidget
{
    Q_OBJECT
public:
    explicit FullscreenToggle(PlayerExpansion *expansion, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {40, 44}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    void refresh();
    void toggle();
    QPointer<PlayerExpansion> m_expansion;
    bool m_hovered = false;
};

// The live subtitle pane while this episode plays (and the pane exists), else the call to action.
class SubtitleSection : public QWidget
{
    Q_OBJECT
public:
    SubtitleSection(const QString &showId, const QString &guid, std::function<void()> onPlay, bool bookMode,
                    bool teleprompter, QWidget *parent = nullptr);
    bool showsCallToAction() const { return m_cta; }

private:
    void rebuild();
    QString m_showId, m_guid;
    std::function<void()> m_onPlay;
    bool m_bookMode, m_teleprompter;
    bool m_cta = true;
    QWidget *m_content = nullptr;
};

// The show notes: one paragraph per block, list items behind a bullet; link segments call onLink.
// The show notes as lookup-ready texts: a tap on a word looks it up, a tap on a link opens it.
QWidget *buildShownoteView(const QList<ShownoteBlock> &blocks, std::function<void(const QString &)> onLink,
                           DetailLookupCallback onLookup);

class BookHeader : public QWidget
{
    Q_OBJECT
public:
    BookHeader(double start, double end, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {400, 32}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double m_start, m_end;
};

class BookFolio : public QWidget
{
    Q_OBJECT
public:
    explicit BookFolio(const QString &showTitle, QWidget *parent = nullptr);
    // "— 1 / 12 —", empty while there are no sentences.
    static QString folioText(int currentIndex, int count);
    QSize sizeHint() const override { return {200, 64}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_showTitle;
};

class TabletopCaption : public QWidget
{
    Q_OBJECT
public:
    explicit TabletopCaption(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
};

// The serif family of the book furniture, with its CJK fallbacks.
QFont bookFont(int pixelSize, bool italic = false);
