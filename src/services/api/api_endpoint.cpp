/*
 * Builds the requests that endpoint operations send, with or without a JSON body, and joins
 * encoded segments into their paths.
 */
#include "services/api/api_endpoint.h"

namespace api {

HttpRequest request(const QByteArray &method, const QString &path, Query query)
{
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.query = std::move(query);
    return r;
}

HttpRequest jsonRequest(const QByteArray &method, const QString &path, const nlohmann::ordered_json &body,
                        Query query)
{
    HttpRequest r = request(method, path, std::move(query));
    r.setJsonBody(body);
    return r;
}

QString path(const QString &prefix, std::initializer_list<QString> segments, const QString &suffix)
{
    QString out = prefix;
    bool first = true;
    for (const QString &segment : segments) {
        // The slash goes only between segments, so prefix and suffix bring their own: "/a/" with
        // "b", "c" and "/d" gives "/a/b/c/d".
        if (!first)
            out += u'/';
        out += encodePathSegment(segment);
        first = false;
    }
    return out + suffix;
}

} // namespace api
