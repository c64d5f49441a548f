// The explanation stream's event reader, given the body whole and in pieces cut where the first
// byte says: both must give the same events.
#include "fuzz_support.h"

#include "services/api/sse_reader.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace {

// Turns each event into one string so that two lists compare by content; the elements are pointers
// to separately parsed objects. A kind not tested for becomes "?" and still counts in length and
// order.
QStringList describe(const QList<ExplainEventPtr> &events)
{
    QStringList out;
    for (const auto &e : events) {
        if (auto *s = dynamic_cast<const ExplainSessionEvent *>(e.get()))
            out << u"session " + s->sessionId + u' ' + QString::number(s->roundsLeft);
        else if (auto *d = dynamic_cast<const ExplainDeltaEvent *>(e.get()))
            out << u"delta " + d->text;
        else if (auto *done = dynamic_cast<const ExplainDoneEvent *>(e.get()))
            out << u"done " + done->suggestion;
        else if (auto *error = dynamic_cast<const ExplainErrorEvent *>(e.get()))
            out << u"error " + QString::number(error->code) + u' ' + error->message;
        else
            out << QStringLiteral("?");
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // From 1 to 16, never 0, which would keep the loop below from advancing: 35 gives 35 % 16 + 1
    // = 4.
    const size_t step = data[0] % 16 + 1;
    const QByteArrayView body(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    bool wholeFailed = false;
    QList<ExplainEventPtr> whole;
    try {
        whole = parseExplainSse(body);
    } catch (const std::runtime_error &) {
        wholeFailed = true;
    }
    QList<ExplainEventPtr> pieces;
    bool piecesFailed = false;
    try {
        ExplainSseParser parser([&pieces](const ExplainEventPtr &e) { pieces.append(e); });
        // The last piece is cut to what remains: 10 bytes in steps of 4 go in as 4, 4 and 2.
        for (qsizetype at = 0; at < body.size(); at += qsizetype(step))
            parser.feed(body.sliced(at, std::min<qsizetype>(qsizetype(step), body.size() - at)));
        parser.finish();
    } catch (const std::runtime_error &) {
        piecesFailed = true;
    }
    // When both fail the events are not compared: the throw left whole empty, while pieces may
    // hold events delivered before it.
    if (wholeFailed != piecesFailed || (!wholeFailed && describe(whole) != describe(pieces)))
        fuzz::fail("the body read in pieces differs from the body read whole");
    return 0;
}
