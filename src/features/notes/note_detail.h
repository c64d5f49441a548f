// One note in full: its show and episode, the marked line with the chip that plays from it, the
// annotation with its edit action, delete, and for an explanation note the saved conversation. It
// fills the vocabulary tab's "/note" page on the wide layout and a sheet elsewhere.
#pragma once

#include "models/note_records.h"
#include "platform/future.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;
class NoteJumpChip;

class NoteDetailSheet : public QWidget
{
    Q_OBJECT
public:
    // close leaves the sheet or the page; onJump, when given, plays from a start in the caller's
    // own player.
    NoteDetailSheet(const PodcastNote &note, std::function<void(qint64 ms)> onJump, bool embedded,
                    std::function<void()> close, QWidget *parent = nullptr);

    const PodcastNote &shownNote() const { return m_shown; }
    bool loadingDetail() const { return m_loadingDetail; }
    bool detailFailed() const { return m_detailFailed; }
    bool canJump() const;
    // The sheet's height in a window of that height (the page fills it).
    static int sheetHeightFor(int windowHeight);

    void loadDetail();
    void editAnnotation();
    void deleteNote();
    void jump();

    bool hasHeightForWidth() const override { return !m_embedded; }
    int heightForWidth(int) const override;
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    void rebuild();
    QWidget *buildLine();
    QWidget *buildSnapshot();

    PodcastNote m_shown;
    std::function<void(qint64)> m_onJump;
    bool m_embedded;
    std::function<void()> m_close;
    bool m_loadingDetail = false;
    bool m_detailFailed = false;
    bool m_detailAsked = false;
    QVBoxLayout *m_body;
};

// The page of "/note": the detail filling the page, with the back bar on the compact layout.
class NoteDetailPage : public QWidget
{
    Q_OBJECT
public:
    explicit NoteDetailPage(const PodcastNote &note, QWidget *parent = nullptr);
    NoteDetailSheet *sheet() const { return m_sheet; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QWidget *m_backBar;
    NoteDetailSheet *m_sheet;
};

// Opens the detail in an adaptive sheet; completes when it closes.
qk::Future<void> showNoteDetailSheet(QWidget *context, const PodcastNote &note,
                                     std::function<void(qint64 ms)> onJump = {});
// "Delete this note?"; true only when confirmed.
qk::Future<bool> confirmNoteDelete(QWidget *context);
