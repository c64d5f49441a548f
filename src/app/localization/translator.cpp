/*
 * Holds the text tables and the current UI locale in one shared object and answers key lookups
 * from them. start() stores the tables and the fallback, then goes through updateLocale(), the
 * same path a later language switch takes. Until that has run, a lookup returns the key itself.
 * The free functions at the end forward to the shared object.
 */
#include "app/localization/translator.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <algorithm>

namespace {

QString tableName(const QLocale &locale)
{
    const QString lang = QLocale::languageToCode(locale.language());
    const QString country = QLocale::territoryToCode(locale.territory());
    // Gives names such as zh_CN, the form used to look up a table; a locale without a territory
    // gives the language code alone.
    return country.isEmpty() ? lang : lang + QLatin1Char('_') + country;
}

} // namespace

AppTranslator &AppTranslator::instance()
{
    static AppTranslator translator;
    return translator;
}

void AppTranslator::start(QMap<QString, TranslationTable> tables, const QLocale &initial,
                          const QLocale &fallback)
{
    // Tables and fallback go in first, because setting the locale can make observers look up
    // texts.
    m_tables = std::move(tables);
    m_fallback = fallback;
    updateLocale(initial);
}

void AppTranslator::updateLocale(const QLocale &l)
{
    m_hasLocale = true;
    QLocale::setDefault(l);
    installQtTranslations(l);
    // Set last, so that observers find QLocale's default and Qt's own translator already switched.
    locale.set(l);
}

QString AppTranslator::languageTag() const
{
    // The flag is needed because locale holds Chinese (China) even before start().
    return m_hasLocale ? locale.value().name().replace(QLatin1Char('_'), QLatin1Char('-')) : QString();
}

void AppTranslator::installQtTranslations(const QLocale &l)
{
    if (!QCoreApplication::instance())
        return;
    if (m_qtTranslator) {
        // Qt holds a plain pointer to an installed translator, so it is taken out before the
        // object is destroyed.
        QCoreApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    auto translator = std::make_unique<QTranslator>();
    // English needs no translation; a missing file leaves Qt's English texts.
    if (l.language() != QLocale::English &&
        translator->load(l, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        m_qtTranslator = std::move(translator);
    } else {
        // Still tell every widget that the language changed, as installing would.
        QEvent event(QEvent::LanguageChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    }
}

QString AppTranslator::lookup(const QString &key) const
{
    if (!m_hasLocale)
        return key;
    const QLocale &l = locale.value();
    auto find = [&](const QString &name, QString *out) {
        auto table = m_tables.constFind(name);
        if (table == m_tables.constEnd())
            return false;
        auto it = table->constFind(key);
        if (it == table->constEnd())
            return false;
        *out = *it;
        return true;
    };
    QString text;
    if (find(tableName(l), &text))
        return text;
    const QString lang = QLocale::languageToCode(l.language());
    // Other tables of the same language, in key order: zh_TW without a text for the key can take
    // it from zh_CN.
    for (auto it = m_tables.constBegin(); it != m_tables.constEnd(); ++it) {
        if (it.key().section(QLatin1Char('_'), 0, 0) == lang && find(it.key(), &text))
            return text;
    }
    if (find(tableName(m_fallback), &text) || find(QStringLiteral("en"), &text))
        return text;
    return key;
}

QString AppTranslator::lookup(const QString &key, const QMap<QString, QString> &params) const
{
    return applyParams(lookup(key), params);
}

QString AppTranslator::applyParams(QString text, const QMap<QString, QString> &params)
{
    QList<QString> names = params.keys();
    // With params n and name, replacing @n first would turn @name into the value of n followed by
    // "ame".
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &name : names)
        text.replace(QLatin1Char('@') + name, params.value(name));
    return text;
}

void AppTranslator::resetForTests()
{
    // The locale value and the fallback stay as they are; with the flag cleared, lookups return
    // the key.
    m_tables.clear();
    m_hasLocale = false;
    if (m_qtTranslator && QCoreApplication::instance())
        QCoreApplication::removeTranslator(m_qtTranslator.get());
    m_qtTranslator.reset();
}

QString trKey(const QString &key)
{
    return AppTranslator::instance().lookup(key);
}

QString trParams(const QString &key, const QMap<QString, QString> &params)
{
    return AppTranslator::instance().lookup(key, params);
}
