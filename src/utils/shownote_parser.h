// Turns an episode's HTML description into plain paragraphs and list items with links. Only http
// and https links are kept, so a feed cannot smuggle javascript: or file: addresses into a view.
#pragma once

#include <QList>
#include <QString>

#include <optional>

class ShownoteSpan
{
public:
    explicit ShownoteSpan(QString text, std::optional<QString> linkUrl = std::nullopt)
        : m_text(std::move(text))
        , m_linkUrl(std::move(linkUrl))
    {}
    const QString &text() const { return m_text; }
    const std::optional<QString> &linkUrl() const { return m_linkUrl; }
    bool operator==(const ShownoteSpan &) const = default;

private:
    QString m_text;
    std::optional<QString> m_linkUrl;
};

class ShownoteBlock
{
public:
    ShownoteBlock(QList<ShownoteSpan> spans, bool isListItem)
        : m_spans(std::move(spans))
        , m_listItem(isListItem)
    {}
    const QList<ShownoteSpan> &spans() const { return m_spans; }
    bool isListItem() const { return m_listItem; }
    QString plainText() const;
    bool operator==(const ShownoteBlock &) const = default;

private:
    QList<ShownoteSpan> m_spans;
    bool m_listItem;
};

QList<ShownoteBlock> parseShownote(const QString &html);

// Whether c counts as white space in the collapsing rule (the "\s" class of the bare-link pattern).
bool isShownoteSpace(char16_t c);
// Whether c counts as white space when a block is trimmed (also U+0085).
bool isShownoteTrimSpace(char16_t c);
