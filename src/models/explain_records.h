// The explanation request and the events of its answer stream; messages and targets are shared
// with saved notes.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>

// Carries one explanation exchange: an ExplainRequest gathers the sentence, the target and the
// conversation so far, and the answer is modelled as separate event objects. The event classes
// share the base ExplainEvent and are handed around as ExplainEventPtr, so a receiver has to find
// the concrete type at run time. Their fields are const, so holders sharing one event cannot
// change it.
enum class ExplainTarget
{
    none,
    word,
    selection,
    sentence
};

namespace ExplainTargets {
QString wireText(ExplainTarget target);
// No match, or a missing value, is none.
ExplainTarget fromWire(const nlohmann::json *value);
} // namespace ExplainTargets

// PodcastNote keeps a list of these and defaults its own equality, which compiles only while this
// type stays comparable.
struct ExplainMessage
{
    // "user" or "assistant".
    QString role;
    QString content;

    nlohmann::ordered_json toJson() const;
    static ExplainMessage fromJson(const nlohmann::json &object);
    bool operator==(const ExplainMessage &) const = default;
};

struct ExplainRequest
{
    QString episodeId;
    qint64 startMs = 0;
    ExplainTarget target = ExplainTarget::sentence;
    QString targetText;
    QString lang;
    QString sentence;
    QStringList before;
    QStringList after;
    QString sessionId;
    QList<ExplainMessage> messages;
    QString question;

    nlohmann::ordered_json toJson() const;
};

class ExplainEvent
{
public:
    // Being virtual, it makes the type polymorphic, which dynamic_cast from the base needs.
    virtual ~ExplainEvent() = default;
};

class ExplainSessionEvent : public ExplainEvent
{
public:
    // Inside the initializer's parentheses the name means the parameter, so the argument is moved
    // into the field.
    ExplainSessionEvent(QString sessionId, qint64 roundsLeft)
        : sessionId(std::move(sessionId))
        , roundsLeft(roundsLeft)
    {}
    const QString sessionId;
    const qint64 roundsLeft;
};

class ExplainDeltaEvent : public ExplainEvent
{
public:
    explicit ExplainDeltaEvent(QString text)
        : text(std::move(text))
    {}
    const QString text;
};

class ExplainDoneEvent : public ExplainEvent
{
public:
    explicit ExplainDoneEvent(QString suggestion)
        : suggestion(std::move(suggestion))
    {}
    const QString suggestion;
};

class ExplainErrorEvent : public ExplainEvent
{
public:
    ExplainErrorEvent(qint64 code, QString message)
        : code(code)
        , message(std::move(message))
    {}
    const qint64 code;
    const QString message;
};

using ExplainEventPtr = std::shared_ptr<const ExplainEvent>;
