/*
 * Plays the browser's part of a sign-in with two chained GET requests: the provider page first,
 * then the address behind the chosen link. The outcome lands in the public fields, which a test
 * polls after open has returned.
 */
#include "support/scripted_browser.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QTextDocumentFragment>

qk::Future<bool> ScriptedBrowser::open(const QUrl &url)
{
    ++opened;
    lastAddress = url;
    if (!opens)
        return qk::Future<bool>::ready(false);
    QNetworkReply *page = m_nam.get(QNetworkRequest(url));
    connect(page, &QNetworkReply::finished, this, [this, page] {
        page->deleteLater();
        static const QRegularExpression anchor(QStringLiteral("id=\"(\\w+)\" href=\"([^\"]+)\""));
        QUrl back;
        for (auto it = anchor.globalMatch(QString::fromUtf8(page->readAll())); it.hasNext();) {
            const auto m = it.next();
            // With "none" no id matches, so back stays an empty, invalid URL and no callback is
            // sent. The HTML round trip decodes entities, turning &amp; in the link into a plain
            // &.
            if (m.captured(1) == link)
                back = QUrl(QTextDocumentFragment::fromHtml(m.captured(2)).toPlainText());
        }
        if (!back.isValid())
            return;
        if (query)
            back.setQuery(*query);
        if (beforeCallback)
            beforeCallback();
        QNetworkReply *callback = m_nam.get(QNetworkRequest(back));
        connect(callback, &QNetworkReply::finished, this, [this, callback] {
            callback->deleteLater();
            callbackStatus = callback->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            callbackPage = QString::fromUtf8(callback->readAll());
        });
    });
    // The future is ready before the page has loaded; callbackStatus stays 0 until the receiver
    // has answered.
    return qk::Future<bool>::ready(true);
}

void ScriptedBrowser::reset()
{
    link = QStringLiteral("allow");
    query.reset();
    beforeCallback = {};
    opens = true;
    opened = callbackStatus = 0;
    lastAddress.clear();
    callbackPage.clear();
}
