// The explanation sheet: the line being explained, the conversation as it streams in, failures
// with their retry, a composer for follow-ups and saving the conversation as a note.
#pragma once

#include "models/explain_subject.h"
#include "platform/future.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class ExplainController;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;
class SimpleMarkdown;
class ExplainIconButton;
class ExplainSendButton;

class ExplainSheet : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinHeight = 240;
    static constexpr int kFollowDistance = 80;
    // The interval between two renders of a streaming answer: one frame.
    static constexpr int kFrameMs = 16;

    // windowHeight sizes the sheet; this desktop has no on-screen keyboard and no top inset.
    ExplainSheet(ExplainController &controller, int windowHeight, QWidget *parent = nullptr);

    static int heightFor(int screenHeight, int keyboardHeight = 0, int topInset = 0);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return heightFor(m_windowHeight); }

    // The send button's action and the field's Enter key.
    void send();
    void saveAsNote();
    QScrollArea *conversation() const { return m_scroll; }
    QString hintText() const { return hint(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildHeader(QVBoxLayout *column);
    void buildComposer(QVBoxLayout *column);
    void syncMessages();
    void syncTail();
    void syncChrome();
    void renderStreaming();
    void scheduleFollow();
    void follow();
    QString hint() const;
    void elideSubject();

    ExplainController &m_controller;
    // The controller may go before the sheet's last timer or frame callback does.
    QPointer<ExplainController> m_alive;
    int m_windowHeight;
    QLabel *m_subject = nullptr;
    QString m_subjectText;
    ExplainIconButton *m_save = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_messages = nullptr;
    int m_shownMessages = 0;
    QWidget *m_tail = nullptr;
    SimpleMarkdown *m_streaming = nullptr;
    QPlainTextEdit *m_input = nullptr;
    ExplainSendButton *m_send = nullptr;
    QTimer m_renderTimer;
    QElapsedTimer m_sinceRender;
    bool m_followScheduled = false;
};

// Opens the sheet for a subject once the user is signed in, pausing playback while it is open;
// completes when it has closed.
qk::Future<void> showExplainSheet(QWidget *context, const ExplainSubject &subject);
// Registers the sheet and the answer view for the features that open them (ExplainViews).
void installExplainSheet();
