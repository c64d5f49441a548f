// The dictionary settings page ("/settings/local-dict"): the dictionary source, the offline word
// database (download with live progress, slide to delete) and the lookup options. It holds no
// state: every row reads the dictionary services' observables and rebuilds when they change.
#pragma once

#include "platform/observable.h"
#include "widgets/settings_rows.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class DictionarySettingsService;
class LanguageSettingsService;
class LocalDictService;
class MdictService;
class PageBackBar;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class SettingsGroup;

class LocalDictPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kSlideExtent = 0.24;

    explicit LocalDictPage(QWidget *parent = nullptr);
    ~LocalDictPage() override;

    // The page needs the offline database and the dictionary settings to be registered.
    static bool canBuild();

    SettingsGroup *sourceGroup() const { return m_sourceGroup; }
    SettingsGroup *configurationGroup() const { return m_configGroup; }
    // The ECDICT row, when the learner may use it.
    SettingsTile *ecdictTile() const { return m_ecdictTile; }
    QScrollArea *scrollArea() const { return m_scroll; }

    // Download-and-use: the source goes online at once, then offline once the file is there.
    void downloadAndUse();

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *) override;

private:
    void rebuild();
    void updateEcdictSubtitle();
    QWidget *buildEcdictRow(bool selected);
    QLabel *sectionTitle(const QString &key);
    void restyle();

    LocalDictService *m_local;
    DictionarySettingsService *m_settings;
    LanguageSettingsService *m_language;
    MdictService *m_mdict;
    PageBackBar *m_back;
    QScrollArea *m_scroll;
    QVBoxLayout *m_column;
    QList<QLabel *> m_titles;
    SettingsGroup *m_sourceGroup;
    SettingsGroup *m_configGroup;
    QPointer<SettingsTile> m_ecdictTile;
    // Kept across rebuilds: an import started from it asks and reports through it.
    QPointer<QWidget> m_importTile;
    QList<qk::Worker> m_workers;
    bool m_rebuildQueued = false;
};
