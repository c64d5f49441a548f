// The action strip of the current and the lingering sentence row: explain, loop, copy and save as
// note, each a 44 × 44 icon button keyed for tests. Sheets, dialogs and toasts use the list as their
// context, so they still work after the row lost its strip.
#pragma once

#include "models/explain_subject.h"
#include "platform/future.h"
#include "services/subtitle/subtitle_settings_service.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class NoteIconAction;
class SubtitleController;

class RowActionStrip : public QWidget
{
    Q_OBJECT
public:
    RowActionStrip(QWidget *listContext, SubtitleController *controller, int index, SubtitleDisplayMode mode,
                   std::optional<ExplainSubject> subject, QWidget *parent = nullptr);

    int index() const { return m_index; }
    NoteIconAction *button(const QString &key) const;
    void refresh();

Q_SIGNALS:
    void pressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void copy();
    void saveNote();

    QPointer<QWidget> m_context;
    QPointer<SubtitleController> m_controller;
    int m_index;
    SubtitleDisplayMode m_mode;
    std::optional<ExplainSubject> m_subject;
    NoteIconAction *m_loop = nullptr;
    NoteIconAction *m_note = nullptr;
};

// Copies the sentence's lines as the mode shows them and toasts "Copied" while the context lives.
void copySentence(QWidget *context, SubtitleController *controller, int index, SubtitleDisplayMode mode);
// Saves the subject's sentence as a note (sign-in, the episode's notes, the annotation dialog).
void saveSentenceAsNote(QWidget *context, const ExplainSubject &subject);
// Loads the episode's notes when the user is signed in and the episode id is set.
void ensureEpisodeNotesFor(const std::optional<QString> &episodeId);
// Opens the explanation sheet for the subject in the context.
qk::Future<void> openExplainSheet(QWidget *context, const ExplainSubject &subject);
