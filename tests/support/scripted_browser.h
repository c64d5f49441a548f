// The system browser in sign-in tests: it loads the provider page it is sent to, follows its Allow
// or Deny link back to the loopback receiver with a real GET (or comes back with a query of the
// test's own), and keeps what the receiver answered.
#pragma once

#include "platform/future.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <optional>

class ScriptedBrowser : public QObject
{
public:
    // "allow" or "deny": the provider page's link to follow; "none" never comes back.
    QString link = QStringLiteral("allow");
    // When set, the callback carries this query in place of the link's.
    std::optional<QUrlQuery> query;
    // Runs between the provider page and the callback (the user closing the sign-in page, …).
    std::function<void()> beforeCallback;
    // When false, the browser does not open (the launcher answers false).
    bool opens = true;

    int opened = 0;
    QUrl lastAddress;
    int callbackStatus = 0;
    QString callbackPage;

    qk::Future<bool> open(const QUrl &url);
    void reset();

private:
    QNetworkAccessManager m_nam;
};
