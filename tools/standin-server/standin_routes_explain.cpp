// The explanation stream: Markdown answers in the learner's language, sessions whose follow-up
// rounds run down to 0, and the faults "/__state" queues for the next requests:
// {"explain_next": ["error:9182", "http:503", "http:429", "cut_after_session", "blank", "slow",
// "oversized"]}, one taken per request (an empty queue answers normally). "oversized" streams an
// answer of 320 KiB, past what the client keeps.
#include "standin_routes.h"

#include <QHash>

using namespace standin;

namespace {
// Follow-ups a session allows after its first answer.
constexpr int kRounds = 2;
int g_sessions = 0;
QHash<QString, int> g_roundsLeft;
QStringList g_next;

QByteArray event(const char *name, const Json &data)
{
    return QByteArray("event: ") + name + "\r\ndata: " + QByteArray::fromStdString(data.dump()) + "\r\n\r\n";
}

// Multi-byte text and an emoji at many cut offsets, then every block and inline form the client
// renders, and the forms it must show as written (a link, a tag, spaced asterisks).
QString firstAnswer(const QString &target, const QString &lang)
{
    const QString head =
        QStringLiteral("“") + target +
        QStringLiteral("” 是「袋鼠」的意思 🦘 — a marsupial.\nヨシ, done.\n\n");
    if (lang == u"ja")
        return head + QStringLiteral("## 意味\n\n"
                                     "- **カンガルー**：*有袋類*の動物\n"
                                     "- よく使う表現：`kangaroo court`\n"
                                     "    - 「つるし上げ裁判」\n\n"
                                     "1. 文の構造を見る\n"
                                     "2) 語気を確かめる\n\n"
                                     "> オーストラリアの象徴のひとつ。\n\n"
                                     "```\nThe kangaroo jumped.\n**not bold** in code\n```\n\n"
                                     "詳しくは [辞書](http://dict.example/kangaroo) か <b>太字</b> へ。\n"
                                     "3 * 4 * 5 = 60");
    return head + QStringLiteral("## 词义\n\n"
                                 "- **袋鼠**：一种*有袋类*动物\n"
                                 "- 常见搭配：`kangaroo court`\n"
                                 "    - 意为“私设公堂”\n\n"
                                 "1. 先看句子结构\n"
                                 "2) 再看语气\n\n"
                                 "> 澳大利亚的国家象征之一。\n\n"
                                 "```\nThe kangaroo jumped.\n**not bold** in code\n```\n\n"
                                 "更多参见 [词典](http://dict.example/kangaroo) 或 <b>粗体</b>。\n"
                                 "3 * 4 * 5 = 60");
}

QString followUpAnswer(const QString &question, int round, const QString &lang)
{
    if (lang == u"ja")
        return QStringLiteral("### 追加の質問 %1\n\n「%2」について：**袋**は子どもを育てる場所です。")
            .arg(round)
            .arg(question);
    return QStringLiteral("### 追问 %1\n\n关于“%2”：**育儿袋**用来养育幼崽。").arg(round).arg(question);
}

// Deltas of three code points through the first line break, so multi-byte characters and the
// emoji fall at many offsets; sixteen after it, so the whole answer arrives in about two seconds.
void appendDeltas(QList<QByteArray> &events, const QString &answer)
{
    const QList<uint> points = answer.toUcs4();
    const qsizetype smallUntil = points.indexOf(uint('\n'));
    for (qsizetype i = 0; i < points.size();) {
        const qsizetype n = i <= smallUntil ? 3 : 16;
        const QList<uint> piece = points.mid(i, n);
        i += n;
        events.append(
            event("delta",
                  Json{{"text", toStd(QString::fromUcs4(reinterpret_cast<const char32_t *>(piece.constData()),
                                                        piece.size()))}}));
    }
}
} // namespace

void registerExplainRoutes(StandinServer &server)
{
    server.m_controlHooks.push_back([](const MiniRequest &r, const Json &b) -> std::optional<MiniResponse> {
        const QString path = QString::fromUtf8(r.rawPath);
        if (path == u"/__reset") {
            g_roundsLeft.clear();
            g_next.clear();
        }
        if (path == u"/__state" && b.is_object() && b.contains("explain_next") &&
            b["explain_next"].is_array()) {
            g_next.clear();
            for (const Json &mode : b["explain_next"])
                if (mode.is_string())
                    g_next.append(QString::fromStdString(mode.get<std::string>()));
        }
        return std::nullopt;
    });

    server.addRoute(
        "POST", QStringLiteral("/api/v1/podcast/explanations"),
        [](const MiniRequest &r, const QRegularExpressionMatch &) {
            const Json b = body(r);
            if (!b.is_object() || text(b, "episode_id").isEmpty() || !b.contains("context"))
                return fail(400, 400, QStringLiteral("episode_id and context are required"));
            if (!r.header("Accept").contains("text/event-stream"))
                return fail(406, 406, QStringLiteral("This endpoint only streams"));
            const QString mode = g_next.isEmpty() ? QString() : g_next.takeFirst();
            if (mode == u"http:503")
                return fail(503, 503, QStringLiteral("busy"));
            if (mode == u"http:429")
                return fail(429, 9183, QStringLiteral("Too many requests"));

            QString target = text(b, "target_text");
            if (target.isEmpty())
                target = text(b["context"], "sentence");
            const QString lang = text(b, "lang");
            const QString question = text(b, "question");
            const bool known = b.contains("session_id") && g_roundsLeft.contains(text(b, "session_id"));
            const QString sessionId = b.contains("session_id") ? text(b, "session_id")
                                                               : QStringLiteral("sess-%1").arg(++g_sessions);
            if (!known)
                g_roundsLeft.insert(sessionId, kRounds);

            QList<QByteArray> events;
            events.append(": stand-in explanation stream\r\n");
            const bool followUp = !question.isEmpty();
            if (followUp && g_roundsLeft.value(sessionId) <= 0) {
                events.append(event("error", Json{{"code", 9185}, {"message", "No rounds left"}}));
            } else {
                if (followUp)
                    g_roundsLeft[sessionId] -= 1;
                const int left = g_roundsLeft.value(sessionId);
                events.append(
                    event("session",
                          Json{{"session_id", toStd(sessionId)}, {"rounds_left", left}, {"cached", false}}));
                if (mode.startsWith(u"error:")) {
                    events.append(
                        event("error", Json{{"code", mode.mid(6).toInt()},
                                            {"message", toStd(QStringLiteral("stand-in ") + mode)}}));
                } else if (mode == u"oversized") {
                    const QString piece =
                        QStringLiteral("kangaroo ").repeated(16 * 1024 / 9 + 1).left(16 * 1024);
                    for (int i = 0; i < 20; ++i)
                        events.append(event("delta", Json{{"text", toStd(piece)}}));
                    events.append(event("done", Json{{"suggestion", ""}}));
                } else if (mode == u"blank") {
                    appendDeltas(events, QStringLiteral("  \n \t "));
                    events.append(event("done", Json{{"suggestion", ""}}));
                } else if (mode != u"cut_after_session") {
                    appendDeltas(events, followUp ? followUpAnswer(question, kRounds - left, lang)
                                                  : firstAnswer(target, lang));
                    events.append(event("ignored", Json{{"text", "not an event of this stream"}}));
                    const char *suggestion =
                        left > 0 ? (lang == u"ja" ? "袋について聞く" : "Ask about its pouch") : "";
                    // The last event has no closing blank line and no final line break.
                    QByteArray done = event("done", Json{{"suggestion", suggestion}});
                    done.chop(4);
                    events.append(done);
                }
            }

            MiniResponse response;
            response.setHeader("Content-Type", "text/event-stream; charset=utf-8");
            response.setHeader("Cache-Control", "no-cache");
            // Every event in its own pieces, 20 ms apart (60 ms for a slow stream): one cut inside
            // the event, one between its first "\r" and "\n".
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
            response.splitDelayMs = mode == u"slow" ? 60 : 20;
            return response;
        });
}
