// The translation facility: the tables, the current UI locale and the lookup every view uses.
// Installing a locale also loads Qt's own translations for its built-in controls, so every widget
// receives QEvent::LanguageChange; views that keep their texts can also follow `locale`.
#pragma once

#include "app/localization/app_translations.h"
#include "platform/observable.h"

#include <QLocale>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <QTranslator>

class AppTranslator : public QObject
{
    Q_OBJECT
public:
    static AppTranslator &instance();

    // Hands over the tables, the initial locale and the fallback locale.
    void start(QMap<QString, TranslationTable> tables, const QLocale &initial,
               const QLocale &fallback = QLocale(QLocale::English, QLocale::UnitedStates));
    // Switches the UI language: every view re-translates.
    void updateLocale(const QLocale &locale);

    bool hasLocale() const { return m_hasLocale; }
    // The current locale; observed by views that must re-translate live.
    qk::Rx<QLocale> locale{QLocale(QLocale::Chinese, QLocale::China)};
    // The language tag for Accept-Language ("zh-CN", "en-US", "ja-JP"); empty before start.
    QString languageTag() const;

    QString lookup(const QString &key) const;
    QString lookup(const QString &key, const QMap<QString, QString> &params) const;

    // Fills "@name" placeholders, longest name first, each replacing every occurrence.
    static QString applyParams(QString text, const QMap<QString, QString> &params);

    // Forgets tables and locale (tests only).
    void resetForTests();

private:
    AppTranslator() = default;
    void installQtTranslations(const QLocale &locale);

    QMap<QString, TranslationTable> m_tables;
    QLocale m_fallback{QLocale::English, QLocale::UnitedStates};
    bool m_hasLocale = false;
    std::unique_ptr<QTranslator> m_qtTranslator;
};

// The text of key in the current UI language, else English, else the key itself.
QString trKey(const QString &key);
// The same with "@name" placeholders filled from params.
QString trParams(const QString &key, const QMap<QString, QString> &params);
