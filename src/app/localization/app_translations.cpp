#include "app/localization/app_translations.h"

#include "app/config/build_settings.h"

#include <QFile>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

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
    const QByteArray bytes = file.readAll();
    const nlohmann::json doc = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!doc.is_object()) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return table;
    }
    table.reserve(int(doc.size()));
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (it.value().is_string())
            table.insert(QString::fromStdString(it.key()),
                         QString::fromStdString(it.value().get<std::string>()));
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
