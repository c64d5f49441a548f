// The entry document: hostile records come out with no script but ours, no event handler, no link
// or resource outside the dictionary (checked by parsing the output again); style sheets, Oxford
// definitions and the addresses of the MDict host.
#include "services/dict/mdict/mdict_document.h"

#include <QRegularExpression>
#include <QTest>

#include <gumbo.h>

namespace {

// Builds entry documents from small HTML records with MdictDocument, parses the output again with
// Gumbo and checks the resulting tree instead of trusting string searches alone. A record goes
// through entryOf and MdictDocument::build to inspect, which starts the recursive walk; walk fills
// one Found with counts, links, classes and a list of rule breaches that the tests expect to be
// empty. Style sheet rewriting and the address functions are checked directly on strings. The
// tests share no state, so they can run in any order.
MdictEntry entryOf(const QString &html, QStringList files = {QStringLiteral("D.mdx")})
{
    MdictEntry entry;
    entry.bundle.id = QString(64, u'a');
    entry.bundle.files = std::move(files);
    entry.headword = QStringLiteral("word");
    entry.html = html;
    return entry;
}

struct Found
{
    int scripts = 0;
    // Holds the nonce of the last script met, so it identifies the script only once the count is
    // known to be 1.
    QString scriptNonce;
    QStringList problems;
    QStringList classes;
    QStringList hrefs;
};

// The pattern is anchored at the start, so a leading space or a tab inside the scheme fails to
// match. A relative address such as page.html and an empty href are refused too.
bool allowedLink(const QString &href)
{
    return href.startsWith(u'#') || QRegularExpression(QStringLiteral("^(entry|bword|sound|http|https):"),
                                                       QRegularExpression::CaseInsensitiveOption)
                                        .match(href)
                                        .hasMatch();
}

bool allowedResource(const QString &url)
{
    // The slash after the origin is part of the prefix, so a longer host name that merely begins
    // with the same text does not pass. Empty is accepted because rewriting turns a refused
    // address into an empty one. Relative and "//host" addresses fail.
    return url.isEmpty() || url.startsWith(MdictDocument::origin() + u'/') || url.startsWith(u"data:image/");
}

void walk(const GumboNode *node, Found &found)
{
    if (node->type != GUMBO_NODE_ELEMENT)
        return;
    // The node's data is a union; its element member may be read only after the type check above.
    const GumboElement &e = node->v.element;
    const QString tag = QString::fromLatin1(gumbo_normalized_tagname(e.tag));
    if (e.tag == GUMBO_TAG_SCRIPT) {
        ++found.scripts;
        if (const GumboAttribute *n = gumbo_get_attribute(&e.attributes, "nonce"))
            found.scriptNonce = QString::fromUtf8(n->value);
    }
    for (GumboTag bad : {GUMBO_TAG_IFRAME, GUMBO_TAG_OBJECT, GUMBO_TAG_EMBED, GUMBO_TAG_BASE, GUMBO_TAG_SVG,
                         GUMBO_TAG_MATH, GUMBO_TAG_FORM, GUMBO_TAG_VIDEO, GUMBO_TAG_AUDIO, GUMBO_TAG_FRAME}) {
        if (e.tag == bad)
            found.problems << QStringLiteral("element ") + tag;
    }
    // The lookup returns null for a missing attribute, so the existence test has to stay in front
    // of the one that reads the value.
    if (e.tag == GUMBO_TAG_META && gumbo_get_attribute(&e.attributes, "http-equiv") &&
        QString::fromUtf8(gumbo_get_attribute(&e.attributes, "http-equiv")->value).toLower() == u"refresh")
        found.problems << QStringLiteral("meta refresh");
    for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto *a = static_cast<const GumboAttribute *>(e.attributes.data[i]);
        const QString name = QString::fromUtf8(a->name).toLower();
        // Gumbo has already decoded character references, so "jav&#x09;ascript:" arrives here with
        // a real tab and is judged as a browser would see it.
        const QString value = QString::fromUtf8(a->value);
        // Testing the "on" prefix covers every event handler without a list of names to maintain.
        if (name.startsWith(u"on") || name == u"srcset" || name == u"srcdoc" || name == u"action" ||
            name == u"formaction")
            found.problems << QStringLiteral("attribute ") + name;
        // A link element's href loads a resource, so it is held to the resource rule further down
        // and left out of the collected links.
        if (name == u"href" && e.tag != GUMBO_TAG_LINK) {
            found.hrefs << value;
            if (!allowedLink(value))
                found.problems << QStringLiteral("href ") + value;
        }
        if ((name == u"src" || (name == u"href" && e.tag == GUMBO_TAG_LINK)) && !allowedResource(value))
            found.problems << QStringLiteral("resource ") + value;
        if (name == u"class")
            found.classes << value.split(u' ', Qt::SkipEmptyParts);
        if (name == u"style" && (value.contains(u"@import", Qt::CaseInsensitive)))
            found.problems << QStringLiteral("style import");
    }
    if (e.tag == GUMBO_TAG_STYLE) {
        QString css;
        // Style content is raw text to the parser, so the sheet sits in text children and is
        // joined before it is searched.
        for (unsigned i = 0; i < e.children.length; ++i) {
            const auto *c = static_cast<const GumboNode *>(e.children.data[i]);
            if (c->type == GUMBO_NODE_TEXT)
                css += QString::fromUtf8(c->v.text.text);
        }
        if (css.contains(u"@import", Qt::CaseInsensitive))
            found.problems << QStringLiteral("import");
        // Matches only the double-quoted form, which is the form rewriteCss produces in the rows
        // of cssUrls.
        auto urls = QRegularExpression(QStringLiteral("url\\(\"([^\"]*)\"\\)")).globalMatch(css);
        while (urls.hasNext()) {
            const QString url = urls.next().captured(1);
            if (!allowedResource(url))
                found.problems << QStringLiteral("css url ") + url;
        }
    }
    for (unsigned i = 0; i < e.children.length; ++i)
        walk(static_cast<const GumboNode *>(e.children.data[i]), found);
}

Found inspect(const QString &html)
{
    // Gumbo's tree keeps pointers into its input, so this buffer must outlive the output; a
    // temporary passed straight to the parser would leave them dangling.
    const QByteArray utf8 = html.toUtf8();
    GumboOutput *output = gumbo_parse(utf8.constData());
    Found found;
    walk(output->root, found);
    // The tree can go now because walk copied what it needed into QStrings. The options must be
    // the ones used for parsing, and gumbo_parse uses the defaults.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return found;
}

} // namespace

class TstMdictDocument : public QObject
{
    Q_OBJECT

private slots:
    void hostileRecordsComeOutHarmless_data()
    {
        QTest::addColumn<QString>("html");
        QTest::newRow("script") << "<b>x</b><script>alert(1)</script>";
        QTest::newRow("event handlers") << "<img src=a.png onerror=alert(1)><div ONCLICK='x()'>d</div>";
        // Three spellings that a plain prefix test would miss: an encoded tab, capitals and a
        // leading space.
        QTest::newRow("javascript link with entities")
            << "<a href='jav&#x09;ascript:alert(1)'>a</a><a href='JAVASCRIPT:x'>b</a><a href=' "
               "javascript:x'>c</a>";
        QTest::newRow("tab inside the scheme") << "<a href=\"java\tscript:alert(1)\">a</a>";
        // The style element ends at its first closing tag, so the script that follows is an
        // element of its own and the last closing tag is a stray.
        QTest::newRow("style breaking out") << "<style>b{color:red}</style><script>x()</script></style>";
        // MathML's mtext switches the parser back to HTML rules, so the img inside it is an
        // ordinary image with a handler.
        QTest::newRow("svg and math") << "<svg><script>x()</script><a xlink:href='javascript:x'>s</a></svg>"
                                         "<math><mtext><img src=x onerror=y></mtext></math>";
        // The noscript part reads differently with scripting on: its content is then raw text that
        // ends at the closing tag inside the title, which turns the img into a real element.
        QTest::newRow("noscript and template")
            << "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></p></noscript>"
               "<template><script>x()</script><img src=//evil/a.png></template>";
        QTest::newRow("base, meta refresh, form")
            << "<base href=http://evil/><meta http-equiv=refresh content='0;url=http://evil/'>"
               "<form action=http://evil/><button formaction=http://evil/>go</button></form>";
        QTest::newRow("srcset, iframe, object")
            << "<img srcset='http://evil/a.png 2x'><iframe src=http://evil/>"
               "</iframe><object data=http://evil/></object><embed src=x>";
        QTest::newRow("css imports and web urls")
            << "<style>@import url(http://evil/a.css); @IMPORT 'b.css'; p{background:url( "
               "'http://evil/x.png' )}"
               "</style><p style=\"background:url(http://evil/y.png)\">p</p>";
        QTest::newRow("area and frames")
            << "<map><area href=javascript:x></map><frameset><frame src=http://evil/>";
        QTest::newRow("web image") << "<img src=http://evil/a.png><img src='//evil/b.png'>";
    }
    void hostileRecordsComeOutHarmless()
    {
        QFETCH(QString, html);
        const QString document =
            MdictDocument::build(entryOf(html), QStringLiteral("american"), false,
                                 DefinitionLanguage::bilingual, QStringLiteral("window.qk=1;"));
        const Found found = inspect(document);
        // The one script is the text passed to build. Zero would mean it was lost, two that a
        // script of the record survived.
        QCOMPARE(found.scripts, 1);
        // The policy must name the same nonce the script element carries, or a browser would
        // refuse to run it.
        QVERIFY(document.contains(QStringLiteral("script-src 'nonce-") + found.scriptNonce + u'\''));
        QVERIFY2(found.problems.isEmpty(), qPrintable(found.problems.join(u", ") + u"\n" + document));
    }

    void linksKeepOnlyTheirSchemes()
    {
        const QString document = MdictDocument::build(
            entryOf("<a href='entry://run'>1</a><a href='sound://a.mp3'>2</a><a href='#top'>3</a>"
                    "<a href='page.html'>4</a><a href='https://example.org/x'>5</a>"
                    "<a onclick=\"v0r.v(this, 'uk/run.mp3')\">6</a>"),
            QStringLiteral("american"), false, DefinitionLanguage::bilingual, {});
        // Six links go in and five come out, in document order: the relative page.html loses its
        // href, while the onclick player call becomes a sound link built from its second argument.
        QCOMPARE(inspect(document).hrefs, QStringList({"entry://run", "sound://a.mp3", "#top",
                                                       "https://example.org/x", "sound://uk/run.mp3"}));
    }

    void styleSheets()
    {
        // An inline style's "</" cannot close the style element.
        const QString inlined =
            MdictDocument::build(entryOf("<style>b::after{content:\"</x>\"}</style>b"),
                                 QStringLiteral("american"), false, DefinitionLanguage::bilingual, {});
        // In CSS an escaped slash is still a slash, so the string keeps its value while the HTML
        // parser no longer sees a closing tag.
        QVERIFY(inlined.contains(QStringLiteral("content:\"<\\/x>\"")));
        // Loose sheets replace the entry's own links, in file order.
        const QString loose =
            MdictDocument::build(entryOf("<link rel=stylesheet href=own.css>b", {"D.mdx", "b.css", "A.CSS"}),
                                 QStringLiteral("american"), false, DefinitionLanguage::bilingual, {});
        const QString id(64, u'a');
        // The slash is written as a character reference in the attribute, so a search of the raw
        // text has to use that spelling.
        const qsizetype b = loose.indexOf(id + QStringLiteral("&#47;b.css"));
        const qsizetype a = loose.indexOf(id + QStringLiteral("&#47;A.CSS"));
        // A missing sheet gives -1, which fails either half. b.css before A.CSS shows the order of
        // the file list is kept, not sorted.
        QVERIFY(b > 0 && a > b);
        QVERIFY(!loose.contains(u"own.css"));
        // With only D.mdx in the bundle there is no loose sheet, so the entry's own link stays,
        // resolved under the dictionary's id. The rel value matches in any case.
        const QString own =
            MdictDocument::build(entryOf("<link rel=StyleSheet href=own.css>b"), QStringLiteral("american"),
                                 false, DefinitionLanguage::bilingual, {});
        QVERIFY(own.contains(id + QStringLiteral("&#47;own.css")));
    }

    void cssUrls_data()
    {
        QTest::addColumn<QString>("css");
        QTest::addColumn<QString>("expected");
        const QString at = MdictDocument::origin() + u'/' + QString(64, u'a');
        // The sheet lies in the folder "css", the last argument of rewriteCss below, so
        // "../img/a.png" climbs out of it and becomes "img/a.png" under the id.
        QTest::newRow("relative to the sheet") << "p{background:url(../img/a.png)}"
                                               << "p{background:url(\"" + at + "/img/a.png\")}";
        QTest::newRow("web address emptied") << "p{background:url('http://evil/x.png')}"
                                             << "p{background:url(\"\")}";
        QTest::newRow("data image kept") << "p{background:url(data:image/png;base64,AA==)}"
                                         << "p{background:url(\"data:image/png;base64,AA==\")}";
        QTest::newRow("other data emptied") << "p{background:url(data:text/html,x)}"
                                            << "p{background:url(\"\")}";
        // The whole statement goes, its semicolon included, and the rule after it stays intact.
        QTest::newRow("import removed") << "@import 'x.css';p{}"
                                        << "p{}";
    }
    void cssUrls()
    {
        QFETCH(QString, css);
        QFETCH(QString, expected);
        QCOMPARE(MdictDocument::rewriteCss(css, QString(64, u'a'), QStringLiteral("css")), expected);
    }

    void oxfordDefinitionsFollowTheLanguage_data()
    {
        QTest::addColumn<DefinitionLanguage>("language");
        QTest::addColumn<bool>("english");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("original") << DefinitionLanguage::original << true << false;
        QTest::newRow("target") << DefinitionLanguage::target << false << true;
        QTest::newRow("bilingual") << DefinitionLanguage::bilingual << true << true;
    }
    void oxfordDefinitionsFollowTheLanguage()
    {
        QFETCH(DefinitionLanguage, language);
        QFETCH(bool, english);
        QFETCH(bool, chinese);
        // The second span has two classes, so the definition class must be found within a list and
        // not only as the whole attribute.
        const QString html = "<span class='o-def-eng'>a fruit</span><span class='x o-def-simp'>苹果</span>"
                             "<a class='o-voice-br' href='sound://audio/example/b.mp3'>uk</a>"
                             "<a class='o-voice-n_am' href='sound://audio/example/a.mp3'>us</a>";
        const Found found =
            inspect(MdictDocument::build(entryOf(html), QStringLiteral("american"), false, language, {}));
        QCOMPARE(found.classes.contains(u"o-def-eng"), english);
        QCOMPARE(found.classes.contains(u"o-def-simp"), chinese);
        // The accent is "american" in each row, so only the n_am voice remains, whichever
        // definitions are shown.
        QCOMPARE(found.hrefs, QStringList{"sound://audio/example/a.mp3"});
    }

    void buildsDifferOnlyInTheirNonces()
    {
        const MdictEntry entry = entryOf("<b>x</b>");
        const QString one =
            MdictDocument::build(entry, QStringLiteral("british"), true, DefinitionLanguage::bilingual, {});
        const QString two =
            MdictDocument::build(entry, QStringLiteral("british"), true, DefinitionLanguage::bilingual, {});
        QVERIFY(one != two);
        // The lookbehind finds the nonce in both the policy and the attribute but leaves the text
        // before it in place, so only the 24 characters are replaced.
        const QRegularExpression nonce(QStringLiteral("(?<=nonce-|nonce=\")[A-Za-z0-9_-]{24}"));
        QString a = one, b = two;
        QCOMPARE(a.replace(nonce, "N"), b.replace(nonce, "N"));
        QVERIFY(one.contains(u"invert(.88)"));
    }

    void addresses()
    {
        const QString id(64, u'a');
        const QString other(64, u'b');
        const QString doc = MdictDocument::documentUrl(id);
        QCOMPARE(MdictDocument::resourcePath(doc, id), std::optional<QString>(QStringLiteral("/")));
        // The path comes back still percent-encoded, with its leading slash: the space stays
        // "%20".
        QCOMPARE(MdictDocument::resourcePath(MdictDocument::resourceUrl(id, "img/a b.png"), id),
                 std::optional<QString>(QStringLiteral("/img/a%20b.png")));
        QVERIFY(!MdictDocument::resourcePath(MdictDocument::documentUrl(other), id));
        // Host and id are right here, so the refusal comes from the scheme alone.
        QVERIFY(!MdictDocument::resourcePath(
            QStringLiteral("https://") + MdictDocument::kHost + u'/' + id + u'/', id));
        // The id must be a complete path segment; merely beginning with it is not enough.
        QVERIFY(
            !MdictDocument::resourcePath(MdictDocument::origin() + u'/' + id + QStringLiteral("extra/"), id));
        QVERIFY(MdictDocument::allowsNavigation(doc, id));
        QVERIFY(MdictDocument::allowsNavigation(QStringLiteral("about:blank"), id));
        QVERIFY(!MdictDocument::allowsNavigation(MdictDocument::resourceUrl(id, "a.png"), id));
        // A path that climbs above the dictionary's root gives an empty address.
        QVERIFY(MdictDocument::resourceUrl(id, "../../x").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstMdictDocument)
#include "tst_mdict_document.moc"
