// The two empty states of the subtitle pane when the playing episode has no subtitles: the
// invitation to request them (with the request's progress and its failures as toasts), and the
// variant for shows that cannot be transcribed.
#pragma once

#include "platform/observable.h"

#include <QPointer>
#include <QWidget>

#include <vector>

struct PendingTranscription;
class TranscriptionController;

class TranscriptionRequestView : public QWidget
{
    Q_OBJECT
public:
    explicit TranscriptionRequestView(TranscriptionController *controller, QWidget *parent = nullptr);
    // The action area's state: "request", "sending", "queued" or "processing".
    QString actionState() const { return m_state; }

private:
    void refreshAction();
    QPointer<TranscriptionController> m_controller;
    QWidget *m_actionSlot = nullptr;
    QWidget *m_action = nullptr;
    QString m_state;
    std::vector<qk::Worker> m_watchers;
};

class TranscriptionUnsupportedView : public QWidget
{
    Q_OBJECT
public:
    explicit TranscriptionUnsupportedView(QWidget *parent = nullptr);
};

// The toast of a transcript that became ready for another episode, in the discover tab's pane; a
// tap closes every toast and opens the episode, replacing the tab's pages.
void showTranscriptionReadyToast(const PendingTranscription &record);
