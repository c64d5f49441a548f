/*
 * Builds the JSON body of an explain request and converts its target kind and chat messages to and
 * from their wire form. ExplainRequest::toJson assembles the body from the smaller writers here
 * and leaves out the session, messages and question when they are empty. Target names are spelled
 * only in wireText, which the reverse lookup reuses.
 */
#include "models/explain_records.h"

#include "models/json_read.h"

using wire::Json;

QString ExplainTargets::wireText(ExplainTarget target)
{
    switch (target) {
    case ExplainTarget::none:
        return {};
    case ExplainTarget::word:
        return QStringLiteral("word");
    case ExplainTarget::selection:
        return QStringLiteral("selection");
    case ExplainTarget::sentence:
        return QStringLiteral("sentence");
    }
    return {};
}

ExplainTarget ExplainTargets::fromWire(const Json *value)
{
    const QString text = value ? wire::textForm(*value).value_or(QString()) : QString();
    // Comparing against wireText avoids a second table of names, but a new enumerator must be
    // added to this list as well or it will not be recognised. Unknown words end as none.
    for (ExplainTarget t :
         {ExplainTarget::none, ExplainTarget::word, ExplainTarget::selection, ExplainTarget::sentence}) {
        if (text == wireText(t))
            return t;
    }
    return ExplainTarget::none;
}

nlohmann::ordered_json ExplainMessage::toJson() const
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["role"] = wire::toStd(role);
    o["content"] = wire::toStd(content);
    return o;
}

ExplainMessage ExplainMessage::fromJson(const Json &object)
{
    const Json *role = wire::member(object, "role");
    // A role that is absent or has no text form becomes "assistant".
    return {role ? wire::textForm(*role).value_or(QStringLiteral("assistant")) : QStringLiteral("assistant"),
            wire::textOf(object, "content")};
}

namespace {
nlohmann::ordered_json textArray(const QStringList &list)
{
    // Starting from array() makes an empty list come out as [], where a default-constructed value
    // would be null.
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const QString &s : list)
        a.push_back(wire::toStd(s));
    return a;
}
} // namespace

nlohmann::ordered_json ExplainRequest::toJson() const
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["episode_id"] = wire::toStd(episodeId);
    o["start_ms"] = startMs;
    o["target_type"] = wire::toStd(ExplainTargets::wireText(target));
    // For a sentence target the text is already sent as context.sentence, so target_text is left
    // out.
    if (target != ExplainTarget::sentence)
        o["target_text"] = wire::toStd(targetText);
    o["lang"] = wire::toStd(lang);
    nlohmann::ordered_json context = nlohmann::ordered_json::object();
    context["before"] = textArray(before);
    context["sentence"] = wire::toStd(sentence);
    context["after"] = textArray(after);
    // The context is sent even when before and after are empty.
    o["context"] = std::move(context);
    if (!sessionId.isEmpty())
        o["session_id"] = wire::toStd(sessionId);
    if (!messages.isEmpty()) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const ExplainMessage &m : messages)
            list.push_back(m.toJson());
        o["messages"] = std::move(list);
    }
    if (!question.isEmpty())
        o["question"] = wire::toStd(question);
    return o;
}
