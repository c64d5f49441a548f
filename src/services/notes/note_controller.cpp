/*
 * Runs the note requests and merges their replies into two in-memory views: a paged list and a map
 * from episode to notes. Each request that changes a view captures the generation and a guarded
 * pointer, and its reply touches the controller only if both still hold. load replaces the list,
 * loadMore extends it from the cursor, and ensureEpisode fills one map entry. Saves and edits end
 * in upsert, deletions in removeNote. onInit watches the session and calls clear when the user id
 * changes, until onClose cancels the watch.
 */
#include "services/notes/note_controller.h"

#include "platform/registry.h"
#include "services/api/podcast_note_api.h"
#include "services/auth/auth_controller.h"
#include "services/logger/app_logger.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace {
void logFailure(const char *message, const std::exception_ptr &error)
{
    AppLogger::instance().w(QString::fromLatin1(message), AppLogger::describe(error));
}
} // namespace

NoteController::NoteController(PodcastNoteApi *api, QObject *parent)
    : QObject(parent)
    , m_api(api)
{}

NoteController::~NoteController() = default;

NoteController *NoteController::maybe()
{
    return qk::Registry::instance().tryFind<NoteController>();
}

NoteController &NoteController::to()
{
    return qk::Registry::instance().find<NoteController>();
}

// A missing AuthController and a missing session both read as no user, so signing out counts as a
// change of user in onInit's listener.
std::optional<QString> NoteController::userId() const
{
    AuthController *auth = AuthController::to();
    const AuthSessionPtr session = auth ? auth->session.value() : nullptr;
    return session ? std::optional<QString>(session->userId) : std::nullopt;
}

void NoteController::onInit()
{
    AuthController *auth = AuthController::to();
    if (!auth)
        return;
    // Taken before listening starts, so a notification that still carries the same user does not
    // empty the views.
    m_lastUserId = userId();
    // A refreshed token of the same user keeps everything.
    m_sessionWatch = auth->session.listen(this, [this] {
        const std::optional<QString> now = userId();
        if (now == m_lastUserId)
            return;
        m_lastUserId = now;
        clear();
    });
}

void NoteController::onClose()
{
    m_sessionWatch.cancel();
}

qk::Future<void> NoteController::load()
{
    // The second caller gets a finished future, not the running one, so its completion does not
    // mean that the notes have arrived.
    if (loading.value())
        return qk::Future<void>::ready();
    loading.set(true);
    loadError.set(std::nullopt);
    const quint64 generation = m_generation;
    const qk::Future<NotePage> asked = m_api->list();
    QPointer<NoteController> self(this);
    qk::Promise<void> done;
    asked.onFinished([self, asked, done, generation] {
        // An outdated reply must not reset the loading flag either: clear has done that already,
        // and a newer load may have set it again.
        if (self && self->m_generation == generation) {
            if (asked.hasError()) {
                self->loadError.set(AppLogger::describe(asked.error()));
                logFailure("Load notes failed", asked.error());
            } else {
                const NotePage &page = asked.result();
                // The reply replaces the whole list and the cursor, so pages added by loadMore go
                // too. After a failure the old list and cursor stay.
                self->notes.set(page.items);
                self->nextCursor = page.nextCursor;
                // From here on upsert puts new notes into the list.
                self->loaded = true;
            }
            self->loading.set(false);
        }
        // Outside the check on purpose: whoever waits is released even if the reply was dropped or
        // the controller is gone.
        done.setValue();
    });
    return done.future();
}

qk::Future<void> NoteController::loadMore()
{
    // An empty cursor means that there is no further page or that no page has been loaded yet.
    if (nextCursor.isEmpty() || loading.value() || loadingMore.value())
        return qk::Future<void>::ready();
    loadingMore.set(true);
    const quint64 generation = m_generation;
    const qk::Future<NotePage> asked = m_api->list(nextCursor);
    QPointer<NoteController> self(this);
    qk::Promise<void> done;
    asked.onFinished([self, asked, done, generation] {
        if (self && self->m_generation == generation) {
            if (asked.hasError()) {
                // The cursor stays: the next trigger asks for the same page again.
                logFailure("Load more notes failed", asked.error());
            } else {
                const NotePage &page = asked.result();
                // A page can overlap what is already held, for instance a note that upsert put in
                // front. With a and b in the list, a page of b and c gives a, b, c. Ids are added
                // to the set along the way, so a repeat within the page is dropped as well.
                QSet<QString> seen;
                for (const PodcastNote &n : self->notes.value())
                    seen.insert(n.id);
                QList<PodcastNote> next = self->notes.value();
                for (const PodcastNote &n : page.items) {
                    if (!seen.contains(n.id)) {
                        seen.insert(n.id);
                        next.append(n);
                    }
                }
                self->notes.set(std::move(next));
                self->nextCursor = page.nextCursor;
            }
            self->loadingMore.set(false);
        }
        done.setValue();
    });
    return done.future();
}

qk::Future<void> NoteController::ensureEpisode(const QString &episodeId)
{
    // An entry with an empty list is enough to skip the request, so an episode without notes is
    // not asked for again.
    if (episodeId.isEmpty() || byEpisode.value().contains(episodeId))
        return qk::Future<void>::ready();
    // Unlike load, a second caller here gets the running load's future and so waits for its end.
    if (auto it = m_pendingEpisodes.constFind(episodeId); it != m_pendingEpisodes.cend())
        return *it;
    const quint64 generation = m_generation;
    const qk::Future<QList<PodcastNote>> asked = m_api->listByEpisode(episodeId);
    QPointer<NoteController> self(this);
    qk::Promise<void> done;
    // Entered before the callback is attached, so that a callback running at once would find the
    // entry and remove it. In the other order a finished future would stay behind and block later
    // loads of this episode.
    m_pendingEpisodes.insert(episodeId, done.future());
    asked.onFinished([self, asked, done, generation, episodeId] {
        if (self && self->m_generation == generation) {
            if (asked.hasError()) {
                logFailure("Load episode notes failed", asked.error());
            } else {
                EpisodeNotes next = self->byEpisode.value();
                next.insert(episodeId, asked.result());
                self->byEpisode.set(std::move(next));
            }
            // Removed after a failure too. As no map entry was made, the next call sends the
            // request again.
            self->m_pendingEpisodes.remove(episodeId);
        }
        done.setValue();
    });
    return done.future();
}

QList<PodcastNote> NoteController::episodeNotes(const QString &episodeId) const
{
    // An episode without an entry gives an empty list, just like an entry without notes;
    // episodeLoaded tells the two apart.
    return byEpisode.value().value(episodeId);
}

bool NoteController::episodeLoaded(const QString &episodeId) const
{
    return byEpisode.value().contains(episodeId);
}

bool NoteController::isSentenceSaved(const QString &episodeId, qint64 startMs) const
{
    const auto it = byEpisode.value().constFind(episodeId);
    if (it == byEpisode.value().cend())
        return false;
    // The start has to match to the millisecond: a note at 12000 does not mark a sentence at
    // 12001. A note from an explanation session at the same start does not count.
    return std::any_of(it->cbegin(), it->cend(), [startMs](const PodcastNote &n) {
        return n.sessionId.isEmpty() && n.startMs == startMs;
    });
}

qk::Future<NoteSaveResult> NoteController::saveSentence(const QString &episodeId, qint64 startMs,
                                                        const QString &sentence, const QString &annotation)
{
    // The session fields are left at their defaults, unlike in saveSession; isSentenceSaved tells
    // the two kinds apart by the session id.
    NoteDraft draft;
    draft.episodeId = episodeId;
    draft.startMs = startMs;
    draft.sentence = sentence;
    draft.annotation = annotation;
    return save(draft);
}

qk::Future<NoteSaveResult> NoteController::saveSession(const QString &episodeId, qint64 startMs,
                                                       const QString &sentence, ExplainTarget target,
                                                       const QString &targetText, const QString &sessionId,
                                                       const QList<ExplainMessage> &snapshot,
                                                       const QString &annotation)
{
    NoteDraft draft;
    draft.episodeId = episodeId;
    draft.startMs = startMs;
    draft.sentence = sentence;
    draft.target = target;
    draft.targetText = targetText;
    draft.sessionId = sessionId;
    draft.snapshot = snapshot;
    draft.annotation = annotation;
    return save(draft);
}

qk::Future<NoteSaveResult> NoteController::save(const NoteDraft &draft)
{
    const quint64 generation = m_generation;
    const qk::Future<NoteSaveResult> asked = m_api->create(draft);
    QPointer<NoteController> self(this);
    qk::Promise<NoteSaveResult> done;
    asked.onFinished([self, asked, done, generation] {
        // The failure reaches the caller unchanged, and it does so even after a change of user.
        if (asked.hasError()) {
            done.setException(asked.error());
            return;
        }
        // A note saved for the user before a change of user stays out of the new user's lists.
        if (self && self->m_generation == generation)
            self->upsert(asked.result().note);
        // Set after the merge, so a caller that continues from here already finds the note in the
        // views.
        done.setValue(asked.result());
    });
    return done.future();
}

qk::Future<void> NoteController::updateAnnotation(const PodcastNote &note, const QString &annotation)
{
    const quint64 generation = m_generation;
    const qk::Future<void> asked = m_api->updateAnnotation(note.id, annotation);
    QPointer<NoteController> self(this);
    qk::Promise<void> done;
    // The server's reply carries no note, so the edited copy is made up front from the caller's
    // note and goes into the views once the server has accepted the change.
    asked.onFinished([self, asked, done, generation, edited = note.copyWith(annotation)] {
        if (asked.hasError()) {
            done.setException(asked.error());
            return;
        }
        if (self && self->m_generation == generation)
            self->upsert(edited);
        done.setValue();
    });
    return done.future();
}

qk::Future<void> NoteController::deleteNote(const PodcastNote &note)
{
    const quint64 generation = m_generation;
    const qk::Future<void> asked = m_api->deleteNote(note.id);
    QPointer<NoteController> self(this);
    qk::Promise<void> done;
    asked.onFinished([self, asked, done, generation, note] {
        if (asked.hasError()) {
            done.setException(asked.error());
            return;
        }
        // The views change only after the server has confirmed, so a failed deletion needs no
        // undoing.
        if (self && self->m_generation == generation)
            self->removeNote(note);
        done.setValue();
    });
    return done.future();
}

qk::Future<PodcastNote> NoteController::detail(const QString &id)
{
    return m_api->get(id);
}

void NoteController::clear()
{
    ++m_generation;
    notes.set({});
    nextCursor.clear();
    loaded = false;
    loadError.set(std::nullopt);
    byEpisode.set({});
    // Callers waiting on these futures are still released, because each reply callback holds its
    // own promise. With the entries gone, the next user's request for the same episode is sent
    // afresh.
    m_pendingEpisodes.clear();
    // The outdated loads no longer finish these; left set they would refuse the new user's loads.
    loading.set(false);
    loadingMore.set(false);
}

void NoteController::upsert(const PodcastNote &note)
{
    QList<PodcastNote> all = notes.value();
    const auto at =
        std::find_if(all.begin(), all.end(), [&](const PodcastNote &n) { return n.id == note.id; });
    // A known id is replaced where it stands, so an edit does not move the note within the list.
    if (at != all.end()) {
        *at = note;
        notes.set(std::move(all));
    } else if (loaded) {
        // New notes go to the front, and only once a page has been loaded. Before that the list is
        // left alone, since load replaces it whole.
        all.prepend(note);
        notes.set(std::move(all));
    }

    QList<PodcastNote> episode = byEpisode.value().value(note.episodeId);
    const auto same =
        std::find_if(episode.begin(), episode.end(), [&](const PodcastNote &n) { return n.id == note.id; });
    if (same != episode.end()) {
        *same = note;
    } else {
        // The stable sort keeps notes with equal starts in order of arrival. With notes at 1000
        // and 5000, another one at 1000 lands second, after the older 1000.
        episode.append(note);
        std::stable_sort(episode.begin(), episode.end(),
                         [](const PodcastNote &a, const PodcastNote &b) { return a.startMs < b.startMs; });
    }
    EpisodeNotes next = byEpisode.value();
    next.insert(note.episodeId, std::move(episode));
    byEpisode.set(std::move(next));
}

void NoteController::removeNote(const PodcastNote &note)
{
    QList<PodcastNote> all = notes.value();
    all.removeIf([&](const PodcastNote &n) { return n.id == note.id; });
    notes.set(std::move(all));
    // Without this check the operator[] below would create an empty entry, and ensureEpisode would
    // then skip loading that episode.
    if (!byEpisode.value().contains(note.episodeId))
        return;
    EpisodeNotes next = byEpisode.value();
    next[note.episodeId].removeIf([&](const PodcastNote &n) { return n.id == note.id; });
    byEpisode.set(std::move(next));
}
