/*
 * Answers dictionary lookups from fixed content, for two sources: "ecdict" and "llm". A request is
 * checked for its source, then against a few special words and the record of earlier AI lookups,
 * and only then gets an entry. "serendipity" receives a complete entry, while any other word
 * receives one shared entry about running with its own spelling filled in. The order of the checks
 * matters, because a successful AI lookup changes what later cached-only requests find.
 */
#include "standin_routes.h"

using namespace standin;

namespace {

// An entry with every section filled, for the dictionary card's renders and tests.
Json fullEntryContent()
{
    // The explicit Json::array calls keep one-element lists as arrays; with bare braces the JSON
    // library could read a list of string-led pairs as an object. The second example has neither
    // translation nor audio, which exercises a card with those parts absent.
    return Json{
        {"phonetics", Json::array({Json{{"uk", "/ˌser.ənˈdɪp.ə.ti/"}, {"us", "/ˌser.ənˈdɪp.ə.t̬i/"}}})},
        {"senses", Json::array({Json{{"part_of_speech", "n."},
                                     {"definition", "机缘巧合；意外发现珍宝的运气"},
                                     {"definition_en", "the luck of finding good things by chance"},
                                     {"example", "It was pure serendipity that we met."},
                                     {"example_translation", "我们相遇纯属机缘巧合。"}}})},
        {"word_family", Json::array({"serendipitous", "serendipitously"})},
        {"synonyms", Json::array({"chance", "fluke", "luck"})},
        {"antonyms", Json::array({"misfortune"})},
        {"phrases", Json::array({Json{{"phrase", "by serendipity"}, {"meaning", "碰巧"}}})},
        {"inflections", Json::array({Json{{"label", "dict.exchange.s"}, {"word", "serendipities"}}})},
        {"tip", "Usually uncountable; used for happy accidents."},
        {"note", "A favourite word of many writers."},
        {"etymology", "Coined by Horace Walpole in 1754 from Serendip, an old name for Sri Lanka."},
        {"origin", "meadow"},
        {"meadow_id", "m-serendipity"},
        {"media", 7},
        {"cefr", "C1"},
        {"examples", Json::array({Json{{"text", "Finding this café was serendipity."},
                                       {"translation", "找到这家咖啡馆真是意外之喜。"},
                                       {"audio", "ex"}},
                                  Json{{"text", "Science often advances by serendipity."}}})},
    };
}

} // namespace

// Registers the single lookup route. The word is part of the path; source, language and the two
// switches come from the query.
void registerDictRoutes(StandinServer &server)
{
    server.addRoute(
        "GET", QStringLiteral("/api/v1/podcast/dict/([^/]+)"),
        [](const MiniRequest &r, const QRegularExpressionMatch &m) {
            const QString word = segment(m, 1);
            const QString source = r.queryValue(QStringLiteral("source"));
            if (source != u"ecdict" && source != u"llm")
                return fail(400, 400, QStringLiteral("source must be ecdict or llm"));
            // "qqqq" is known nowhere; "zzzz" is missing from the word dictionary only (the AI
            // dictionary explains it); "hygge" is known only to the AI source, which answers a
            // cached-only request only for words it was once asked about.
            const QString key = word.trimmed().toLower();
            // The key is trimmed and in lower case, so " QQQQ " is refused like "qqqq". The reply
            // below still uses the word as it was sent.
            const bool llm = source == u"llm";
            if (key == u"qqqq" || (key == u"hygge" && !llm) || (key == u"zzzz" && source == u"ecdict"))
                return fail(404, 9043, QStringLiteral("Word not found"));
            // This test has to come before the lookup is remembered, or a cached-only request
            // would find the trace it had just left itself. After a plain AI lookup of "hygge", a
            // cached-only request for it can succeed.
            if (llm && r.queryValue(QStringLiteral("cached_only")) == u"true" && !llmHasCached(key))
                return fail(404, 9043, QStringLiteral("Word not found"));
            // Reached only by lookups that will be answered, so a refused word such as "qqqq" is
            // not remembered.
            if (llm)
                rememberLlmLookup(key);
            // The reply carries the fixed lower-case spelling, whatever case was asked for, and
            // the full entry comes with or without "enhanced".
            if (key == u"serendipity")
                return ok(Json{{"word", "serendipity"},
                               {"lang", toStd(r.queryValue(QStringLiteral("lang")))},
                               {"source", toStd(source)},
                               {"schema_version", 2},
                               {"content", fullEntryContent()}});
            const bool enhanced = r.queryValue(QStringLiteral("enhanced")) == u"1";
            // Only "ran" is reduced to a base form: "Ran" gives the base form "run", while the
            // reply's "word" stays "Ran". Other words are their own base form.
            Json content{{"base_form", word.toLower() == u"ran" ? "run" : toStd(word)},
                         {"phonetics", Json::array({Json{{"uk", "/rʌn/"}, {"us", "/rʌn/"}}})},
                         {"senses", Json::array({Json{{"part_of_speech", "v."},
                                                      {"definition", "跑"},
                                                      {"definition_en", "to move fast"}}})},
                         {"tags", Json::array({"cet4", "toefl"})},
                         {"collins", 5},
                         {"oxford", true}};
            // Adds the richer members only on "enhanced=1"; other values, "true" among them, leave
            // them out. For "Run" the id becomes "m-run".
            if (enhanced) {
                content["origin"] = "meadow";
                content["meadow_id"] = "m-" + toStd(word.toLower());
                content["media"] = 3;
                content["examples"] = Json::array(
                    {Json{{"text", "I run every day."}, {"translation", "我每天跑步。"}, {"audio", "ex"}}});
            }
            return ok(Json{{"word", toStd(word)},
                           {"lang", toStd(r.queryValue(QStringLiteral("lang")))},
                           {"source", toStd(source)},
                           {"schema_version", 2},
                           {"content", content}});
        });
}
