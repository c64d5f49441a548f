/*
 * Runs one streamed request at a time and publishes its progress through observable values. start,
 * ask and retry all lead into run, which cancels the current stream, builds the request and
 * listens; onEvent gathers the text and turns a finished one into a message, and fail records why
 * a run ended. A run counter ties each stream's handlers to their own request, so late events are
 * dropped. Saving works on a snapshot, apart from the streams. After dispose no new run starts.
 */
#include "features/explain/explain_controller.h"

#include "services/api/cancel_token.h"
#include "services/api/podcast_explain_api.h"
#include "services/notes/note_controller.h"

#include <QPointer>

ExplainController::ExplainController(PodcastExplainApi &api, QString lang, NoteController *notes,
                                     ExplainSubject subject, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_lang(std::move(lang))
    , m_notes(notes)
    , m_subject(std::move(subject))
{}

ExplainController::~ExplainController()
{
    // Covers an owner that did not dispose; a second dispose does nothing.
    dispose();
}

void ExplainController::start()
{
    run(std::nullopt);
}

// Asking needs a finished answer. After a failure the phase is failed, so a new question is
// refused until a retry succeeds.
bool ExplainController::canAsk() const
{
    return phase() == ExplainPhase::idle && !messages().isEmpty() && roundsLeft() > 0;
}

bool ExplainController::canSave() const
{
    if (phase() == ExplainPhase::streaming)
        return false;
    const qsizetype n = snapshot().size();
    // After one answer n is 1 and a save sets savedCount to 1, which blocks saving; a follow-up
    // and its answer make n 3, and saving opens again.
    return n > 0 && savedCount() < n;
}

// Drops trailing questions that have no answer: answer, question becomes just answer, so a failed
// follow-up is not saved.
QList<ExplainMessage> ExplainController::snapshot() const
{
    QList<ExplainMessage> copy = messages();
    while (!copy.isEmpty() && copy.last().role == u"user")
        copy.removeLast();
    return copy;
}

QString ExplainController::errorKeyFor(bool offline, std::optional<qint64> code)
{
    if (offline)
        return QStringLiteral("explain.error.offline");
    // A missing code becomes -1, which matches no case and gives the general message.
    switch (code.value_or(-1)) {
    case 9180:
    case 9181:
        return QStringLiteral("explain.error.unsupported");
    case 9182:
        return QStringLiteral("explain.error.quota");
    case 9183:
        return QStringLiteral("explain.error.rateLimited");
    case 9184:
        return QStringLiteral("explain.error.sessionExpired");
    case 9185:
        return QStringLiteral("explain.error.rounds");
    default:
        return QStringLiteral("explain.error.failed");
    }
}

bool ExplainController::isRetryable(std::optional<qint64> code)
{
    if (!code)
        return true;
    switch (*code) {
    case 9180:
    case 9181:
    case 9182:
    case 9184:
    case 9185:
        return false;
    // Code 9183, unknown codes and kNoAnswerCode end up here.
    default:
        return true;
    }
}

QString ExplainController::errorKey() const
{
    return errorKeyFor(offline(), errorCode());
}

bool ExplainController::retryable() const
{
    return isRetryable(errorCode());
}

void ExplainController::ask(const QString &text)
{
    QString question = text.trimmed();
    if (question.isEmpty())
        question = suggestion().trimmed();
    // Tested before any state changes, so a refused question leaves messages and suggestion as
    // they were.
    if (question.isEmpty() || !canAsk())
        return;
    // This also cuts a suggestion, which did not pass the input field's own limit.
    question.truncate(kQuestionLimit);
    QList<ExplainMessage> next = messages();
    next.append(ExplainMessage{QStringLiteral("user"), question});
    messages = std::move(next);
    suggestion = QString();
    run(question);
}

void ExplainController::retry()
{
    if (phase() != ExplainPhase::failed || !retryable())
        return;
    // The failed question still stands last in messages, so it is sent again without being
    // appended. An empty m_lastQuestion repeats the first request.
    run(m_lastQuestion);
}

void ExplainController::stopRunning()
{
    ++m_run;
    // Cancelling may call the old stream's handlers at once; they belong to an old run by now.
    if (m_cancelToken)
        std::exchange(m_cancelToken, nullptr)->cancel();
    // The member is emptied before cancel runs, so a handler that leads back here finds nothing to
    // cancel twice.
    if (m_stream)
        std::exchange(m_stream, nullptr)->cancel();
}

void ExplainController::run(const std::optional<QString> &question)
{
    if (m_closed)
        return;
    // Must come before runId is read below, because it raises m_run.
    stopRunning();
    phase = ExplainPhase::streaming;
    streamingText = QString();
    errorCode = std::nullopt;
    offline = false;
    m_lastQuestion = question;

    ExplainRequest request;
    request.episodeId = m_subject.episodeId;
    request.startMs = m_subject.startMs;
    request.target = m_subject.target;
    request.targetText = m_subject.targetText;
    request.sentence = m_subject.sentence;
    request.before = m_subject.before;
    request.after = m_subject.after;
    request.lang = m_lang;
    request.sessionId = m_sessionId;
    // A failure leaves the question last in messages, so dropping the last entry is right for ask
    // and for retry: answer, question is sent as messages with the answer alone, plus the question
    // in its own field.
    if (question) {
        // Everything but the question just added.
        request.messages = messages();
        if (!request.messages.isEmpty())
            request.messages.removeLast();
        request.question = *question;
    }

    const int runId = m_run;
    m_cancelToken = CancelToken::create();
    m_stream = m_api.explain(request, m_cancelToken);
    const QPointer<ExplainController> self(this);
    // The local copy keeps the stream alive during listen, even if a handler called at once clears
    // m_stream.
    const std::shared_ptr<ExplainStream> stream = m_stream;
    stream->listen(
        [self, runId](const ExplainEventPtr &event) {
            if (self && self->m_run == runId)
                self->onEvent(event);
        },
        [self, runId](std::exception_ptr failure) {
            if (!self || self->m_run != runId)
                return;
            // A null failure is a normal end. If the phase is still streaming then, no done event
            // came, and the run would otherwise stay in that phase.
            if (failure) {
                self->fail(failure);
            } else if (!self->m_closed && self->phase() == ExplainPhase::streaming) {
                // The code keeps fail from reporting this as offline; it gives the general message
                // and allows a retry.
                self->fail(std::make_exception_ptr(
                    ApiException(QStringLiteral("stream closed"), std::nullopt, kNoAnswerCode)));
            }
        });
}

void ExplainController::onEvent(const ExplainEventPtr &event)
{
    if (m_closed)
        return;
    if (auto s = std::dynamic_pointer_cast<const ExplainSessionEvent>(event)) {
        m_sessionId = s->sessionId;
        roundsLeft = s->roundsLeft;
    } else if (auto d = std::dynamic_pointer_cast<const ExplainDeltaEvent>(event)) {
        streamingText = streamingText() + d->text;
    } else if (auto done = std::dynamic_pointer_cast<const ExplainDoneEvent>(event)) {
        const QString answer = streamingText().trimmed();
        // Text of nothing but whitespace counts as a failure, so no blank answer joins the
        // messages.
        if (answer.isEmpty()) {
            fail(std::make_exception_ptr(
                ApiException(QStringLiteral("empty answer"), std::nullopt, kNoAnswerCode)));
            return;
        }
        QList<ExplainMessage> next = messages();
        next.append(ExplainMessage{QStringLiteral("assistant"), answer});
        messages = std::move(next);
        streamingText = QString();
        suggestion = done->suggestion;
        m_lastQuestion.reset();
        // Set last, so whoever reacts to idle finds the answer and the suggestion in place.
        phase = ExplainPhase::idle;
    } else if (auto e = std::dynamic_pointer_cast<const ExplainErrorEvent>(event)) {
        fail(std::make_exception_ptr(ApiException(e->message, std::nullopt, e->code)));
    }
}

void ExplainController::fail(const std::exception_ptr &failure)
{
    // A cancelled call is no failure and leaves the state as it is.
    if (m_closed || isCancellation(failure))
        return;
    streamingText = QString();
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &e) {
        errorCode = e.code;
        // An ApiException with neither code nor status counts as a connection problem, as does any
        // other exception type below.
        offline = !e.code && !e.statusCode;
    } catch (...) {
        errorCode = std::nullopt;
        offline = true;
    }
    // Must come after errorCode and offline: the sheet builds its error card on this change and
    // reads both through errorKey() and retryable().
    phase = ExplainPhase::failed;
}

qk::Future<std::optional<PodcastNote>> ExplainController::save(const QString &annotation)
{
    using Result = std::optional<PodcastNote>;
    // Having nothing to save gives a ready none, not an error. The QPointer also reads null once
    // the store is destroyed.
    if (!m_notes || !canSave() || saving())
        return qk::Future<Result>::ready(std::nullopt);
    saving = true;
    const QList<ExplainMessage> shot = snapshot();
    // The store merges the note into its lists.
    const qk::Future<NoteSaveResult> call =
        m_notes->saveSession(m_subject.episodeId, m_subject.startMs, m_subject.sentence, m_subject.target,
                             m_subject.targetText, m_sessionId, shot, annotation);
    qk::Promise<Result> result;
    const QPointer<ExplainController> self(this);
    // Counts what is sent, not what exists when the call ends. If 1 message is being saved and a
    // follow-up makes 3, savedCount becomes 1 and the rest can still be saved.
    const int count = int(shot.size());
    // The result is completed even when the controller is gone or closed, so a waiting caller is
    // not left hanging; just the controller's own fields are skipped.
    call.onFinished([self, call, result, count] {
        if (call.hasError()) {
            if (self && !self->m_closed)
                self->saving = false;
            result.setException(call.error());
            return;
        }
        const PodcastNote note = call.result().note;
        if (self && !self->m_closed) {
            self->savedNote = note;
            self->savedCount = count;
            self->saving = false;
        }
        result.setValue(Result(note));
    });
    return result.future();
}

void ExplainController::dispose()
{
    if (m_closed)
        return;
    // Set before the cancelling, so handlers called by it find the controller closed.
    m_closed = true;
    stopRunning();
}
