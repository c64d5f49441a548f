// The layers of src/ as the README draws them, checked on the sources' own #include lines: the
// platform floor includes nothing above it, records know no service, services know no widget and
// no page, shared widgets know no page and of the application only its theme and translations,
// glyphs are asked for through the glyph module, and the web-engine module is reached only through
// its interface.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct LayerRule
{
    // The files the rule is about: every source under this folder of src/ ("" is every source).
    QString layer;
    // Includes that start with one of these are refused ("" refuses every include)...
    QStringList refused;
    // ...unless they start with one of these.
    QStringList allowed;
    // What the rule keeps, for the failure message.
    QString why;
};

const QList<LayerRule> &layerRules()
{
    static const QList<LayerRule> rules{
        {QStringLiteral("platform/"),
         {QString()},
         {QStringLiteral("platform/")},
         QStringLiteral("the platform floor includes nothing above it")},
        {QStringLiteral("models/"),
         {QStringLiteral("services/"), QStringLiteral("widgets/"), QStringLiteral("features/"),
          QStringLiteral("web_module/")},
         {},
         QStringLiteral("records include no service")},
        {QStringLiteral("services/"),
         {QStringLiteral("widgets/"), QStringLiteral("features/"), QStringLiteral("web_module/")},
         {},
         QStringLiteral("services know no widget and no page")},
        {QStringLiteral("widgets/"),
         {QStringLiteral("features/"), QStringLiteral("web_module/"), QStringLiteral("app/")},
         {QStringLiteral("app/theme/"), QStringLiteral("app/localization/")},
         QStringLiteral("shared widgets know no page; of the application only its theme and translations")},
        {QString(),
         {QStringLiteral("widgets/glyphs/glyph_sets.h")},
         {},
         QStringLiteral("glyphs are asked for by name through widgets/glyphs/glyphs.h")},
        {QString(),
         {QStringLiteral("web_module/")},
         {QStringLiteral("web_module/web_module.h")},
         QStringLiteral("the web-engine module is loaded on first use and reached through its interface")},
    };
    return rules;
}

bool startsWithAny(const QString &text, const QStringList &prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const QString &prefix) { return text.startsWith(prefix); });
}

QString topFolder(const QString &path)
{
    return path.section(u'/', 0, 0);
}

// The quoted includes of one source, as written. Lines that only mention an include (comments,
// strings) do not count: the directive must open the line.
QStringList quotedIncludes(const QString &filePath)
{
    static const QRegularExpression directive(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""));
    QFile file(filePath);
    QStringList out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    while (!file.atEnd()) {
        const QRegularExpressionMatch match = directive.match(QString::fromUtf8(file.readLine()));
        if (match.hasMatch())
            out << match.captured(1);
    }
    return out;
}

// Every include under root that a rule refuses, as "file -> include (why)". Includes within a
// file's own top folder are that folder's business and are not checked.
QStringList layerViolations(const QString &root, const QList<LayerRule> &rules)
{
    QStringList out;
    const QDir base(root);
    QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = base.relativeFilePath(it.next());
        for (const QString &include : quotedIncludes(base.filePath(file))) {
            if (!include.contains(u'/') || topFolder(include) == topFolder(file))
                continue;
            for (const LayerRule &rule : rules) {
                if (file.startsWith(rule.layer) && startsWithAny(include, rule.refused) &&
                    !startsWithAny(include, rule.allowed))
                    out << QStringLiteral("%1 -> %2 (%3)").arg(file, include, rule.why);
            }
        }
    }
    out.sort();
    return out;
}

bool writeSource(const QString &root, const QString &path, const QByteArray &text)
{
    const QString full = root + u'/' + path;
    if (!QDir().mkpath(QFileInfo(full).absolutePath()))
        return false;
    QFile file(full);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

class TstLayerIncludes : public QObject
{
    Q_OBJECT

private slots:
    void sourcesKeepTheLayerRules()
    {
        const QString src = qEnvironmentVariable("QUOKKA_SOURCE_DIR") + QStringLiteral("/src");
        QVERIFY2(QFileInfo(src + QStringLiteral("/platform/registry.h")).isFile(), qPrintable(src));
        const QStringList violations = layerViolations(src, layerRules());
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join(u'\n')));
    }

    // The check itself: a planted include is named, an allowed one is not.
    void checkNamesWhatARuleRefuses_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("refused");
        QTest::newRow("service includes a page")
            << "services/a/a.cpp" << QByteArray("#include \"features/main/shell.h\"\n") << true;
        QTest::newRow("service includes a widget")
            << "services/a/a.h" << QByteArray("#include \"widgets/overlay_host.h\"\n") << true;
        QTest::newRow("service includes the floor")
            << "services/a/a.cpp" << QByteArray("#include \"platform/registry.h\"\n") << false;
        QTest::newRow("floor includes a record")
            << "platform/p.cpp" << QByteArray("#include \"models/record.h\"\n") << true;
        QTest::newRow("floor includes a service, indented")
            << "platform/sub/p.h" << QByteArray("  #  include \"services/logger/app_logger.h\"\n") << true;
        QTest::newRow("floor includes the floor")
            << "platform/p.cpp" << QByteArray("#include \"platform/future.h\"\n#include <QString>\n")
            << false;
        QTest::newRow("record includes a service")
            << "models/m.cpp" << QByteArray("#include \"services/api/api.h\"\n") << true;
        QTest::newRow("include only mentioned in a comment")
            << "services/a/a.cpp" << QByteArray("// #include \"features/main/shell.h\"\n") << false;
        QTest::newRow("widget includes a page")
            << "widgets/w.cpp" << QByteArray("#include \"features/main/shell.h\"\n") << true;
        QTest::newRow("widget includes the application's routes")
            << "widgets/w.cpp" << QByteArray("#include \"app/routes/app_pages.h\"\n") << true;
        QTest::newRow("widget includes the theme")
            << "widgets/layout/w.h" << QByteArray("#include \"app/theme/app_theme.h\"\n") << false;
        QTest::newRow("page includes the glyph sets behind the module")
            << "features/p/p.cpp" << QByteArray("#include \"widgets/glyphs/glyph_sets.h\"\n") << true;
        QTest::newRow("page includes the glyph module")
            << "features/p/p.cpp" << QByteArray("#include \"widgets/glyphs/glyphs.h\"\n") << false;
        QTest::newRow("service includes the web-engine module")
            << "services/c/c.cpp" << QByteArray("#include \"web_module/web_module.h\"\n") << true;
        QTest::newRow("page includes the web-engine module's interface")
            << "features/p/p.cpp" << QByteArray("#include \"web_module/web_module.h\"\n") << false;
        QTest::newRow("page includes a web view of the module")
            << "features/p/p.cpp" << QByteArray("#include \"web_module/web_module_parts.h\"\n") << true;
        QTest::newRow("page includes a service")
            << "features/f/f.cpp" << QByteArray("#include \"services/api/api.h\"\n") << false;
    }
    void checkNamesWhatARuleRefuses()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(bool, refused);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(writeSource(root.path(), file, text));
        const QStringList violations = layerViolations(root.path(), layerRules());
        QCOMPARE(violations.size(), refused ? 1 : 0);
        if (refused)
            QVERIFY2(violations.first().startsWith(file + QStringLiteral(" -> ")),
                     qPrintable(violations.first()));
    }
};

QTEST_GUILESS_MAIN(TstLayerIncludes)
#include "tst_layer_includes.moc"
