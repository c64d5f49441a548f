// The round download button beside an episode: an outlined arrow to start, a progress ring with the
// percentage while it downloads (a tap cancels), a filled arrow once done (a tap offers deletion).
// Everything it shows comes from the download service; without one it shows nothing.
#pragma once

#include "models/rss_episode.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/storage/disk_space_reader.h"

#include <QAbstractButton>

#include <optional>
#include <vector>

class EpisodeDownloadService;

// The cellular-data dialog: true only when the user chose to continue. With "Don't ask again"
// ticked, continuing also stores the permission.
qk::Future<std::optional<bool>> showCellularCacheConfirmDialog(QWidget *context);

class EpisodeCacheButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr qint64 kMinFreeBytes = 1073741824;

    EpisodeCacheButton(RssEpisode episode, QString showId, std::optional<QString> showTitle,
                       std::optional<QString> coverUrl, int size, int iconSize, QWidget *parent = nullptr);
    ~EpisodeCacheButton() override;

    enum class Look
    {
        idle,
        progress,
        done
    };
    Look look() const { return m_look; }
    double progress() const { return m_progress; }
    // The whole-number percentage shown while downloading.
    int percent() const;
    // The accessible value: the percentage followed by "%" while downloading, else empty.
    QString accessibleValue() const;
    QSize sizeHint() const override;

    // The button's action, as a tap runs it; completes when it is handled.
    qk::Future<void> activate();

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    void refresh();
    QCoro::Task<> startDownload();
    QCoro::Task<> confirmDelete();

    RssEpisode m_episode;
    QString m_showId;
    std::optional<QString> m_showTitle;
    std::optional<QString> m_coverUrl;
    int m_size;
    int m_iconSize;
    Look m_look = Look::idle;
    double m_progress = 0;
    bool m_busy = false;
    std::vector<qk::Worker> m_watchers;
};
