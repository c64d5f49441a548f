// Redirects followed by hand, one reply per hop, by every fetcher of outside files: Qt 6.4
// following them itself can hand a hop's headers to the reply after it has moved on and merge the
// next response's headers into them ("Content-Length: 5, 32644"), and a chain it gives up on
// surfaces as a meaningless status.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

class QNetworkReply;
class QNetworkRequest;

namespace qk::redirects {

inline constexpr int kMaxHops = 5;

bool isRedirectStatus(int status);
// http or https with a host, and never from https down to http.
bool allowed(const QUrl &from, const QUrl &to);

struct Hop
{
    // False for an answer that is not a redirect (or one without Location): it is the reply.
    bool redirect = false;
    QUrl to;
    // Why the hop may not be followed ("too many redirects", ...); empty when it may.
    QString refused;
};

// Where an answer of status with the Location header sends a request that was at from after
// hopsSoFar hops.
Hop next(const QUrl &from, int status, const QByteArray &location, int hopsSoFar);
Hop next(const QNetworkReply &reply, int hopsSoFar);

// Each hop comes back as a reply of its own.
void followByHand(QNetworkRequest &request);

} // namespace qk::redirects
