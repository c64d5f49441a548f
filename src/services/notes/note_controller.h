// The signed-in user's notes as the server holds them, kept in memory only: the paged list of all
// notes and each episode's list, loaded on demand. Every save, edit and delete goes through here and
// is merged into both views, so views agree without reloading. Each change replaces a whole list;
// lists handed out are never edited in place.
//
// Every request belongs to the generation it started in; clear (a change of user) starts a new one,
// and replies of an older generation are dropped.
#pragma once

#include "models/note_records.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/api/podcast_note_api.h"

#include <QHash>
#include <QMap>
#include <QObject>

#include <functional>
#include <optional>

class PodcastNoteApi;

class NoteController : public QObject
{
    Q_OBJECT
public:
    using EpisodeNotes = QMap<QString, QList<PodcastNote>>;

    // Follows the registered sign-in state; without one there is no user to follow.
    explicit NoteController(PodcastNoteApi *api, QObject *parent = nullptr);
    ~NoteController() override;

    // The registered store, or null.
    static NoteController *maybe();
    // The registered store; throws when none is registered.
    static NoteController &to();

    qk::Rx<QList<PodcastNote>> notes;
    qk::Rx<bool> loading{false};
    qk::Rx<bool> loadingMore{false};
    qk::Rx<std::optional<QString>> loadError;
    qk::Rx<EpisodeNotes> byEpisode;
    QString nextCursor;
    bool loaded = false;

    // Takes the current user and follows the session: a different user empties the store.
    void onInit();
    void onClose();

    // Never fail. A call while its load runs sends nothing.
    qk::Future<void> load();
    qk::Future<void> loadMore();
    bool hasMore() const { return !nextCursor.isEmpty(); }
    // Completes once the episode's notes are loaded or their load failed; one load per episode.
    qk::Future<void> ensureEpisode(const QString &episodeId);
    QList<PodcastNote> episodeNotes(const QString &episodeId) const;
    bool episodeLoaded(const QString &episodeId) const;
    // Whether the episode has a sentence note (no session) starting at startMs.
    bool isSentenceSaved(const QString &episodeId, qint64 startMs) const;

    // These raise the server's failure and change nothing locally on failure.
    qk::Future<NoteSaveResult> saveSentence(const QString &episodeId, qint64 startMs, const QString &sentence,
                                            const QString &annotation = {});
    qk::Future<NoteSaveResult> saveSession(const QString &episodeId, qint64 startMs, const QString &sentence,
                                           ExplainTarget target, const QString &targetText,
                                           const QString &sessionId, const QList<ExplainMessage> &snapshot,
                                           const QString &annotation = {});
    qk::Future<void> updateAnnotation(const PodcastNote &note, const QString &annotation);
    qk::Future<void> deleteNote(const PodcastNote &note);
    // The server's full copy of a note, with its explanation messages; nothing of it is kept.
    qk::Future<PodcastNote> detail(const QString &id);

    // Empties both views and outdates every running request.
    void clear();

private:
    qk::Future<NoteSaveResult> save(const NoteDraft &draft);
    void upsert(const PodcastNote &note);
    void removeNote(const PodcastNote &note);
    std::optional<QString> userId() const;

    PodcastNoteApi *m_api;
    QHash<QString, qk::Future<void>> m_pendingEpisodes;
    std::optional<QString> m_lastUserId;
    qk::Worker m_sessionWatch;
    quint64 m_generation = 0;
};
