/*
 * Accepts a multipart feedback form, takes it apart by hand and keeps the result as JSON so a test
 * can read back what the client sent. The POST handler walks the body from boundary to boundary,
 * using parameter to read quoted values out of each part's header. The finished form replaces the
 * one held by lastForm, which the GET route returns as it stands. Since that happens after the
 * last part, a rejected form leaves the previous one in place.
 */
#include "standin_routes.h"

using namespace standin;

namespace {

// The last feedback form received, as the test control endpoint hands it back.
Json &lastForm()
{
    // Until a form has been accepted this is an empty object, without the three keys a stored form
    // has.
    static Json form = Json::object();
    return form;
}

QByteArray parameter(const QByteArray &head, const QByteArray &name)
{
    const QByteArray key = name + "=\"";
    const qsizetype at = head.indexOf(key);
    if (at < 0)
        return {};
    const qsizetype start = at + key.size();
    return head.mid(start, head.indexOf('"', start) - start);
}

} // namespace

void registerFeedbackRoutes(StandinServer &server)
{
    server.addRoute(
        "POST", QStringLiteral("/api/v1/feedback"),
        [](const MiniRequest &r, const QRegularExpressionMatch &) {
            const QByteArray type = r.header("Content-Type");
            const qsizetype at = type.indexOf("boundary=");
            if (!type.startsWith("multipart/form-data") || at < 0)
                return fail(400, 400, QStringLiteral("expected a multipart form"));
            const QByteArray boundary = "--" + type.mid(at + 9);
            // All three keys exist from the start, so a field the client leaves out reads back as
            // empty instead of missing.
            Json form{{"description", ""}, {"contact", ""}, {"images", Json::array()}};
            qsizetype pos = r.body.indexOf(boundary);
            while (pos >= 0) {
                const qsizetype headStart = pos + boundary.size() + 2;
                // Two dashes right after the boundary mark the closing delimiter, so no further
                // part follows.
                if (r.body.mid(pos + boundary.size(), 2) == "--")
                    break;
                const qsizetype headEnd = r.body.indexOf("\r\n\r\n", headStart);
                // The line break before a boundary belongs to the delimiter, so the content stops
                // in front of it and image bytes stay exact.
                const qsizetype next = r.body.indexOf(QByteArray("\r\n" + boundary), headEnd);
                if (headEnd < 0 || next < 0)
                    return fail(400, 400, QStringLiteral("malformed multipart form"));
                const QByteArray head = r.body.mid(headStart, headEnd - headStart);
                const QByteArray content = r.body.mid(headEnd + 4, next - headEnd - 4);
                const QByteArray name = parameter(head, "name");
                if (name == "images") {
                    if (form["images"].size() >= 3)
                        return fail(400, 400, QStringLiteral("at most three images"));
                    // The header line, not a name that merely contains its words.
                    const qsizetype typeAt = head.indexOf("\r\nContent-Type: ");
                    // Searching from typeAt + 2 steps over the line break the match itself begins
                    // with. No later break means this is the last header line, and the value then
                    // runs to the end of head.
                    const qsizetype lineEnd = typeAt < 0 ? -1 : head.indexOf("\r\n", typeAt + 2);
                    // 16 is the length of the searched text: two line-break characters plus the 14
                    // of "Content-Type: ".
                    const QByteArray contentType =
                        typeAt < 0 ? QByteArray()
                                   : head.mid(typeAt + 16, lineEnd < 0 ? -1 : lineEnd - typeAt - 16);
                    // Base64 because image bytes are not valid UTF-8 text, which a JSON string has
                    // to be.
                    form["images"].push_back({{"filename", parameter(head, "filename").toStdString()},
                                              {"content_type", contentType.trimmed().toStdString()},
                                              {"base64", content.toBase64().toStdString()}});
                } else if (name == "description" || name == "contact") {
                    form[name.toStdString()] = content.toStdString();
                }
                // Skips the line break so that pos again stands on the dashes of the boundary, as
                // the top of the loop expects.
                pos = next + 2;
            }
            lastForm() = form;
            return ok(Json::object());
        });
    server.addRoute("GET", QStringLiteral("/__feedback/last"),
                    [](const MiniRequest &, const QRegularExpressionMatch &) { return ok(lastForm()); });
}
