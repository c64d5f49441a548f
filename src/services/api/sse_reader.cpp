/*
 * Turns the bytes of an event stream into typed events and hands them to a sink. feed() cuts the
 * bytes into lines, decodeLine() decodes each one, line() gathers an event name and its data, and
 * a blank line makes dispatch() convert the pair and clear it. The unfinished line and the
 * half-gathered event are kept between calls, so finish() has to follow the last feed() for a tail
 * without a line end to be delivered.
 */
#include "services/api/sse_reader.h"

#include "models/json_read.h"
#include "models/wire_numbers.h"

namespace {

using wire::Json;

// Gives null, which dispatch() passes over, for an empty name or data, for data that is not a JSON
// object and for a name not listed here; the stream goes on after it. A number that cannot be read
// becomes 0.
ExplainEventPtr toEvent(const QString &name, const QString &data)
{
    if (name.isEmpty() || data.isEmpty())
        return nullptr;
    const QByteArray utf8 = data.toUtf8();
    const Json json = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return nullptr;
    if (name == u"session")
        return std::make_shared<ExplainSessionEvent>(wire::textOf(json, "session_id"),
                                                     wire::integerOf(json, "rounds_left").value_or(0));
    if (name == u"delta")
        return std::make_shared<ExplainDeltaEvent>(wire::textOf(json, "text"));
    if (name == u"done")
        return std::make_shared<ExplainDoneEvent>(wire::textOf(json, "suggestion"));
    if (name == u"error")
        return std::make_shared<ExplainErrorEvent>(wire::integerOf(json, "code").value_or(0),
                                                   wire::textOf(json, "message"));
    return nullptr;
}

} // namespace

ExplainSseParser::ExplainSseParser(Sink sink)
    : m_sink(std::move(sink))
{}

void ExplainSseParser::feed(QByteArrayView bytes)
{
    if (m_cancelled || bytes.isEmpty())
        return;
    // Lines are split on the bytes and decoded one by one, so the events completed before a bad
    // byte are still delivered.
    qsizetype from = 0;
    // Tested on each pass because the sink, reached through line(), may cancel the parser in the
    // middle of a piece.
    for (qsizetype i = 0; i < bytes.size() && !m_cancelled; ++i) {
        const char c = bytes.at(i);
        if (c != '\r' && c != '\n')
            continue;
        // The "\n" of a "\r\n" pair whose "\r" ended an earlier piece.
        if (c == '\n' && m_afterCr && i == from && m_line.isEmpty()) {
            m_afterCr = false;
            from = i + 1;
            continue;
        }
        m_line += bytes.sliced(from, i - from);
        from = i + 1;
        if (c == '\r' && i + 1 < bytes.size() && bytes.at(i + 1) == '\n') {
            ++i;
            from = i + 1;
            m_afterCr = false;
        } else {
            m_afterCr = c == '\r';
        }
        // m_line is emptied before the decoding, so a throw leaves no bad bytes to be joined to a
        // later line.
        line(decodeLine(std::exchange(m_line, QByteArray())));
    }
    if (m_cancelled)
        return;
    if (from < bytes.size()) {
        m_line += bytes.sliced(from);
        m_afterCr = false;
    }
}

void ExplainSseParser::finish()
{
    if (m_cancelled)
        return;
    if (!m_line.isEmpty())
        line(decodeLine(std::exchange(m_line, QByteArray())));
    if (!m_cancelled)
        dispatch();
}

QString ExplainSseParser::decodeLine(const QByteArray &bytes)
{
    Utf8Decoder decoder;
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || decoder.midSequence())
        throw std::runtime_error("The explanation stream is not valid UTF-8");
    return text;
}

void ExplainSseParser::line(const QString &text)
{
    if (text.isEmpty()) {
        dispatch();
        return;
    }
    if (text.startsWith(u':'))
        return;
    const qsizetype colon = text.indexOf(u':');
    const QString field = colon < 0 ? text : text.left(colon);
    QString value = colon < 0 ? QString() : text.mid(colon + 1);
    // One space at most belongs to the separator: "data:  x" gives " x".
    if (value.startsWith(u' '))
        value.remove(0, 1);
    if (field == u"event") {
        m_eventName = value;
    } else if (field == u"data") {
        // Data lines "a" and "b" of one event are joined with a newline between them.
        if (!m_data.isEmpty())
            m_data += u'\n';
        m_data += value;
    }
}

void ExplainSseParser::dispatch()
{
    const ExplainEventPtr event = toEvent(m_eventName, m_data);
    m_data.clear();
    m_eventName.clear();
    if (event && m_sink)
        m_sink(event);
}

QList<ExplainEventPtr> parseExplainSse(QByteArrayView bytes)
{
    QList<ExplainEventPtr> out;
    ExplainSseParser parser([&out](const ExplainEventPtr &e) { out.append(e); });
    parser.feed(bytes);
    parser.finish();
    return out;
}
