/*
 * Works out where a redirect answer leads and whether that hop may be taken, leaving the next
 * request to the caller.
 */
#include "platform/http_redirects.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace qk::redirects {

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool allowed(const QUrl &from, const QUrl &to)
{
    const QString scheme = to.scheme().toLower();
    if (!to.isValid() || to.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return false;
    return !(from.scheme().toLower() == u"https" && scheme == u"http");
}

Hop next(const QUrl &from, int status, const QByteArray &location, int hopsSoFar)
{
    if (!isRedirectStatus(status) || location.trimmed().isEmpty())
        return {};
    // A relative Location is resolved against the current address: "c" received at /a/b leads to
    // /a/c.
    Hop hop{true, from.resolved(QUrl::fromEncoded(location.trimmed())), {}};
    // With kMaxHops at 5, counts 0 to 4 may go on and 5 is refused. redirect stays true on a
    // refusal, so callers must also check refused.
    if (hopsSoFar >= kMaxHops)
        hop.refused = QStringLiteral("too many redirects");
    else if (!allowed(from, hop.to))
        hop.refused = QStringLiteral("redirect to a less safe address refused");
    return hop;
}

Hop next(const QNetworkReply &reply, int hopsSoFar)
{
    // A reply that carries no HTTP status gives 0 here, which counts as no redirect.
    return next(reply.url(), reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply.rawHeader("Location"), hopsSoFar);
}

void followByHand(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

} // namespace qk::redirects
