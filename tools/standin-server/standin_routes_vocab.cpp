// The saved words of each user, their review schedule and the study calendar.
//
// Schedule rule of the stand-in (the real server has its own): a new word is due at its creation
// time. A rating sets the status and the next review from the time of the rating:
//   forgot  -> "learning", due again in 10 minutes, the run of known ratings starts over;
//   fuzzy   -> "learning", due in 1 day, the run starts over;
//   known   -> the run grows by one; due in 1 day after the first known, 3 days after the second;
//              the third known in a row makes it "mastered", due in 7 days.
// Activity counts the recorded additions and ratings per local day (tz_offset minutes east of UTC).
//
// Control keys under "/__state": "vocab_now_ms" (the stand-in's clock, null for the real one) and
// "vocab_seed" {"user": id, "words": [{"word", "word_status", "next_review_at", "created_at", …}],
// "reviews": [ISO times]} which replaces that user's words and activity.
#include "standin_routes.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

using namespace standin;

namespace {
struct DueWord
{
    qint64 nextMs;
    QByteArray json;
};

struct UserVocab
{
    QList<Json> words; // insertion order
    QList<qint64> added;
    QList<qint64> reviewed;

    // The answers built from the words, kept until they change (a benchmark loads 5,000 words
    // over and over and must measure the app, not this server): the grouped list's data as sent,
    // and every word with a readable next review, serialised, earliest first.
    std::optional<QByteArray> listData;
    QList<DueWord> byNextReview;

    void changed() { listData.reset(); }
};

QHash<QString, UserVocab> &users()
{
    static QHash<QString, UserVocab> u;
    return u;
}
int g_serial = 0;
std::optional<qint64> g_nowMs;
// Words once looked up with the AI source; only these have a cached AI entry.
QSet<QString> &llmCached()
{
    static QSet<QString> s;
    return s;
}

constexpr qint64 kMinute = 60'000;
constexpr qint64 kDay = 86'400'000;

qint64 now()
{
    return g_nowMs.value_or(nowMs());
}

std::string isoOf(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

std::optional<qint64> msOf(const Json &w, const char *key)
{
    const QString t = text(w, key);
    if (t.isEmpty())
        return std::nullopt;
    const QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
    return d.isValid() ? std::optional<qint64>(d.toMSecsSinceEpoch()) : std::nullopt;
}

Json *find(const MiniRequest &r, const QString &id)
{
    for (Json &w : users()[userKey(r)].words) {
        if (text(w, "id") == id)
            return &w;
    }
    return nullptr;
}

Json newWord(const QString &word, qint64 createdMs)
{
    return Json{{"id", "v-" + std::to_string(++g_serial)},
                {"word", toStd(word)},
                {"phonetic", "/wɜːd/"},
                {"definition", "词"},
                {"senses", Json::array({Json{{"part_of_speech", "n."}, {"definition", "词"}}})},
                {"word_status", "new"},
                {"known_run", 0},
                {"next_review_at", isoOf(createdMs)},
                {"created_at", isoOf(createdMs)}};
}

void rate(Json &w, const QString &rating, qint64 at)
{
    int run = w.value("known_run", 0);
    qint64 next = at;
    if (rating == u"forgot") {
        run = 0;
        w["word_status"] = "learning";
        next += 10 * kMinute;
    } else if (rating == u"fuzzy") {
        run = 0;
        w["word_status"] = "learning";
        next += kDay;
    } else {
        ++run;
        w["word_status"] = run >= 3 ? "mastered" : "learning";
        next += run >= 3 ? 7 * kDay : run == 2 ? 3 * kDay : kDay;
    }
    w["known_run"] = run;
    w["next_review_at"] = isoOf(next);
}

// Local day number of a time, for an offset in minutes east of UTC.
qint64 localDay(qint64 ms, int tzMinutes)
{
    const qint64 local = ms + qint64(tzMinutes) * kMinute;
    return local >= 0 ? local / kDay : -((-local + kDay - 1) / kDay);
}

Json activityOf(const UserVocab &v, int days, int tzMinutes)
{
    QMap<qint64, QPair<int, int>> perDay;
    for (qint64 t : v.added)
        ++perDay[localDay(t, tzMinutes)].first;
    for (qint64 t : v.reviewed)
        ++perDay[localDay(t, tzMinutes)].second;
    const qint64 today = localDay(now(), tzMinutes);
    Json list = Json::array();
    for (auto it = perDay.cbegin(); it != perDay.cend(); ++it) {
        if (it.key() > today - days && it.key() <= today) {
            const QDate date = QDate(1970, 1, 1).addDays(it.key());
            list.push_back(Json{{"date", toStd(date.toString(Qt::ISODate))},
                                {"added", it.value().first},
                                {"reviewed", it.value().second}});
        }
    }
    int longest = 0, run = 0;
    qint64 previous = 0;
    for (auto it = perDay.cbegin(); it != perDay.cend(); ++it) {
        run = run > 0 && it.key() == previous + 1 ? run + 1 : 1;
        previous = it.key();
        longest = std::max(longest, run);
    }
    // The streak lives on through today while yesterday was active.
    int current = 0;
    for (qint64 d = perDay.contains(today) ? today : today - 1; perDay.contains(d); --d)
        ++current;
    return Json{{"days", list},
                {"current_streak", current},
                {"longest_streak", longest},
                {"active_days", perDay.size()},
                {"tz_offset", tzMinutes}};
}

// Builds the kept answers when the words changed since.
void serialise(UserVocab &v)
{
    if (v.listData)
        return;
    QByteArray groups[3];
    v.byNextReview.clear();
    for (const Json &w : v.words) {
        const std::string dumped = w.dump();
        const QByteArray json(dumped.data(), qsizetype(dumped.size()));
        const QString status = text(w, "word_status");
        QByteArray &group = groups[status == u"learning" ? 1 : status == u"mastered" ? 2 : 0];
        if (!group.isEmpty())
            group += ',';
        group += json;
        if (const auto next = msOf(w, "next_review_at"))
            v.byNextReview.append({*next, json});
    }
    std::stable_sort(v.byNextReview.begin(), v.byNextReview.end(),
                     [](const DueWord &a, const DueWord &b) { return a.nextMs < b.nextMs; });
    v.listData =
        R"({"new":[)" + groups[0] + R"(],"learning":[)" + groups[1] + R"(],"mastered":[)" + groups[2] + "]}";
}

void seed(const Json &b)
{
    const QString user = text(b, "user").isEmpty() ? QStringLiteral("guest") : text(b, "user");
    UserVocab v;
    const qint64 at = now();
    for (const Json &given : b.value("words", Json::array())) {
        if (!given.is_object())
            continue;
        Json w = newWord(text(given, "word"), msOf(given, "created_at").value_or(at));
        for (auto it = given.begin(); it != given.end(); ++it)
            w[it.key()] = it.value();
        if (!given.contains("next_review_at"))
            w["next_review_at"] = w["created_at"];
        v.added.append(msOf(w, "created_at").value_or(at));
        v.words.append(w);
    }
    for (const Json &t : b.value("reviews", Json::array()))
        if (const auto ms = msOf(Json{{"at", t}}, "at"))
            v.reviewed.append(*ms);
    users()[user] = v;
}
} // namespace

bool standin::llmHasCached(const QString &word)
{
    return llmCached().contains(word.trimmed().toLower());
}

void standin::rememberLlmLookup(const QString &word)
{
    llmCached().insert(word.trimmed().toLower());
}

void registerVocabRoutes(StandinServer &server)
{
    server.m_controlHooks.push_back([](const MiniRequest &r, const Json &b) -> std::optional<MiniResponse> {
        const QString path = QString::fromUtf8(r.rawPath);
        if (path == u"/__reset") {
            users().clear();
            llmCached().clear();
            g_serial = 0;
            g_nowMs.reset();
        }
        if (path == u"/__state" && b.is_object()) {
            if (b.contains("vocab_now_ms"))
                g_nowMs = b["vocab_now_ms"].is_number_integer()
                              ? std::optional<qint64>(b["vocab_now_ms"].get<qint64>())
                              : std::nullopt;
            if (b.contains("vocab_seed") && b["vocab_seed"].is_object())
                seed(b["vocab_seed"]);
        }
        return std::nullopt;
    });

    const QString base = QStringLiteral("/api/v1/podcast/vocab");
    server.addRoute("GET", base, [](const MiniRequest &r, const QRegularExpressionMatch &) {
        UserVocab &v = users()[userKey(r)];
        serialise(v);
        return okSerialised(*v.listData);
    });
    server.addRoute("POST", base, [](const MiniRequest &r, const QRegularExpressionMatch &) {
        const Json b = body(r);
        if (!b.is_object() || text(b, "word").trimmed().isEmpty())
            return fail(400, 400, QStringLiteral("word is required"));
        const qint64 at = now();
        Json w = newWord(text(b, "word"), at);
        w["meadow_media"] = r.queryValue(QStringLiteral("enhanced")) == u"1" ? 3 : 0;
        for (const char *key : {"episode_id", "timestamp_ms", "context_sentence"}) {
            if (b.contains(key))
                w[key] = b[key];
        }
        UserVocab &v = users()[userKey(r)];
        v.words.append(w);
        v.added.append(at);
        v.changed();
        return ok(w);
    });
    server.addRoute("GET", base + QStringLiteral("/due"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &) {
                        UserVocab &v = users()[userKey(r)];
                        serialise(v);
                        const qint64 at = now();
                        QByteArray items = R"({"items":[)";
                        for (const DueWord &d : v.byNextReview) {
                            if (d.nextMs > at)
                                break;
                            if (!items.endsWith('['))
                                items += ',';
                            items += d.json;
                        }
                        return okSerialised(items + "]}");
                    });
    server.addRoute("GET", base + QStringLiteral("/activity"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &) {
                        bool daysOk = false, tzOk = false;
                        const int days = r.queryValue(QStringLiteral("days")).toInt(&daysOk);
                        const int tz = r.queryValue(QStringLiteral("tz_offset")).toInt(&tzOk);
                        if (!daysOk || !tzOk || days < 1)
                            return fail(400, 400, QStringLiteral("days and tz_offset are required"));
                        return ok(activityOf(users()[userKey(r)], days, tz));
                    });
    server.addRoute("GET", base + QStringLiteral("/([^/]+)"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &m) {
                        const Json *w = find(r, segment(m, 1));
                        return w ? ok(*w) : fail(404, 9050, QStringLiteral("Word not found"));
                    });
    server.addRoute(
        "DELETE", base + QStringLiteral("/([^/]+)"),
        [](const MiniRequest &r, const QRegularExpressionMatch &m) {
            UserVocab &v = users()[userKey(r)];
            const QString id = segment(m, 1);
            const auto removed = v.words.removeIf([&](const Json &w) { return text(w, "id") == id; });
            v.changed();
            return removed ? ok(Json::object()) : fail(404, 9050, QStringLiteral("Word not found"));
        });
    server.addRoute("POST", base + QStringLiteral("/([^/]+)/review"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &m) {
                        Json *w = find(r, segment(m, 1));
                        if (!w)
                            return fail(404, 9050, QStringLiteral("Word not found"));
                        const QString rating = text(body(r), "rating");
                        if (rating != u"forgot" && rating != u"fuzzy" && rating != u"known")
                            return fail(400, 400, QStringLiteral("rating must be forgot, fuzzy or known"));
                        const qint64 at = now();
                        rate(*w, rating, at);
                        users()[userKey(r)].reviewed.append(at);
                        users()[userKey(r)].changed();
                        return ok(*w);
                    });
}
