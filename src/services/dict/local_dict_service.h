// The offline word database as a long-lived service: its status, download progress and size as
// observable values, downloads and deletion, and lookups that turn rows into DictEntry records.
#pragma once

#include "models/dict_entry.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/dict/local_dict_store.h"

#include <QObject>

#include <memory>
#include <optional>

enum class LocalDictStatus
{
    notDownloaded,
    downloading,
    ready
};

class LocalDictService : public QObject
{
    Q_OBJECT
public:
    explicit LocalDictService(std::unique_ptr<LocalDictStore> store = nullptr, QObject *parent = nullptr);
    ~LocalDictService() override;

    static LocalDictService &to();

    qk::Rx<LocalDictStatus> status{LocalDictStatus::notDownloaded};
    qk::Rx<double> progress{0.0};
    qk::Rx<std::optional<qint64>> sizeBytes;

    void onInit() { refreshStatus(); }
    void onClose();

    bool isReady() const { return status.value() == LocalDictStatus::ready; }
    void refreshStatus();
    // True once installed; false on failure or while another download runs.
    qk::Future<bool> download();
    void remove();
    // None when the database is not ready or has no such word; errors of the database are logged
    // and thrown on.
    qk::Future<std::optional<DictEntry>> lookup(const QString &word, bool enhanced, bool exact = false);
    // The same, synchronously (the queries run on the calling thread).
    std::optional<DictEntry> lookupNow(const QString &word, bool enhanced, bool exact = false);

    // The database's addresses on the content network.
    static QString gzipUrl();
    static QString sha256Url();

    // Rows to entries.
    static DictEntry mapRow(const LocalDictRow &row);
    static QList<DictSense> parseSenses(const QString &translation);
    // Throws when the content is not valid JSON.
    static DictEntry mapMeadowRow(const LocalMeadowRow &row);

    LocalDictStore &store() { return *m_store; }

private:
    std::unique_ptr<LocalDictStore> m_store;
};
