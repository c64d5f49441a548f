// The storage page ("/settings/storage"): how much the application keeps on disk and how much the
// volume has free, the temporary-cache clear, the playback cache limit, the deletion of finished
// downloads and the way to the dictionaries. It measures again on every visit and after every
// change; the storage service keeps every value.
#pragma once

#include "features/settings/settings_page.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/storage/disk_space_reader.h"
#include "services/storage/storage_service.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

class StorageManagementPage : public SettingsPage
{
    Q_OBJECT
public:
    using DiskSpaceReader = std::function<qk::Future<std::optional<DiskSpace>>()>;
    StorageManagementPage(StorageService *storage, DiskSpaceReader readDiskSpace, QWidget *parent = nullptr);
    ~StorageManagementPage() override;

    const std::optional<StorageUsage> &usage() const { return m_usage; }
    const std::optional<DiskSpace> &diskSpace() const { return m_disk; }
    bool clearing() const { return m_clearing; }

    // Usage and disk space, measured together; results arriving after the page closed are dropped.
    qk::Future<void> refresh();
    qk::Future<void> clearTemporary();
    qk::Future<void> pickLimit(QWidget *row);
    static QString limitLabel(PlaybackCacheLimit limit);
    // The first line of the overview: the total, or "—" while nothing is measured.
    static QString totalText(const std::optional<StorageUsage> &usage);

protected:
    void rebuild() override;

private:
    StorageService *m_storage;
    DiskSpaceReader m_readDiskSpace;
    std::optional<StorageUsage> m_usage;
    std::optional<DiskSpace> m_disk;
    bool m_clearing = false;
    QList<qk::Worker> m_workers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The volume of the application-support folder, asked of the host program.
StorageManagementPage::DiskSpaceReader hostDiskSpaceReader();
