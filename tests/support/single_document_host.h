// A host for an MDict web view that serves one document at its dictionary's document address and
// nothing else, lets the page navigate only within that dictionary, and keeps what the page posts.
#pragma once

#include "services/dict/mdict/mdict_document.h"
#include "web_module/web_module.h"

#include <QList>
#include <QPair>

class SingleDocumentHost final : public MdictPageHost
{
public:
    SingleDocumentHost(QString dictionaryId, QByteArray document, QString mimeType)
        : m_id(std::move(dictionaryId))
        , m_document(std::move(document))
        , m_mimeType(std::move(mimeType))
    {}

    qk::Future<std::optional<MdictPageResource>> serve(const QUrl &url) override
    {
        const auto path = MdictDocument::resourcePath(url.toString(QUrl::FullyEncoded), m_id);
        if (path && *path == u"/")
            return qk::Future<std::optional<MdictPageResource>>::ready(
                MdictPageResource{m_document, m_mimeType});
        return qk::Future<std::optional<MdictPageResource>>::ready(std::nullopt);
    }
    void onMessage(const QString &kind, const QVariant &value) override { messages.append({kind, value}); }
    bool allowsNavigation(const QUrl &url) override
    {
        return MdictDocument::allowsNavigation(url.toString(QUrl::FullyEncoded), m_id);
    }
    void onAtTopChanged(bool atTop) override { atTopReports.append(atTop); }

    QList<QPair<QString, QVariant>> messages;
    QList<bool> atTopReports;

private:
    QString m_id;
    QByteArray m_document;
    QString m_mimeType;
};
