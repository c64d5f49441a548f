// The three built-in translation tables, read from the resources compiled into the library.
#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

using TranslationTable = QHash<QString, QString>;

class AppTranslations
{
public:
    // The tables keyed by name ("zh_CN", "en_US", "ja_JP"); read once and shared.
    static const AppTranslations &instance();

    const QMap<QString, TranslationTable> &keys() const { return m_tables; }

    // Reads one table from a JSON object of key to text; an unreadable file gives an empty table
    // and the reason in error.
    static TranslationTable readTable(const QString &path, QString *error = nullptr);
    // The "@name" placeholders of a text, sorted and without repeats.
    static QStringList placeholdersOf(const QString &text);

private:
    AppTranslations();
    QMap<QString, TranslationTable> m_tables;
};
