#include "app/localization/app_translations.h"

#include "app/config/build_settings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

const AppTranslations &AppTranslations::instance()
{
    static const AppTranslations translations;
    return translations;
}

AppTranslations::AppTranslations()
{
    for (const char *name : {"zh_CN", "en_US", "ja_JP"}) {
        const QString n = QString::fromLatin1(name);
        TranslationTable table = readTable(QStringLiteral(":/i18n/%1.json").arg(n));
        // The filing number is one text in every language, fixed by the build.
        table.insert(QStringLiteral("settings.about.icpNumber"), QString::fromUtf8(QUOKKA_ICP_NUMBER));
        m_tables.insert(n, std::move(table));
    }
}

TranslationTable AppTranslations::readTable(const QString &path, QString *error)
{
    TranslationTable table;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return table;
    }
    // Read at every start (all three tables, before the first page): Qt's reader makes the texts
    // in half the time of a tree of standard strings converted afterwards.
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return table;
    }
    const QJsonObject object = doc.object();
    table.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.value().isString())
            table.insert(it.key(), it.value().toString());
    }
    return table;
}

QStringList AppTranslations::placeholdersOf(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("@[a-z][A-Za-z0-9]*"));
    QStringList found;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QString name = it.next().captured(0);
        if (!found.contains(name))
            found.append(name);
    }
    found.sort();
    return found;
}
