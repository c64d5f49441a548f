/*
 * Turns references written in entry HTML into relative resource paths and picks out the links that
 * play a word's pronunciation. mdictWordAudioReferences parses the entry once with gumbo and walks
 * the tree with nextNode, handing each anchor to qualifyingReference. That filter takes the sound
 * from onclick or href, normalises it only to test it, and drops example sounds and links of the
 * other accent. Nodes are borrowed from the ParsedHtml that made them, so it must outlive the
 * walk.
 */
#include "dict_reader/mdict_resource_refs.h"

#include "dict_reader/mdict_text.h"

#include <QRegularExpression>
#include <QStringList>

#include <gumbo.h>

#include <memory>
#include <vector>

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Percent-decoding of one URI component; the decoded bytes must be UTF-8.
std::optional<QString> percentDecode(const QString &text)
{
    if (!text.contains(u'%'))
        return text;
    QByteArray bytes;
    qsizetype plainStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%')
            continue;
        // Flushes the plain run before the escape. For "a%20b" this adds "a", the escape adds byte
        // 0x20, i moves to 3 and plainStart to 4, and the line after the loop adds "b".
        bytes += QStringView(text).mid(plainStart, i - plainStart).toUtf8();
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.append(char(hi << 4 | lo));
        i += 2;
        plainStart = i + 1;
    }
    bytes += QStringView(text).mid(plainStart).toUtf8();
    // One character may span several escapes, so validity is checked on the joined bytes; a lone
    // %FF is refused instead of becoming a replacement character.
    if (!mdict::isWellFormedUtf8(bytes))
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

const QString kSoundScheme = QStringLiteral("sound://");
const QString kExampleSegment = QStringLiteral("example/");
const QString kExample = QStringLiteral("example");
const QString kBritish = QStringLiteral("british");
const QString kAmerican = QStringLiteral("american");

QStringList classesOf(const GumboNode *node)
{
    const GumboAttribute *attr = gumbo_get_attribute(&node->v.element.attributes, "class");
    if (!attr)
        return {};
    return QString::fromUtf8(attr->value)
        .split(QRegularExpression(QStringLiteral("[ \t\n\f\r]+")), Qt::SkipEmptyParts);
}

bool hasClass(const GumboNode *node, const char *name)
{
    return classesOf(node).contains(QLatin1String(name));
}

QString attributeOf(const GumboNode *node, const char *name)
{
    const GumboAttribute *attr = gumbo_get_attribute(&node->v.element.attributes, name);
    return attr ? QString::fromUtf8(attr->value) : QString();
}

// The reference of a link: the sound named by an onclick of the form v0r.v(this, "path"), else href.
QString referenceOf(const GumboNode *link)
{
    static const QRegularExpression call(
        QStringLiteral("^v0r\\.v\\(\\s*this\\s*,\\s*(?:\"([^\"']*)\"|'([^\"']*)')\\s*\\)\\s*;?\\s*$"));
    const QString onclick = attributeOf(link, "onclick");
    if (!onclick.isEmpty()) {
        const auto match = call.match(onclick);
        if (match.hasMatch())
            return kSoundScheme + (match.hasCaptured(1) ? match.captured(1) : match.captured(2));
    }
    return attributeOf(link, "href");
}

// Searches the ancestors, not the link itself, and matches part of a class name, so "examples"
// counts too.
bool insideExample(const GumboNode *link)
{
    for (const GumboNode *node = link->parent; node && node->type == GUMBO_NODE_ELEMENT;
         node = node->parent) {
        for (const auto &name : classesOf(node)) {
            if (name.contains(kExample))
                return true;
        }
    }
    return false;
}

// The nearest element with an accent class wins, starting at the link itself; the file name
// decides only when none has one.
std::optional<QString> accentOf(const GumboNode *link, const QString &path)
{
    for (const GumboNode *node = link; node && node->type == GUMBO_NODE_ELEMENT; node = node->parent) {
        if (hasClass(node, "o-voice-BrE") || hasClass(node, "o-pron-BrE"))
            return kBritish;
        if (hasClass(node, "o-voice-NAmE") || hasClass(node, "o-pron-NAmE"))
            return kAmerican;
    }
    // The marker must be bounded by separators or the ends of the name: "cat_us_1.mp3" is
    // American, while "bus.mp3" has no marker.
    static const QRegularExpression marker(QStringLiteral("(?:^|[_-])(gb|us)(?=[_.-]|$)"));
    const QString last = path.section(u'/', -1).toLower();
    const auto match = marker.match(last);
    if (match.hasMatch())
        return match.captured(1) == u"gb" ? kBritish : kAmerican;
    return std::nullopt;
}

// The reference of a link when it is a word-pronunciation sound link of the wanted accent.
std::optional<QString> qualifyingReference(const GumboNode *link, const std::optional<QString> &accent)
{
    const QString reference = referenceOf(link);
    if (!reference.startsWith(kSoundScheme))
        return std::nullopt;
    const auto path = normalizeMdictResource(reference);
    if (!path || path->toLower().contains(kExampleSegment))
        return std::nullopt;
    if (hasClass(link, "o-voice-br") || hasClass(link, "o-voice-n_am") || insideExample(link))
        return std::nullopt;
    if (accent) {
        const auto found = accentOf(link, *path);
        if (found && *found != *accent)
            return std::nullopt;
    }
    return reference;
}

// Owns a gumbo tree together with the UTF-8 buffer it was parsed from. Gumbo nodes keep pointers
// into the source text, so the buffer has to live as long as the tree. A copy would destroy the
// same output twice, hence the deleted copy operations.
struct ParsedHtml
{
    QByteArray utf8;
    GumboOutput *output = nullptr;
    explicit ParsedHtml(const QString &html)
        : utf8(html.toUtf8())
    {
        output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    }
    ~ParsedHtml() { gumbo_destroy_output(&kGumboDefaultOptions, output); }
    ParsedHtml(const ParsedHtml &) = delete;
    ParsedHtml &operator=(const ParsedHtml &) = delete;
};

// The next element in document order after node (pre-order), or null at the end.
const GumboNode *nextNode(const GumboNode *node)
{
    // Only elements and the document are descended into; other nodes, such as text, count as
    // leaves. A parent met while climbing is therefore one of these two types, which the choice of
    // sibling vector below relies on.
    const GumboVector *children = node->type == GUMBO_NODE_ELEMENT    ? &node->v.element.children
                                  : node->type == GUMBO_NODE_DOCUMENT ? &node->v.document.children
                                                                      : nullptr;
    if (children && children->length > 0)
        return static_cast<const GumboNode *>(children->data[0]);
    while (node) {
        const GumboNode *parent = node->parent;
        if (!parent)
            return nullptr;
        const GumboVector &siblings =
            parent->type == GUMBO_NODE_ELEMENT ? parent->v.element.children : parent->v.document.children;
        const unsigned next = unsigned(node->index_within_parent) + 1;
        if (next < siblings.length)
            return static_cast<const GumboNode *>(siblings.data[next]);
        node = parent;
    }
    return nullptr;
}

} // namespace

std::optional<QString> normalizeMdictResource(const QString &reference)
{
    // Decoding comes first so that the checks below see what escapes hide: "%2e%2e/a.png" is
    // refused like "../a.png".
    auto decoded = percentDecode(reference);
    if (!decoded)
        return std::nullopt;
    QString text = decoded->replace(u'\\', u'/');
    // The scheme is removed before the colon test, which would otherwise refuse sound links along
    // with http: and data: addresses.
    if (text.startsWith(kSoundScheme))
        text = text.mid(kSoundScheme.size());
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c == u':')
            return std::nullopt;
    }
    if (text.startsWith(QStringLiteral("//")))
        return std::nullopt;
    QStringList collected;
    for (const auto &segment : text.split(u'/')) {
        if (segment.isEmpty() || segment == u".")
            continue;
        // "img/x/../a.png" becomes "img/a.png"; a ".." with nothing left to remove would climb out
        // of the dictionary.
        if (segment == u"..") {
            if (collected.isEmpty())
                return std::nullopt;
            collected.removeLast();
            continue;
        }
        collected.append(segment);
    }
    if (collected.isEmpty())
        return std::nullopt;
    return collected.join(u'/');
}

QCoro::Generator<QString> mdictWordAudioReferences(QString html, std::optional<QString> accent)
{
    // Held in the coroutine's frame, so the tree survives each co_yield. The parameters are taken
    // by value because the body can still be running after the caller's arguments are gone.
    const auto parsed = std::make_unique<ParsedHtml>(html);
    for (const GumboNode *node = parsed->output->document; node; node = nextNode(node)) {
        if (node->type != GUMBO_NODE_ELEMENT || node->v.element.tag != GUMBO_TAG_A)
            continue;
        auto reference = qualifyingReference(node, accent);
        if (reference)
            co_yield *reference;
    }
}

bool isOxfordEntry(const QString &html)
{
    return html.contains(QLatin1String("o-def-eng")) && html.contains(QLatin1String("o-def-simp"));
}
