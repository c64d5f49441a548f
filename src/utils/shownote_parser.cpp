/*
 * Parses HTML with gumbo and flattens the body into a list of blocks. visit walks the tree depth
 * first, passing the link in force down as an argument, and feeds text to a BlockBuilder, which
 * gathers spans until a block boundary flushes them into one trimmed block. Addresses written as
 * bare text become links too, unless they already stand inside one. The tree lives in a ParseArena
 * for the length of one parse, and the blocks hold their own copies of the text.
 */
#include "utils/shownote_parser.h"

#include <gumbo.h>

#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <vector>

QString ShownoteBlock::plainText() const
{
    QString out;
    for (const ShownoteSpan &span : m_spans)
        out += span.text();
    return out;
}

bool isShownoteSpace(char16_t c)
{
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// U+0085 counts here only, so it goes from the ends of a block but survives collapsing inside it.
bool isShownoteTrimSpace(char16_t c)
{
    return c == 0x85 || isShownoteSpace(c);
}

namespace {

// Every run of white space becomes one space.
QString collapseSpaces(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // The state starts afresh for each text node: "a \n b" becomes "a b", but a node "a " followed
    // by a node " b" keeps both spaces.
    bool inSpace = false;
    for (QChar ch : text) {
        if (isShownoteSpace(ch.unicode())) {
            if (!inSpace)
                out += u' ';
            inSpace = true;
        } else {
            out += ch;
            inSpace = false;
        }
    }
    return out;
}

bool isBareUrlEnd(char16_t c)
{
    return isShownoteSpace(c) || c == u'<' || c == u'>' || c == u'(' || c == u')';
}

// Length of a bare address ("https?://" and at least one more character) starting at i, or 0.
qsizetype bareUrlLengthAt(const QString &text, qsizetype i)
{
    static const QString kHttp = QStringLiteral("http");
    if (!QStringView(text).sliced(i).startsWith(kHttp))
        return 0;
    qsizetype j = i + 4;
    if (j < text.size() && text[j] == u's')
        ++j;
    if (!QStringView(text).sliced(j).startsWith(u"://"))
        return 0;
    j += 3;
    const qsizetype start = j;
    while (j < text.size() && !isBareUrlEnd(text[j].unicode()))
        ++j;
    return j > start ? j - i : 0;
}

// Collects the spans of the block being built. The tree walk must call flush at each boundary and
// once at the end, or the text on both sides runs together or is lost.
class BlockBuilder
{
public:
    QList<ShownoteBlock> blocks;

    void appendText(const QString &raw, const std::optional<QString> &link)
    {
        const QString text = collapseSpaces(raw);
        if (text.isEmpty())
            return;
        // Text inside an anchor is not searched for addresses: the anchor's target covers all of
        // it.
        if (link) {
            m_spans.append(ShownoteSpan(text, link));
            return;
        }
        qsizetype plainStart = 0;
        qsizetype i = 0;
        while (i < text.size()) {
            // Every match begins with 'h'; skip ahead cheaply.
            const qsizetype h = text.indexOf(u'h', i);
            if (h < 0)
                break;
            const qsizetype len = bareUrlLengthAt(text, h);
            if (len == 0) {
                // A failed match moves only i, so the character stays in the pending plain run.
                i = h + 1;
                continue;
            }
            if (h > plainStart)
                m_spans.append(ShownoteSpan(text.mid(plainStart, h - plainStart)));
            const QString url = text.mid(h, len);
            m_spans.append(ShownoteSpan(url, url));
            i = plainStart = h + len;
        }
        if (plainStart < text.size())
            m_spans.append(ShownoteSpan(text.mid(plainStart)));
    }

    // Ends the current block: white space is cut from both ends, across spans if need be, and
    // spans left empty are dropped. A run of only white space, as between two tags, therefore adds
    // no block, and calling this twice in a row does no harm.
    void flush()
    {
        QList<ShownoteSpan> spans = std::move(m_spans);
        // A moved-from list has no promised content; clearing it gives the next block an empty
        // start.
        m_spans.clear();
        while (!spans.isEmpty()) {
            const QString &t = spans.first().text();
            qsizetype k = 0;
            while (k < t.size() && isShownoteTrimSpace(t[k].unicode()))
                ++k;
            if (k == t.size()) {
                spans.removeFirst();
                continue;
            }
            if (k > 0)
                spans.first() = ShownoteSpan(t.mid(k), spans.first().linkUrl());
            break;
        }
        while (!spans.isEmpty()) {
            const QString &t = spans.last().text();
            qsizetype k = t.size();
            while (k > 0 && isShownoteTrimSpace(t[k - 1].unicode()))
                --k;
            if (k == 0) {
                spans.removeLast();
                continue;
            }
            if (k < t.size())
                spans.last() = ShownoteSpan(t.left(k), spans.last().linkUrl());
            break;
        }
        if (!spans.isEmpty())
            blocks.append(ShownoteBlock(std::move(spans), listItem));
    }

    // Read at flush time, so it must change only right after a flush, or pending text gets the
    // wrong kind.
    bool listItem = false;

private:
    QList<ShownoteSpan> m_spans;
};

bool isBlockTag(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
        return true;
    default:
        return false;
    }
}

// Only absolute http and https addresses become links; anything else (javascript:, file:, relative
// paths) is treated like a missing href and the surrounding link, if any, stays.
bool isWebLink(const QString &href)
{
    if (href.isEmpty())
        return false;
    const QUrl url(href, QUrl::TolerantMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

void visit(const GumboNode *node, const std::optional<QString> &link, BlockBuilder &b);

void visitChildren(const GumboElement &el, const std::optional<QString> &link, BlockBuilder &b)
{
    for (unsigned i = 0; i < el.children.length; ++i)
        visit(static_cast<const GumboNode *>(el.children.data[i]), link, b);
}

void visit(const GumboNode *node, const std::optional<QString> &link, BlockBuilder &b)
{
    switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
        b.appendText(QString::fromUtf8(node->v.text.text), link);
        return;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        break;
    default:
        return; // comments, documents
    }
    const GumboElement &el = node->v.element;
    switch (el.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_HEAD:
        return;
    // A line break ends the block but not the list item: text after it in the same item becomes a
    // further block marked as a list item.
    case GUMBO_TAG_BR:
        b.flush();
        return;
    case GUMBO_TAG_A: {
        std::optional<QString> inner = link;
        if (const GumboAttribute *href = gumbo_get_attribute(&el.attributes, "href")) {
            const QString value = QString::fromUtf8(href->value).trimmed();
            if (isWebLink(value))
                inner = value;
        }
        visitChildren(el, inner, b);
        return;
    }
    case GUMBO_TAG_LI: {
        // Text before the item is flushed under the old flag, the item's own under the new one.
        // Restoring the saved value matters for nesting: in an item holding "a", an inner list and
        // "c", the "c" is still a list item.
        b.flush();
        const bool saved = b.listItem;
        b.listItem = true;
        visitChildren(el, link, b);
        b.flush();
        b.listItem = saved;
        return;
    }
    default:
        if (isBlockTag(el.tag)) {
            b.flush();
            visitChildren(el, link, b);
            b.flush();
        } else {
            visitChildren(el, link, b);
        }
    }
}

// Looks only at direct children of the root element; without a body there, the parse gives an
// empty list.
const GumboNode *findBody(const GumboNode *root)
{
    if (!root || root->type != GUMBO_NODE_ELEMENT)
        return nullptr;
    const GumboVector &children = root->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto *child = static_cast<const GumboNode *>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY)
            return child;
    }
    return nullptr;
}

// Gumbo allocates and frees many tiny nodes; a bump arena released in one go is markedly faster
// than the general heap for a whole document.
class ParseArena
{
public:
    ParseArena() = default;
    // A copy would free the same blocks a second time.
    ParseArena(const ParseArena &) = delete;
    ParseArena &operator=(const ParseArena &) = delete;
    ~ParseArena()
    {
        for (char *block : m_blocks)
            std::free(block);
    }

    void *allocate(size_t size)
    {
        // Rounds up to a multiple of 16 to keep each result aligned for any ordinary type: 20
        // becomes 32.
        size = (size + 15) & ~size_t(15);
        if (size > m_left) {
            // A request above 1 MiB gets a block of its own size; what was left of the previous
            // block stays unused.
            const size_t blockSize = std::max(size, kBlockSize);
            m_cursor = static_cast<char *>(std::malloc(blockSize));
            if (!m_cursor)
                std::abort(); // gumbo cannot recover from a failed allocation
            m_blocks.push_back(m_cursor);
            m_left = blockSize;
        }
        void *out = m_cursor;
        m_cursor += size;
        m_left -= size;
        return out;
    }

    static void *allocateFn(void *arena, size_t size)
    {
        return static_cast<ParseArena *>(arena)->allocate(size);
    }
    // Single frees do nothing; the memory goes with the arena.
    static void deallocateFn(void *, void *) {}

private:
    static constexpr size_t kBlockSize = size_t(1) << 20;
    std::vector<char *> m_blocks;
    char *m_cursor = nullptr;
    size_t m_left = 0;
};

} // namespace

QList<ShownoteBlock> parseShownote(const QString &html)
{
    // Must stay alive as long as the tree, which points into this buffer for its source positions.
    const QByteArray utf8 = html.toUtf8();
    ParseArena arena;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParseArena::allocateFn;
    options.deallocator = &ParseArena::deallocateFn;
    options.userdata = &arena;
    options.max_errors = 0; // parse errors are not used; recording them only costs time
    const GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    BlockBuilder builder;
    if (const GumboNode *body = findBody(output->root)) {
        visitChildren(body->v.element, std::nullopt, builder);
        // Picks up text after the last block element.
        builder.flush();
    }
    // The arena releases the whole tree at once.
    return builder.blocks;
}
