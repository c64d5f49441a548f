// The imported MDict dictionaries in the dictionary settings: a row per dictionary (select it; slide
// it open to add resources or delete it), the import row (local files or a zip from a link, with
// progress and cancel, retry after a failed load) and the definition-language row of Oxford-type
// dictionaries. The rows hold no state: they are built from the MDict service's observables and
// the page rebuilds them when those change.
#pragma once

#include "dict_reader/mdict_models.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "widgets/settings_rows.h"
#include "widgets/slidable_row.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class MdictService;
class QLabel;
class QProgressBar;

// The import picks files with the registered file picker (several; only .mdd and .css when adding
// resources). Each ends in at most one snackbar over context, and in none once context has left the screen.
qk::Future<void> importMdict(QWidget *context, MdictService &service,
                             std::optional<MdictBundle> supplement = std::nullopt);
qk::Future<void> importMdictUrl(QWidget *context, MdictService &service);
qk::Future<void> deleteMdict(QWidget *context, MdictService &service, const MdictBundle &bundle);

// The row of one dictionary; its key is "mdict-" + id.
class MdictSourceTile : public SlidableRow
{
    Q_OBJECT
public:
    MdictSourceTile(MdictService &service, MdictBundle bundle, bool selected, bool busy,
                    QWidget *parent = nullptr);
    SettingsTile *tile() const { return m_tile; }

private:
    MdictSourceTile(MdictService &service, MdictBundle bundle, bool selected, bool busy,
                    std::shared_ptr<QPointer<QWidget>> self, QWidget *parent);
    SettingsTile *m_tile;
};

// The import row, or the progress block while an import runs.
class MdictImportTile : public QWidget
{
    Q_OBJECT
public:
    explicit MdictImportTile(MdictService &service, QWidget *parent = nullptr);
    ~MdictImportTile() override;

    // "Copying 42%", or the phase alone while the size is unknown.
    static QString statusText(const QString &statusKey, double progress);

protected:
    // The page keeps this row across its rebuilds: it takes a new language itself.
    void changeEvent(QEvent *event) override;

private:
    void rebuild();

    MdictService &m_service;
    QList<qk::Worker> m_workers;
    QWidget *m_content = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_bar = nullptr;
    bool m_showingProgress = false;
};

class MdictDefinitionLanguageTile : public SettingsTile
{
    Q_OBJECT
public:
    MdictDefinitionLanguageTile(MdictService &service, MdictBundle bundle, bool busy,
                                QWidget *parent = nullptr);
};
