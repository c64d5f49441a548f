#include "standin_routes.h"

using namespace standin;

namespace {
int g_sessions = 0;

// The stand-in's whole answer; tests compare the joined deltas with it.
QString answerFor(const QString &target)
{
    return QStringLiteral("“") + target +
           QStringLiteral("” 是「袋鼠」的意思 🦘 — a marsupial.\nヨシ, done.");
}

QByteArray event(const char *name, const Json &data)
{
    return QByteArray("event: ") + name + "\r\ndata: " + QByteArray::fromStdString(data.dump()) + "\r\n\r\n";
}
} // namespace

void registerExplainRoutes(StandinServer &server)
{
    server.addRoute(
        "POST", QStringLiteral("/api/v1/podcast/explanations"),
        [](const MiniRequest &r, const QRegularExpressionMatch &) {
            const Json b = body(r);
            if (!b.is_object() || text(b, "episode_id").isEmpty() || !b.contains("context"))
                return fail(400, 400, QStringLiteral("episode_id and context are required"));
            if (!r.header("Accept").contains("text/event-stream"))
                return fail(406, 406, QStringLiteral("This endpoint only streams"));
            QString target = text(b, "target_text");
            if (target.isEmpty())
                target = text(b["context"], "sentence");
            const QString sessionId = b.contains("session_id") ? text(b, "session_id")
                                                               : QStringLiteral("sess-%1").arg(++g_sessions);

            QList<QByteArray> events;
            events.append(": stand-in explanation stream\r\n");
            events.append(event(
                "session", Json{{"session_id", toStd(sessionId)}, {"rounds_left", 4}, {"cached", false}}));
            // Deltas of three code points, so multi-byte characters and the emoji fall at many offsets.
            const QList<uint> points = answerFor(target).toUcs4();
            for (qsizetype i = 0; i < points.size(); i += 3) {
                const QList<uint> piece = points.mid(i, 3);
                events.append(
                    event("delta", Json{{"text", toStd(QString::fromUcs4(
                                                     reinterpret_cast<const char32_t *>(piece.constData()),
                                                     piece.size()))}}));
            }
            events.append(event("ignored", Json{{"text", "not an event of this stream"}}));
            // The last event has no closing blank line and no final line break.
            QByteArray done = event("done", Json{{"suggestion", "Ask about its pouch"}});
            done.chop(4);
            events.append(done);

            MiniResponse response;
            response.setHeader("Content-Type", "text/event-stream; charset=utf-8");
            response.setHeader("Cache-Control", "no-cache");
            // Every event in its own pieces, 20 ms apart: one cut inside the event, one between its first
            // "\r" and "\n".
            int offset = 0;
            for (const QByteArray &e : events) {
                const int cr = int(e.indexOf('\r'));
                QList<int> cuts{int(e.size()) / 2};
                if (cr >= 0)
                    cuts.append(cr + 1);
                std::sort(cuts.begin(), cuts.end());
                for (int c : cuts)
                    response.splitAt.append(offset + c);
                offset += int(e.size());
                response.splitAt.append(offset);
                response.body += e;
            }
            response.splitAtInBody = true;
            response.splitDelayMs = 20;
            return response;
        });
}
