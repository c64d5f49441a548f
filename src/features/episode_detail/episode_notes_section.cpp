/*
 * Shows one episode's notes and saved words as a single timeline and redraws it when the session,
 * the notes or the vocabulary change. The constructor hooks up the sources, asks for the episode's
 * server id and builds the first body. Later changes go through scheduleRebuild to rebuild, which
 * chooses one of five bodies: empty, guide, loading, error or list. entries gathers the data with
 * wordsOf, which filters and sorts, and then merge, which relies on that sorting. Ids found by one
 * section serve later ones through a cache shared across the process.
 */
#include "features/episode_detail/episode_notes_section.h"

#include "app/localization/translator.h"
#include "app/nav/sign_in_gate.h"
#include "features/notes/note_detail.h"
#include "features/notes/note_views.h"
#include "features/player/dictionary_card.h"
#include "features/player/dictionary_controller.h"
#include "features/vocabulary/vocab_controls.h"
#include "models/episode_transcript_status.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/api/podcast_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/auth/auth_controller.h"
#include "services/logger/app_logger.h"
#include "services/notes/note_controller.h"
#include "widgets/app_snackbar.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/slidable_row.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using TextStyles::Role;

namespace {
// The ids resolved this run, under the episode's show id and guid.
QHash<QString, QString> &episodeIdCache()
{
    static QHash<QString, QString> cache;
    return cache;
}

QString cacheKey(const QString &showId, const QString &guid)
{
    // The separator keeps pairs apart that would join to the same text: "ab" with "c" gives
    // "ab|c", while "a" with "bc" gives "a|bc".
    return showId + u'|' + guid;
}

bool signedIn()
{
    AuthController *auth = AuthController::to();
    // A missing auth controller counts as signed out, so callers need no null check of their own.
    return auth && auth->isLoggedIn();
}

QColor faint(const ViewTheme &t)
{
    return withOpacity(t.onSurfaceVariant(), 0.45);
}

// A glyph painted in the faint colour, 44 across.
class FaintBook : public QWidget
{
public:
    explicit FaintBook(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(44, 44);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The colour is read at paint time, so a repaint is enough to pick up a changed theme.
        Glyphs::paint(p, MediaGlyph::book, QRectF(rect()), faint(ViewTheme::current()));
    }
};

QWidget *centredColumn(const QString &key, const QString &textKey, QWidget *action)
{
    // The column is made without a parent: whoever adds it to a layout takes ownership, just as
    // this layout takes the action. The stretches above and below share the spare height and keep
    // the content in the middle. A null action leaves out the button and its gap.
    auto *w = new QWidget;
    w->setObjectName(key);
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(32, 24, 32, 24);
    v->setSpacing(0);
    v->addStretch(1);
    v->addWidget(new FaintBook(w), 0, Qt::AlignHCenter);
    v->addSpacing(14);
    QLabel *text = vocabLabel(
        trKey(textKey), TextStyles::font(Role::bodyMedium),
        [](const ViewTheme &t) { return t.onSurfaceVariant(); }, w);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    v->addWidget(text);
    if (action) {
        v->addSpacing(16);
        v->addWidget(action, 0, Qt::AlignHCenter);
    }
    v->addStretch(1);
    return w;
}

// A hairline between timeline rows.
class RowDivider : public QWidget
{
public:
    RowDivider()
    {
        setFixedHeight(1);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // A pen 0.5 wide centred on y 0.5 covers 0.25 to 0.75, the middle of the one-pixel widget.
        p.setPen(QPen(withOpacity(ViewTheme::current().divider(), 0.3), 0.5));
        p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    }
};

// A saved word's row: the tap hands its global position on for the card's anchor.
class WordRow : public EpisodeTimelineRow
{
public:
    WordRow(EpisodeTimelineRowFields fields, std::function<void(QPointF)> onLookup)
        : EpisodeTimelineRow(std::move(fields))
        , m_onLookup(std::move(onLookup))
    {}

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Letting go outside the row cancels the tap. The hit test needs the position local to the
        // row, while the callback gets the global one.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onLookup)
            m_onLookup(e->globalPosition());
    }

private:
    std::function<void(QPointF)> m_onLookup;
};
} // namespace

VocabItemList EpisodeNotes::wordsOf(const QList<const VocabItemList *> &groups, const QString &showId,
                                    const QString &guid, const std::optional<QString> &episodeId)
{
    VocabItemList out;
    for (const VocabItemList *group : groups) {
        for (const VocabItemPtr &w : *group) {
            // A word of another show with the same guid is another episode.
            const bool sameEpisode = w->rssGuid == guid && (!w->showId || *w->showId == showId);
            // The server id also finds words whose guid or show id differs. With no id resolved
            // yet this rule is off, and the result can grow once the id arrives. A word that meets
            // both rules is still added once.
            const bool sameId = episodeId && w->episodeId == episodeId;
            if (sameEpisode || sameId)
                out.append(w);
        }
    }
    // Two untimed words compare as equal, as do two with the same time, and the stable sort then
    // keeps their group order. Times 5000, none, 2000 come out as 2000, 5000, none.
    std::stable_sort(out.begin(), out.end(), [](const VocabItemPtr &a, const VocabItemPtr &b) {
        if (!a->timestampMs || !b->timestampMs)
            return a->timestampMs.has_value() && !b->timestampMs.has_value();
        return *a->timestampMs < *b->timestampMs;
    });
    return out;
}

QList<EpisodeTimelineEntry> EpisodeNotes::merge(const QList<PodcastNote> &notes, const VocabItemList &words)
{
    // One pass with a single index into words, so both lists must already be in time order. Notes
    // at 1000 and 3000 with words at 1000, 2000 and none give note 1000, word 1000, word 2000,
    // note 3000, then the untimed word.
    QList<EpisodeTimelineEntry> out;
    int next = 0;
    for (const PodcastNote &n : notes) {
        // An untimed word stops this loop for good. As wordsOf puts those last, no timed word is
        // stuck behind one, and the loop after the notes picks them up.
        while (next < words.size() && words[next]->timestampMs && *words[next]->timestampMs < n.startMs)
            out.append(words[next++]);
        out.append(n);
    }
    while (next < words.size())
        out.append(words[next++]);
    return out;
}

std::optional<QString> EpisodeNotes::cachedEpisodeId(const QString &showId, const QString &guid)
{
    const auto it = episodeIdCache().constFind(cacheKey(showId, guid));
    return it == episodeIdCache().cend() ? std::nullopt : std::optional<QString>(*it);
}

NotesSection::NotesSection(const EpisodeDetailArguments &arguments, std::function<void(qint64)> onJump,
                           QWidget *parent)
    : QWidget(parent)
    , m_args(arguments)
    , m_onJump(std::move(onJump))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    if (AuthController *auth = AuthController::to())
        auth->session.listen(this, [this] {
            // A new session's store starts empty: its notes of this episode load again.
            ensureNotes();
            scheduleRebuild();
        });
    if (NoteController *notes = NoteController::maybe())
        connect(notes->byEpisode.notifier(), &qk::RxNotifier::changed, this, &NotesSection::scheduleRebuild);
    // The order matters: the vocabulary store and any cached id are taken first, so that the
    // direct rebuild can already show their entries. That call also gives the section a body
    // before the constructor returns.
    ensureController();
    resolveEpisodeId();
    rebuild();
}

void NotesSection::ensureController()
{
    if (m_vocab)
        return;
    auto &registry = qk::Registry::instance();
    // Leaves m_vocab null when signed out or when the vocabulary API is not registered. rebuild
    // tells the cases apart and tries again later if the user is signed in.
    if (!AuthController::to() || !signedIn() || !registry.isRegistered<PodcastVocabApi>())
        return;
    m_vocab = &VocabularyController::ensureRegistered();
    // Connected before load starts, so that changes made during the load already reach the
    // section.
    watchVocabulary();
    if (!m_vocab->loaded)
        (void)m_vocab->load();
}

void NotesSection::watchVocabulary()
{
    if (!m_vocab || m_vocabWatched)
        return;
    m_vocabWatched = true;
    VocabularyController &s = *m_vocab;
    for (qk::RxNotifier *n : {s.newWords.notifier(), s.learningWords.notifier(), s.masteredWords.notifier(),
                              s.loading.notifier(), s.errorText.notifier()})
        connect(n, &qk::RxNotifier::changed, this, &NotesSection::scheduleRebuild);
}

void NotesSection::resolveEpisodeId()
{
    const QString showId = m_args.showId, guid = m_args.episode.guid;
    // A cached id is used at once, without a request. No rebuild is queued here because the
    // constructor runs one right after this call.
    if (const auto cached = EpisodeNotes::cachedEpisodeId(showId, guid)) {
        m_episodeId = *cached;
        ensureNotes();
        return;
    }
    auto *api = qk::Registry::instance().tryFind<PodcastApi>();
    if (!api)
        return;
    const qk::Future<QList<EpisodeTranscriptStatus>> asked =
        api->getTranscriptStatuses({TranscriptRef{showId, guid}});
    // The answer may come after the page has closed, so the callback holds a guarded pointer and
    // its own copies of the show id and guid.
    QPointer<NotesSection> self(this);
    asked.onFinished([self, asked, showId, guid] {
        if (asked.hasError()) {
            AppLogger::instance().w(QStringLiteral("Resolve episodeId for notes failed"),
                                    AppLogger::describe(asked.error()), AppLogger::currentStackTrace());
            return;
        }
        const QList<EpisodeTranscriptStatus> &statuses = asked.result();
        // One episode was asked for, so the first status is the one that counts. The leading "::"
        // picks the free function; without it the name would mean this member.
        const std::optional<QString> id =
            statuses.isEmpty() ? std::nullopt : ::resolveEpisodeId(statuses.first());
        // A missing or empty id is not cached, so the next opening of the episode asks again.
        // Until then words are matched by guid alone and no notes are listed.
        if (!id || id->isEmpty())
            return;
        // Kept even when the section is gone: the next opening finds it.
        episodeIdCache().insert(cacheKey(showId, guid), *id);
        if (!self)
            return;
        self->m_episodeId = *id;
        self->ensureNotes();
        self->scheduleRebuild();
    });
}

void NotesSection::ensureNotes()
{
    NoteController *notes = NoteController::maybe();
    // Does nothing until the id, the note store and a signed-in user are all there. These can
    // arrive in different orders, so each path that supplies one of them calls this again.
    if (m_episodeId && notes && signedIn())
        (void)notes->ensureEpisode(*m_episodeId);
}

void NotesSection::scheduleRebuild()
{
    runOnceLater(this, m_rebuildQueued, [this] { rebuild(); });
}

QList<EpisodeTimelineEntry> NotesSection::entries() const
{
    VocabItemList words;
    // The group order, new, learning, mastered, decides between words with the same time. Without
    // a store the timeline holds notes alone, and without an id it holds words alone.
    if (m_vocab)
        words = EpisodeNotes::wordsOf(
            {&m_vocab->newWords.value(), &m_vocab->learningWords.value(), &m_vocab->masteredWords.value()},
            m_args.showId, m_args.episode.guid, m_episodeId);
    QList<PodcastNote> notes;
    if (NoteController *store = NoteController::maybe(); store && m_episodeId)
        notes = store->episodeNotes(*m_episodeId);
    return EpisodeNotes::merge(notes, words);
}

void NotesSection::rebuild()
{
    QWidget *next = nullptr;
    QString kind;
    // The order of the cases counts: being signed out wins over a vocabulary store that is still
    // held, so no saved entries show behind the login guide.
    if (!AuthController::to()) {
        kind = QStringLiteral("empty");
    } else if (!signedIn()) {
        kind = QStringLiteral("guide");
    } else if (!m_vocab) {
        kind = QStringLiteral("loading");
        // Signed in while the page was open: take the store after this frame.
        QPointer<NotesSection> self(this);
        QTimer::singleShot(0, this, [self] {
            // An earlier timer may have fetched the store already, in which case there is nothing
            // left to do.
            if (!self || self->m_vocab)
                return;
            self->ensureController();
            self->ensureNotes();
            self->scheduleRebuild();
        });
    } else if (m_vocab->loading.value() && !m_vocab->loaded) {
        kind = QStringLiteral("loading");
    } else {
        const QList<EpisodeTimelineEntry> all = entries();
        // An error takes the body only when there is nothing to list; a failed load does not hide
        // notes or words already held.
        if (all.isEmpty() && m_vocab->errorText.value()) {
            kind = QStringLiteral("error");
            QPointer<VocabularyController> vocab = m_vocab;
            auto *error = new AppErrorState(*m_vocab->errorText.value(), [vocab] {
                if (vocab)
                    (void)vocab->load();
            });
            next = error;
        } else if (all.isEmpty()) {
            kind = QStringLiteral("empty");
        } else {
            kind = QStringLiteral("list");
            next = buildList(all);
        }
    }
    // next is still null for the empty, guide and loading bodies, whose content depends on the
    // kind alone, so the one on screen stays. Lists and errors were built anew above, as their
    // content can change while the kind does not.
    if (!next && kind == m_bodyKind && m_body)
        return;
    if (!next) {
        if (kind == QLatin1String("guide")) {
            auto *login =
                new VocabPillButton(trKey(QStringLiteral("auth.entry.login")), VocabPillButton::Look::filled);
            login->setObjectName(QStringLiteral("episode-notes-login"));
            connect(login, &QAbstractButton::clicked, this, [] { (void)requireLogin(); });
            next = centredColumn(QStringLiteral("episode-notes-guide"),
                                 QStringLiteral("vocabulary.loginGuide"), login);
        } else if (kind == QLatin1String("loading")) {
            next = new AppLoadingState;
            next->setObjectName(QStringLiteral("episode-notes-loading"));
        } else {
            next = centredColumn(QStringLiteral("episode-notes-empty"),
                                 QStringLiteral("episodeDetail.notes.empty"), nullptr);
        }
    }
    // Deleting the old widget also takes it out of the layout, so the new one becomes its only
    // item. m_bodyKind must change together with m_body, or the early return above would keep the
    // wrong body.
    delete m_body;
    m_body = next;
    m_bodyKind = kind;
    m_layout->addWidget(next);
}

QWidget *NotesSection::buildList(const QList<EpisodeTimelineEntry> &entries)
{
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("episode-notes-list"));
    auto *v = new QVBoxLayout(list);
    v->setContentsMargins(20, 8, 20, 16);
    v->setSpacing(0);
    QPointer<NotesSection> self(this);
    for (int i = 0; i < entries.size(); ++i) {
        if (i > 0)
            v->addWidget(new RowDivider);
        if (const auto *note = std::get_if<PodcastNote>(&entries[i])) {
            // Copied because the callbacks outlive the entries, which are a local list in rebuild.
            const PodcastNote n = *note;
            v->addWidget(new EpisodeNoteRow(
                n,
                [self, n] {
                    if (self)
                        (void)showNoteDetailSheet(self, n, self->m_onJump);
                },
                [self](qint64 ms) {
                    if (self && self->m_onJump)
                        self->m_onJump(ms);
                },
                [self, n] {
                    if (self)
                        self->deleteNote(n);
                }));
            continue;
        }
        const VocabItemPtr word = std::get<VocabItemPtr>(entries[i]);
        EpisodeTimelineRowFields fields;
        fields.icon = EpisodeTimelineRowFields::Icon::book;
        fields.title = word->word;
        fields.sentence = word->contextSentence.value_or(QString());
        fields.highlight = word->word;
        fields.startMs = word->timestampMs;
        // The word's id makes the jump key and the row's object name distinct, even when the same
        // word was saved twice.
        fields.jumpKey = QStringLiteral("note-jump-") + word->id;
        fields.onJump = [self](qint64 ms) {
            if (self && self->m_onJump)
                self->m_onJump(ms);
        };
        auto *row = new WordRow(std::move(fields), [self, word](QPointF at) {
            if (self)
                self->openDictionary(*word, at);
        });
        row->setObjectName(QStringLiteral("note-row-") + word->id);
        v->addWidget(row);
    }
    v->addStretch(1);
    return list;
}

void NotesSection::openDictionary(const PodcastVocabItem &item, const QPointF &globalPos)
{
    if (!qk::Registry::instance().isRegistered<DictionaryController>())
        return;
    // The lookup needs a sentence, so one is put together from the saved word. Its start and end
    // are the same: a word saved at 12000 gives 12000 for both, an untimed one 0.
    Sentence sentence;
    sentence.idx = 0;
    sentence.startMs = item.timestampMs.value_or(0);
    sentence.endMs = sentence.startMs;
    const QString context = item.contextSentence.value_or(QString());
    // A missing and an empty context are treated alike: the word then stands as its own sentence.
    sentence.text = context.isEmpty() ? item.word : context;
    (void)showDictionaryLookup(this, item.episodeId, sentence, item.word, true, globalPos);
}

void NotesSection::deleteNote(const PodcastNote &note)
{
    NoteController *store = NoteController::maybe();
    if (!store)
        return;
    QPointer<NotesSection> self(this);
    const qk::Future<void> removed = store->deleteNote(note);
    // Only a failure is handled here. No row is removed by hand, as the list follows the change
    // signals of the note store.
    removed.onFinished([self, removed] {
        if (self && removed.hasError())
            showAppSnackbar(self, trKey(QStringLiteral("notes.deleteFailed")));
    });
}
