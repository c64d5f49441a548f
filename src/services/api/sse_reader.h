// The reader of the explanation stream's server-sent events. It takes the body piece by piece as it
// arrives: UTF-8 sequences and "\r\n" pairs may be split anywhere between pieces.
#pragma once

#include "models/explain_records.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringDecoder>

#include <functional>
#include <stdexcept>

class ExplainSseParser
{
public:
    using Sink = std::function<void(const ExplainEventPtr &)>;

    explicit ExplainSseParser(Sink sink);

    // Events complete in the bytes so far go to the sink in order. Throws std::runtime_error on a
    // line of malformed UTF-8, after the events before it.
    void feed(QByteArrayView bytes);
    // The end of the body: the last line and a pending event are delivered even without a
    // closing blank line. Throws std::runtime_error when the last line is malformed UTF-8.
    void finish();
    // No further events are made.
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

private:
    class Utf8Decoder : public QStringDecoder
    {
    public:
        Utf8Decoder()
            : QStringDecoder(QStringDecoder::Utf8)
        {}
        bool midSequence() const { return state.remainingChars != 0; }
    };

    static QString decodeLine(const QByteArray &bytes);
    void line(const QString &text);
    void dispatch();

    Sink m_sink;
    QByteArray m_line;
    bool m_afterCr = false;
    QString m_eventName;
    QString m_data;
    bool m_cancelled = false;
};

// The whole body at once; for callers that already hold it.
QList<ExplainEventPtr> parseExplainSse(QByteArrayView bytes);
