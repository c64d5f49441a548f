#include "standin_routes.h"

using namespace standin;

void registerDictRoutes(StandinServer &server)
{
    server.addRoute(
        "GET", QStringLiteral("/api/v1/podcast/dict/([^/]+)"),
        [](const MiniRequest &r, const QRegularExpressionMatch &m) {
            const QString word = segment(m, 1);
            const QString source = r.queryValue(QStringLiteral("source"));
            if (source != u"ecdict" && source != u"llm")
                return fail(400, 400, QStringLiteral("source must be ecdict or llm"));
            // "zzzz" is known nowhere; "hygge" only to the AI source. The AI source answers a
            // cached-only request only for words it was once asked about.
            const QString key = word.trimmed().toLower();
            const bool llm = source == u"llm";
            if (key == u"zzzz" || (key == u"hygge" && !llm))
                return fail(404, 9043, QStringLiteral("Word not found"));
            if (llm && r.queryValue(QStringLiteral("cached_only")) == u"true" && !llmHasCached(key))
                return fail(404, 9043, QStringLiteral("Word not found"));
            if (llm)
                rememberLlmLookup(key);
            const bool enhanced = r.queryValue(QStringLiteral("enhanced")) == u"1";
            Json content{{"base_form", word.toLower() == u"ran" ? "run" : toStd(word)},
                         {"phonetics", Json::array({Json{{"uk", "/rʌn/"}, {"us", "/rʌn/"}}})},
                         {"senses", Json::array({Json{{"part_of_speech", "v."},
                                                      {"definition", "跑"},
                                                      {"definition_en", "to move fast"}}})},
                         {"tags", Json::array({"cet4", "toefl"})},
                         {"collins", 5},
                         {"oxford", true}};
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
