#include "services/dict/mdict/mdict_document.h"

#include "dict_reader/mdict_resource_refs.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <gumbo.h>

namespace MdictDocument {

namespace {

QString escapeHtml(const QString &text, bool attribute)
{
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += attribute ? QLatin1String("&quot;") : QLatin1String("\"");
            break;
        case 0xA0:
            out += QLatin1String("&nbsp;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The link's escaping: the slash too.
QString escapeHref(const QString &text)
{
    return escapeHtml(text, true).replace(u'/', QLatin1String("&#47;"));
}

QString attributeOf(const GumboElement &element, const char *name)
{
    const GumboAttribute *attribute = gumbo_get_attribute(&element.attributes, name);
    return attribute ? QString::fromUtf8(attribute->value) : QString();
}

bool hasClass(const GumboElement &element, const char *name)
{
    const QString classes = attributeOf(element, "class");
    return classes.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)
        .contains(QLatin1String(name));
}

QString tagName(const GumboNode *node)
{
    const GumboElement &element = node->v.element;
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromLatin1(gumbo_normalized_tagname(element.tag));
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    const QString name = QString::fromUtf8(piece.data, qsizetype(piece.length)).toLower();
    static const QRegularExpression plain(QStringLiteral("^[a-z][a-z0-9-]*$"));
    return plain.match(name).hasMatch() ? name : QString();
}

QString textContent(const GumboNode *node)
{
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
        node->type == GUMBO_NODE_CDATA)
        return QString::fromUtf8(node->v.text.text);
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
        return {};
    QString text;
    for (unsigned i = 0; i < node->v.element.children.length; ++i)
        text += textContent(static_cast<const GumboNode *>(node->v.element.children.data[i]));
    return text;
}

// Removed with their content; style and link elements went to the head already.
bool isRemoved(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_META:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_LINK:
        return true;
    default:
        return false;
    }
}

bool isVoid(const QString &tag)
{
    static const QSet<QString> tags = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                       "input", "link", "meta", "param", "source", "track", "wbr"};
    return tags.contains(tag);
}

// A link as the browser will read it: tabs and line breaks dropped, controls and blanks trimmed.
// Kept when it is a fragment or names one of the schemes an entry may use.
std::optional<QString> cleanLink(const QString &href)
{
    QString text = href;
    text.remove(QRegularExpression(QStringLiteral("[\\t\\n\\r]")));
    qsizetype from = 0, to = text.size();
    while (from < to && text[from].unicode() <= 0x20)
        ++from;
    while (to > from && text[to - 1].unicode() <= 0x20)
        --to;
    text = text.mid(from, to - from);
    if (text.startsWith(u'#'))
        return text;
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const auto match = scheme.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    static const QSet<QString> allowed = {"entry", "bword", "sound", "http", "https"};
    if (!allowed.contains(match.captured(1).toLower()))
        return std::nullopt;
    return text;
}

struct Builder
{
    QString id;
    QString accent;
    DefinitionLanguage language;
    bool oxford = false;
    bool looseSheets = false;
    QStringList headItems;

    void collectHead(const GumboNode *node)
    {
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE &&
            node->type != GUMBO_NODE_DOCUMENT)
            return;
        const GumboVector &children =
            node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
        if (node->type == GUMBO_NODE_ELEMENT) {
            const GumboElement &element = node->v.element;
            if (element.tag == GUMBO_TAG_STYLE) {
                headItems.append(
                    QStringLiteral("<style>") +
                    rewriteCss(textContent(node), id).replace(QLatin1String("</"), QLatin1String("<\\/")) +
                    QStringLiteral("</style>"));
                return;
            }
            if (element.tag == GUMBO_TAG_LINK) {
                if (!looseSheets && attributeOf(element, "rel").toLower() == u"stylesheet") {
                    const QString url = resourceUrl(id, attributeOf(element, "href"));
                    if (!url.isEmpty())
                        headItems.append(QStringLiteral("<link rel=\"stylesheet\" href=\"") +
                                         escapeHref(url) + QStringLiteral("\">"));
                }
                return;
            }
        }
        for (unsigned i = 0; i < children.length; ++i)
            collectHead(static_cast<const GumboNode *>(children.data[i]));
    }

    void writeChildren(const GumboNode *node, QString &out)
    {
        const GumboVector &children = node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i)
            write(static_cast<const GumboNode *>(children.data[i]), out);
    }

    void write(const GumboNode *node, QString &out)
    {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            out += escapeHtml(QString::fromUtf8(node->v.text.text), false);
            return;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            break;
        default: // comments and the document itself never reach the output
            return;
        }
        const GumboElement &element = node->v.element;
        if (isRemoved(element.tag) || element.tag_namespace != GUMBO_NAMESPACE_HTML)
            return;
        if (oxford) {
            if (language == DefinitionLanguage::original && hasClass(element, "o-def-simp"))
                return;
            if (language == DefinitionLanguage::target && hasClass(element, "o-def-eng"))
                return;
        }
        const QString tag = tagName(node);
        if (tag.isEmpty())
            return;

        QList<QPair<QString, QString>> attributes;
        std::optional<QString> soundHref;
        if (element.tag == GUMBO_TAG_A) {
            static const QRegularExpression call(QStringLiteral(
                "^v0r\\.v\\(\\s*this\\s*,\\s*(?:\"([^\"']*)\"|'([^\"']*)')\\s*\\)\\s*;?\\s*$"));
            const auto match = call.match(attributeOf(element, "onclick"));
            if (match.hasMatch())
                soundHref = QStringLiteral("sound://") + match.captured(1) + match.captured(2);
        }
        static const QSet<QString> dropped = {"srcdoc", "srcset",   "formaction", "action",
                                              "target", "download", "ping",       "nonce"};
        static const QRegularExpression attributeName(QStringLiteral("^[a-z_:][a-z0-9_:.-]*$"));
        bool hrefSeen = false;
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto *a = static_cast<const GumboAttribute *>(element.attributes.data[i]);
            const QString name = QString::fromUtf8(a->name).toLower();
            QString value = QString::fromUtf8(a->value);
            if (name.startsWith(u"on") || dropped.contains(name) || !attributeName.match(name).hasMatch())
                continue;
            if (name == u"style")
                value = rewriteCss(value, id);
            else if (name == u"src")
                value = resourceUrl(id, value);
            else if (name == u"href") {
                hrefSeen = true;
                if (soundHref)
                    value = *soundHref;
                // Every link is cleaned, whatever the element (area, ...), not only anchors.
                const std::optional<QString> clean = cleanLink(value.trimmed());
                if (!clean)
                    continue;
                value = *clean;
            }
            attributes.append({name, value});
        }
        if (soundHref && !hrefSeen) {
            if (const auto clean = cleanLink(*soundHref))
                attributes.append({QStringLiteral("href"), *clean});
        }
        if (oxford && element.tag == GUMBO_TAG_A) {
            QString href;
            for (const auto &[name, value] : std::as_const(attributes)) {
                if (name == u"href")
                    href = value;
            }
            if (href.startsWith(u"sound://audio/example/") &&
                ((accent == u"american" && hasClass(element, "o-voice-br")) ||
                 (accent == u"british" && hasClass(element, "o-voice-n_am"))))
                return;
        }

        out += u'<' + tag;
        for (const auto &[name, value] : std::as_const(attributes))
            out += u' ' + name + QStringLiteral("=\"") + escapeHtml(value, true) + u'"';
        out += u'>';
        if (isVoid(tag))
            return;
        writeChildren(node, out);
        out += QStringLiteral("</") + tag + u'>';
    }
};

QString nonce()
{
    QByteArray bytes(18, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 18 / 4);
    // 18 bytes: the last two are filled on their own.
    const quint32 tail = QRandomGenerator::system()->generate();
    bytes[16] = char(tail & 0xFF);
    bytes[17] = char((tail >> 8) & 0xFF);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

} // namespace

QString origin()
{
    return QLatin1String(kScheme) + QStringLiteral("://") + QLatin1String(kHost);
}

QString documentUrl(const QString &id)
{
    return origin() + u'/' + id + u'/';
}

QString resourceUrl(const QString &id, const QString &reference, const QString &base)
{
    if (reference.startsWith(QLatin1String("data:image/")))
        return reference;
    QString path = reference;
    if (!path.startsWith(u'/') && !base.isEmpty())
        path = base + u'/' + path;
    const std::optional<QString> normalized = normalizeMdictResource(path);
    if (!normalized)
        return {};
    QUrl url;
    url.setScheme(QLatin1String(kScheme));
    url.setHost(QLatin1String(kHost));
    url.setPath(u'/' + id + u'/' + *normalized, QUrl::DecodedMode);
    return url.toString(QUrl::FullyEncoded);
}

std::optional<QString> resourcePath(const QString &url, const QString &id)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String(kScheme) ||
        parsed.host() != QLatin1String(kHost))
        return std::nullopt;
    const QString path = parsed.path(QUrl::FullyEncoded);
    const QString own = u'/' + id;
    if (path == own)
        return QStringLiteral("/");
    if (path.startsWith(own + u'/'))
        return path.mid(own.size());
    return std::nullopt;
}

bool allowsNavigation(const QString &url, const QString &id)
{
    if (url == u"about:blank")
        return true;
    return resourcePath(url, id) == QStringLiteral("/");
}

std::optional<QString> lookupTarget(const QString &value)
{
    const QByteArray raw = value.toUtf8();
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes.append(raw[i]);
            continue;
        }
        if (i + 2 >= raw.size() || !std::isxdigit(uchar(raw[i + 1])) || !std::isxdigit(uchar(raw[i + 2])))
            return std::nullopt;
        bytes.append(char(QByteArray(raw.constData() + i + 1, 2).toInt(nullptr, 16)));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    const qsizetype hash = text.indexOf(u'#');
    return hash < 0 ? text : text.left(hash);
}

QString rewriteCss(const QString &css, const QString &id, const QString &base)
{
    static const QRegularExpression imports(QStringLiteral("@import\\s[^;]*;?"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression urls(QStringLiteral("url\\(\\s*['\"]?([^'\")]*)['\"]?\\s*\\)"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString text = css;
    text.remove(imports);
    QString out;
    qsizetype last = 0;
    auto it = urls.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        out += QStringView(text).mid(last, match.capturedStart() - last);
        out += QStringLiteral("url(\"") + resourceUrl(id, match.captured(1).trimmed(), base) +
               QStringLiteral("\")");
        last = match.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

QString build(const MdictEntry &entry, const QString &accent, bool dark,
              DefinitionLanguage definitionLanguage, const QString &script)
{
    const QString id = entry.bundle.id;
    QStringList looseSheets;
    for (const QString &file : entry.bundle.files) {
        if (file.toLower().endsWith(QLatin1String(".css")))
            looseSheets.append(file);
    }
    const QByteArray utf8 = entry.html.toUtf8();
    GumboOutput *output =
        gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));

    Builder builder{id, accent, definitionLanguage, isOxfordEntry(entry.html), !looseSheets.isEmpty(), {}};
    builder.collectHead(output->document);
    for (const QString &sheet : std::as_const(looseSheets)) {
        const QString url = resourceUrl(id, sheet);
        if (!url.isEmpty())
            builder.headItems.append(QStringLiteral("<link rel=\"stylesheet\" href=\"") + escapeHref(url) +
                                     QStringLiteral("\">"));
    }
    QString body;
    const GumboNode *root = output->root;
    for (unsigned i = 0; root && i < root->v.element.children.length; ++i) {
        const auto *child = static_cast<const GumboNode *>(root->v.element.children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY)
            builder.writeChildren(child, body);
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);

    const QString key = nonce();
    const QString host = origin();
    const QString policy = QStringLiteral("default-src 'none'; script-src 'nonce-") + key +
                           QStringLiteral("'; style-src 'unsafe-inline' ") + host +
                           QStringLiteral("; img-src ") + host + QStringLiteral(" data:; font-src ") + host +
                           QStringLiteral(" data:; connect-src 'none'; base-uri 'none'; form-action 'none'");
    const QString text = dark ? QStringLiteral("#eeeeee") : QStringLiteral("#222222");
    const QString background = dark ? QStringLiteral("#202020") : QStringLiteral("#ffffff");
    QString html =
        QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, "
                       "maximum-scale=1\">\n<meta http-equiv=\"Content-Security-Policy\" content=\"") +
        escapeHtml(policy, true) + QStringLiteral("\">\n<style>") +
        QStringLiteral("html,body{margin:0;padding:0;overflow-x:hidden;font:16px -apple-system,sans-serif;"
                       "overflow-wrap:anywhere;color:") +
        text + QStringLiteral(";background:") + background +
        QStringLiteral(";}body{padding:4px 0 16px;}img{max-width:100%;height:auto;}a{cursor:pointer;}"
                       "table{max-width:100%;}*{box-sizing:border-box;}</style>\n") +
        builder.headItems.join(u'\n') +
        QStringLiteral(
            "\n<style>\n"
            "/* Keep Oxford header badges compact without shrinking the headword or sense icons. */\n"
            ".o-headword .o-head-symbols { font-size: 14px; gap: 4px; }\n"
            ".o-headword .o-head-symbols .o-symbol img { height: 18px; max-height: 18px; width: auto; }\n"
            "/* Header tooltips must open into the WebView, not above its clipped top edge. */\n"
            ".o-headword .o-head-symbols .o-symbol-tip { top: calc(100% + 6px); bottom: auto; }\n"
            ".o-pos-switch { touch-action: pan-y; }\n"
            "</style>\n");
    if (dark)
        html += QStringLiteral("<style>body{filter:invert(.88) hue-rotate(180deg);background:#fff;color:#222}"
                               "img{filter:invert(1) hue-rotate(180deg)}</style>");
    html += QStringLiteral("\n</head><body>") + body + QStringLiteral("<script nonce=\"") + key +
            QStringLiteral("\">") + script + QStringLiteral("</script></body></html>");
    return html;
}

} // namespace MdictDocument
