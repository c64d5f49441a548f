// The public podcast catalogue's search, on a network client of its own: none of the application
// server's headers or tokens go to the outside service. Its reply is capped and its covers must be
// http or https addresses.
#pragma once

#include "models/podcast_records.h"
#include "platform/future.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QString>

#include <memory>

class AppleCatalogSearch
{
public:
    static constexpr int kConnectTimeoutMs = 8000;
    static constexpr int kReceiveTimeoutMs = 10000;
    static constexpr int kResultLimit = 25;
    // Replies larger than this are no answer of the catalogue.
    static constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

    // An empty base address gives the selected environment's.
    explicit AppleCatalogSearch(QString baseUrl = {});
    ~AppleCatalogSearch();

    const QString &baseUrl() const { return m_baseUrl; }
    qk::Future<QList<SearchShowItem>> search(const QString &term, const QString &country);

private:
    QCoro::Task<QList<SearchShowItem>> run(QString term, QString country);
    QString m_baseUrl;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

// "us" first, then the native language's storefront ("cn" for zh-Hans, "jp" for ja).
QStringList appleSearchStorefronts(const QString &nativeLang);
// In list order, one item per collection id (the first storefront's), at most 50.
QList<SearchShowItem> mergeAppleSearchResults(const QList<QList<SearchShowItem>> &lists);
