// One conversation with the server's assistant about a subtitle line, a word or a passage: the
// streamed answer, follow-up questions while the session grants rounds, failures as message keys,
// and keeping the conversation as a note. Made by the explanation sheet each time it opens.
#pragma once

#include "models/explain_subject.h"
#include "models/note_records.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QObject>
#include <QPointer>

#include <exception>
#include <memory>
#include <optional>

class CancelToken;
class ExplainStream;
class NoteController;
class PodcastExplainApi;

enum class ExplainPhase
{
    streaming,
    idle,
    failed
};

class ExplainController : public QObject
{
    Q_OBJECT
public:
    // The client's own code for a stream that ended without an answer.
    static constexpr qint64 kNoAnswerCode = 9186;
    static constexpr int kQuestionLimit = 200;

    // notes is null when no note store is registered: saving is then not possible.
    ExplainController(PodcastExplainApi &api, QString lang, NoteController *notes, ExplainSubject subject,
                      QObject *parent = nullptr);
    ~ExplainController() override;

    // The first request; the sheet calls it once, before it shows.
    void start();
    // A follow-up; blank text sends the suggestion.
    void ask(const QString &text);
    void retry();
    // The saved note, or none when saving is not possible now; a failed call fails the future.
    qk::Future<std::optional<PodcastNote>> save(const QString &annotation);
    void dispose();

    bool canAsk() const;
    bool canSave() const;
    QString errorKey() const;
    bool retryable() const;
    // The messages up to the last answer.
    QList<ExplainMessage> snapshot() const;

    const ExplainSubject &subject() const { return m_subject; }
    const QString &lang() const { return m_lang; }
    const QString &sessionId() const { return m_sessionId; }
    const std::optional<QString> &lastQuestion() const { return m_lastQuestion; }
    bool isClosed() const { return m_closed; }

    static QString errorKeyFor(bool offline, std::optional<qint64> code);
    static bool isRetryable(std::optional<qint64> code);

    qk::Rx<QList<ExplainMessage>> messages;
    qk::Rx<QString> streamingText;
    qk::Rx<ExplainPhase> phase{ExplainPhase::streaming};
    qk::Rx<QString> suggestion;
    qk::Rx<qint64> roundsLeft{0};
    qk::Rx<std::optional<qint64>> errorCode;
    qk::Rx<bool> offline{false};
    qk::Rx<bool> saving{false};
    qk::Rx<std::optional<PodcastNote>> savedNote;
    qk::Rx<int> savedCount{0};

private:
    void run(const std::optional<QString> &question);
    void stopRunning();
    void onEvent(const ExplainEventPtr &event);
    void fail(const std::exception_ptr &failure);

    PodcastExplainApi &m_api;
    QString m_lang;
    QPointer<NoteController> m_notes;
    ExplainSubject m_subject;
    QString m_sessionId;
    std::optional<QString> m_lastQuestion;
    std::shared_ptr<CancelToken> m_cancelToken;
    std::shared_ptr<ExplainStream> m_stream;
    // Handlers of a stream that is no longer the current one stay silent.
    int m_run = 0;
    bool m_closed = false;
};
