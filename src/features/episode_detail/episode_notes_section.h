// The episode page's notes section: the notes saved on the episode's lines and the words saved from
// it, merged into one timeline by their place in the audio. Notes are kept under the server's
// episode id, which feed episodes do not carry: the section resolves it once through the episode's
// transcript status and keeps it for the process.
#pragma once

#include "app/nav/episode_detail_arguments.h"
#include "features/vocabulary/vocabulary_controller.h"
#include "models/note_records.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <variant>

class QVBoxLayout;

using EpisodeTimelineEntry = std::variant<PodcastNote, VocabItemPtr>;

namespace EpisodeNotes {
// The saved words of one episode, from the groups in order: those saved from the episode (its show
// id and guid; a word without a show id by its guid alone) or under its server id; sorted by their
// time, untimed words last.
VocabItemList wordsOf(const QList<const VocabItemList *> &groups, const QString &showId, const QString &guid,
                      const std::optional<QString> &episodeId);
// Notes in their order with the words between them: a word goes before a note only when its time is
// earlier, so a note leads at the same millisecond and untimed words come last.
QList<EpisodeTimelineEntry> merge(const QList<PodcastNote> &notes, const VocabItemList &words);
// The server id resolved for an episode this run, if any.
std::optional<QString> cachedEpisodeId(const QString &showId, const QString &guid);
} // namespace EpisodeNotes

class NotesSection : public QWidget
{
    Q_OBJECT
public:
    NotesSection(const EpisodeDetailArguments &arguments, std::function<void(qint64 ms)> onJump,
                 QWidget *parent = nullptr);

    std::optional<QString> episodeId() const { return m_episodeId; }
    QList<EpisodeTimelineEntry> entries() const;
    void deleteNote(const PodcastNote &note);

private:
    void ensureController();
    void resolveEpisodeId();
    void ensureNotes();
    void scheduleRebuild();
    void rebuild();
    void watchVocabulary();
    QWidget *buildList(const QList<EpisodeTimelineEntry> &entries);
    void openDictionary(const PodcastVocabItem &item, const QPointF &globalPos);

    EpisodeDetailArguments m_args;
    std::function<void(qint64)> m_onJump;
    QPointer<VocabularyController> m_vocab;
    std::optional<QString> m_episodeId;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_body;
    QString m_bodyKind;
    bool m_rebuildQueued = false;
    bool m_vocabWatched = false;
};
