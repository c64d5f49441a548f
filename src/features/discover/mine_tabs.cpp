// The signed-in library's three sub-tabs (followed shows, saved and downloaded episodes) and
// the switch over them.
#include "features/discover/mine_view.h"

#include "app/localization/translator.h"
#include "app/nav/episode_detail_arguments.h"
#include "app/nav/sign_in_gate.h"
#include "features/discover/discover_page.h"
#include "features/discover/discover_shared_views.h"
#include "features/discover/mine_timeline_controller.h"
#include "features/discover/mine_view_support.h"
#include "features/player/episode_play_button.h"
#include "features/show_detail/transcript_badge.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/auth/auth_controller.h"
#include "services/download/episode_download_service.h"
#include "services/minor_mode/minor_mode_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "services/transcription/transcript_status_store.h"
#include "utils/format_helpers.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/view_theme.h"

#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

using namespace mine_view_detail;

// ---- MineShowsTab ----

MineShowsTab::MineShowsTab(MineTimelineController *controller, QWidget *parent)
    : VirtualRowList(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("mine-shows-tab"));
    QVBoxLayout *stripLayout;
    m_strip = newColumn(&stripLayout);
    m_strip->setObjectName(QStringLiteral("mine-strip-area"));
    // The strip scrolls with the list as its header and the state area as its footer. The episode
    // rows lie between them and are built on demand by buildRow.
    setHeader(m_strip);
    QVBoxLayout *footerLayout;
    m_timeline = newColumn(&footerLayout);
    m_timeline->setObjectName(QStringLiteral("mine-timeline"));
    setFooter(m_timeline);

    m_pull = new PullToRefresh(this, [controller] {
        const qk::Future<void> follows = controller->load(true);
        return whenBoth(follows, refreshTranscriptStatuses());
    });

    // Changes are split by what they redraw. Follows, loading, error and the filter queue both
    // parts, while the timeline, its visible count and pending feeds leave the strip alone, so
    // paging on does not build it again.
    auto timeline = [this] { scheduleRebuild(false, true); };
    auto both = [this] { scheduleRebuild(true, true); };
    for (qk::RxNotifier *n : {controller->follows.notifier(), controller->loading.notifier(),
                              controller->error.notifier(), controller->filterShowId.notifier()})
        connect(n, &qk::RxNotifier::changed, this, both);
    for (qk::RxNotifier *n : {controller->timeline.notifier(), controller->visibleCount.notifier(),
                              controller->pendingFeeds.notifier()})
        connect(n, &qk::RxNotifier::changed, this, timeline);
    listenMinorMode(this, both);
    followTheme(this, [this] {
        // With unchanged keys rebuildTimeline would keep the rows it has. Forgetting the keys
        // sends it down the path that builds every row anew, in the new theme.
        m_shownKeys.clear();
        scheduleRebuild(true, true);
    });

    connect(this, &VirtualRowList::scrolled, this, [this] { checkPaging(remainingBelow()); });
    // The first build is done at once, not queued. The strip goes first because rebuildTimeline
    // measures it to size its empty and loading states.
    rebuildStrip();
    rebuildTimeline();
}

// Serves both the list's vertical scrolling and the strip's horizontal scrolling. Any distance
// below zero counts as zero, that is, as having reached the end.
void MineShowsTab::checkPaging(int remaining)
{
    if (std::max(0, remaining) < kLoadMoreWithin)
        m_controller->showMore();
}

// Gathers the changes of one event loop turn into a single flush. If loading, follows and timeline
// all change together, the flags are merged, one zero-delay timer is started, and each part is
// rebuilt once.
void MineShowsTab::scheduleRebuild(bool strip, bool timeline)
{
    m_stripQueued = m_stripQueued || strip;
    m_timelineQueued = m_timelineQueued || timeline;
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QTimer::singleShot(0, this, [this] { flush(); });
}

void MineShowsTab::flush()
{
    m_flushQueued = false;
    // The strip comes before the timeline, which reads its new size hint.
    if (m_stripQueued)
        rebuildStrip();
    if (m_timelineQueued)
        rebuildTimeline();
    m_stripQueued = m_timelineQueued = false;
}

// Fills the header with the first that applies: the strip if there are shows to list, a spinner
// while loading, or the error as a block that reloads when tapped. Otherwise it stays empty. Shows
// win over the rest, so a reload does not replace a filled strip with a spinner.
void MineShowsTab::rebuildStrip()
{
    auto *layout = static_cast<QVBoxLayout *>(m_strip->layout());
    clearLayout(layout);
    const bool minor = minorMode();
    QList<FaveItem> shows;
    // In minor mode explicit shows are left out here, so a library made up only of those is
    // treated like one with no shows.
    for (const FaveItem &f : m_controller->follows())
        if (!minor || !f.isExplicit())
            shows << f;
    if (!shows.isEmpty()) {
        // Created without a parent; adding it to the layout below hands it to m_strip.
        auto *strip = new MineFollowsStrip(m_controller, shows);
        // The strip's own scrolling pages the timeline too.
        connect(strip->horizontalScrollBar(), &QScrollBar::valueChanged, this,
                [this, strip](int value) { checkPaging(strip->horizontalScrollBar()->maximum() - value); });
        layout->addWidget(strip);
    } else if (m_controller->loading()) {
        auto *spinner = new QWidget;
        spinner->setObjectName(QStringLiteral("mine-strip-loading"));
        spinner->setFixedHeight(96);
        auto *l = new QVBoxLayout(spinner);
        l->addWidget(new AppSpinner(28, PullToRefresh::kIndicatorStroke), 0, Qt::AlignCenter);
        layout->addWidget(spinner);
    } else if (const auto error = m_controller->error()) {
        auto *controller = m_controller;
        layout->addWidget(new MineTapBlock(*error, [controller] { (void)controller->load(true); }));
    }
    // Sized right away instead of when the layout next runs, so the header already has its new
    // height when the list arranges itself.
    m_strip->adjustSize();
    relayoutChrome();
}

// Called by the list for a row it needs, and again when a row is refreshed. It reads m_entries,
// m_shownKeys and rowCount(), so rebuildTimeline has to bring the first two up to date before it
// touches the rows.
MineEpisodeRow *MineShowsTab::buildRow(int index) const
{
    const TimelineEntry &entry = m_entries[index];
    // Show and episode are copied because the callbacks below keep them, and they can run after
    // m_entries has been replaced.
    const FaveItem show = entry.show;
    const RssEpisode episode = entry.episode;
    MineEpisodeRow::Fields fields;
    fields.key = m_shownKeys.value(index);
    fields.showId = show.showId;
    fields.guid = episode.guid;
    // An episode without its own image, or with an empty address for it, falls back to the show's
    // cover.
    fields.coverUrl = episode.imageUrl && !episode.imageUrl->isEmpty() ? *episode.imageUrl : show.coverUrl;
    fields.timeText = episode.publishedAt ? formatRelativeTime(*episode.publishedAt) : QString();
    fields.showTitle = show.title;
    fields.title = episode.title;
    fields.detailText = episodeDurationLabel(episode.durationMs).value_or(QString());
    fields.transcriptBadge = true;
    // The last row has no divider. This depends on the current row count, which is why the former
    // last row must be refreshed when more are added.
    fields.divider = index < rowCount() - 1;
    fields.download = downloadButtonFor(episode, show.showId, show.title, show.coverUrl);
    fields.play = [episode, show] { playReplacingStack(episode, show.coverUrl, show.showId, show.title); };
    fields.open = [episode, show] {
        EpisodeDetailArguments args;
        args.episode = episode;
        args.showId = show.showId;
        args.showTitle = show.title;
        args.showAuthor = show.author;
        args.coverUrl = show.coverUrl;
        openEpisodeFromMaster(args);
    };
    fields.openShow = [id = show.showId] { openShowFromMaster(id); };
    return new MineEpisodeRow(fields);
}

// Compares the entries to show with those on screen and does the least work that fits: extend the
// list, keep it, or build it again. The footer is then refilled to match. Keeping rows matters
// because this runs on each change to the timeline or its pending feeds.
void MineShowsTab::rebuildTimeline()
{
    const bool minor = minorMode();
    // Only the rows to show are copied: the timeline may hold thousands.
    const QList<TimelineEntry> all = m_controller->filteredTimeline();
    const int limit = std::max(0, m_controller->visibleCount());
    QList<TimelineEntry> entries;
    for (const TimelineEntry &e : all) {
        // Only entries that pass the filter count towards the limit. With a limit of 20 and 3
        // explicit entries among the first 23, minor mode still shows 20 rows.
        if (entries.size() >= limit)
            break;
        // Either mark is enough to hide an entry: an explicit show hides its unmarked episodes,
        // and an explicit episode is hidden in any show.
        if (!minor || (!e.show.isExplicit() && !e.episode.isExplicit))
            entries << e;
    }
    const int shown = int(entries.size());
    QStringList keys;
    keys.reserve(shown);
    for (int i = 0; i < shown; ++i)
        keys << QStringLiteral("tl-%1-%2").arg(entries[i].show.showId, entries[i].episode.guid);
    // Paging on keeps the rows already shown and adds the next ones below them; the row that was
    // last gets its divider.
    const bool pagingOn = !m_shownKeys.isEmpty() && keys.size() > m_shownKeys.size() &&
                          keys.mid(0, m_shownKeys.size()) == m_shownKeys;
    // If keys a, b are shown, a, b, c is paging on and a, b is the same list. A shorter or
    // reordered list, such as b, a, is neither and is built again. So is the first list, as there
    // are no shown keys to compare, and that also gives the list its row builder.
    const bool same = !m_shownKeys.isEmpty() && keys == m_shownKeys;
    // Taken before setRowCount changes it, as it locates the former last row.
    const int previousCount = rowCount();
    // The new entries are put in place before any row call, since buildRow reads them. The old
    // ones are kept for the comparison below.
    const QList<TimelineEntry> previous = std::exchange(m_entries, entries);
    m_shownKeys = keys;
    if (pagingOn) {
        setRowCount(shown);
        refreshRow(previousCount - 1);
    } else if (!same) {
        setRows(
            shown, [](int, int) { return MineEpisodeRow::fixedHeight(); },
            [this](int index) { return static_cast<QWidget *>(buildRow(index)); });
    }
    if (pagingOn || same) {
        // A refreshed feed can change what a kept row shows (its title, duration, cover) under the
        // same key: those rows are built again from the new entry.
        const int kept = int(std::min(previous.size(), m_entries.size()));
        // Only rows present both before and after are compared. Going from 20 rows to 40 checks
        // the first 20; the other 20 are new and come from the new entries anyway.
        for (int i = 0; i < kept; ++i)
            if (previous[i].episode != m_entries[i].episode || !(previous[i].show == m_entries[i].show))
                refreshRow(i);
    }

    auto *layout = static_cast<QVBoxLayout *>(m_timeline->layout());
    clearLayout(layout);
    // The space left under the strip, so that a state looks centred in it. A viewport of 800 with
    // a strip of 100 gives 660; with a viewport of 250 the result would be 110, and the floor of
    // 160 applies.
    const int remainingHeight = std::max(160, viewport()->height() - m_strip->sizeHint().height() - 40);
    // The whole timeline is checked, not just the rows shown. If the visible count is 0 while
    // there are entries to show, no empty state appears.
    if (entries.isEmpty() && std::none_of(all.begin(), all.end(), [minor](const TimelineEntry &e) {
            return !minor || (!e.show.isExplicit() && !e.episode.isExplicit);
        })) {
        // No follows and nothing loading is the empty library. With an error set the footer stays
        // blank, because the strip area already shows that error.
        if (m_controller->follows().isEmpty() && !m_controller->loading()) {
            if (!m_controller->error())
                layout->addWidget(
                    fillingState(emptyState(QStringLiteral("discover.mine.followsEmpty"), MediaGlyph::heart,
                                            QStringLiteral("mine-follows-empty")),
                                 remainingHeight));
        } else if (m_controller->pendingFeeds() >= 1 || m_controller->loading()) {
            // Feeds still pending may yet bring episodes, so the spinner is shown in place of a
            // premature empty state.
            auto *loading = new AppLoadingState;
            loading->setObjectName(QStringLiteral("mine-timeline-loading"));
            layout->addWidget(fillingState(loading, remainingHeight));
        } else {
            layout->addWidget(
                fillingState(emptyState(QStringLiteral("discover.mine.timelineEmpty"), MediaGlyph::musicList,
                                        QStringLiteral("mine-timeline-empty")),
                             remainingHeight));
        }
    }
    // Added with or without rows, to keep the end of the list clear of what the shell places over
    // its bottom edge.
    layout->addSpacing(shellContentBottomInset(this));
    m_timeline->adjustSize();
    relayoutChrome();
}

// Gives only the rows that currently have a widget, not the whole timeline.
QList<MineEpisodeRow *> MineShowsTab::rows() const
{
    QList<MineEpisodeRow *> out;
    for (int index : liveIndexes())
        if (auto *row = qobject_cast<MineEpisodeRow *>(liveRow(index)))
            out << row;
    return out;
}

// ---- MineEpisodesTab ----

std::optional<RssEpisode> MineEpisodesTab::snapshotEpisode(const FaveItem &item)
{
    // A saved item without an audio address cannot be turned into something playable, so there is
    // no snapshot and callers must check for that.
    if (!item.audioUrl || item.audioUrl->isEmpty())
        return std::nullopt;
    RssEpisode e;
    e.guid = item.rssGuid;
    e.title = item.title;
    e.durationMs = item.durationMs;
    e.audioUrl = *item.audioUrl;
    e.imageUrl = orNone(item.coverUrl);
    e.isExplicit = false;
    return e;
}

// Prefers the cached feed's full entry and falls back to the few fields stored with the saved
// item. The result is empty only when the guid is not in the cache and the item has no audio
// address.
std::optional<RssEpisode> MineEpisodesTab::resolveEpisode(const FaveItem &item)
{
    for (const RssEpisode &cached : readRssFeedCache(item.showId))
        if (cached.guid == item.rssGuid)
            return cached;
    return snapshotEpisode(item);
}

MineEpisodesTab::MineEpisodesTab(FavedEpisodesController *controller, QWidget *parent)
    : QScrollArea(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("mine-episodes-tab"));
    setUpScroll(this);
    m_pull = new PullToRefresh(this, [controller] {
        const qk::Future<void> saved = controller->load();
        return whenBoth(saved, refreshTranscriptStatuses());
    });
    for (qk::RxNotifier *n :
         {controller->items.notifier(), controller->loading.notifier(), controller->error.notifier()})
        connect(n, &qk::RxNotifier::changed, this, &MineEpisodesTab::scheduleRebuild);
    listenMinorMode(this, [this] { scheduleRebuild(); });
    followTheme(this, [this] { scheduleRebuild(); });
    rebuild();
}

// The first change of a turn queues the rebuild and later ones find the flag set, so a load that
// changes several values costs one rebuild.
void MineEpisodesTab::scheduleRebuild()
{
    if (m_queued)
        return;
    m_queued = true;
    QTimer::singleShot(0, this, [this] { flush(); });
}

void MineEpisodesTab::flush()
{
    // Cleared before rebuilding, so that a change arriving during the rebuild can queue another.
    m_queued = false;
    rebuild();
}

// Builds a complete new column and swaps it in at the end. Every saved episode gets a real row
// widget here, unlike the shows tab, which builds rows on demand.
void MineEpisodesTab::rebuild()
{
    QVBoxLayout *column;
    QWidget *content = newColumn(&column);
    const bool minor = minorMode();
    QList<FaveItem> items;
    for (const FaveItem &f : m_controller->items())
        if (!minor || !f.isExplicit())
            items << f;
    if (!items.isEmpty()) {
        for (int i = 0; i < items.size(); ++i) {
            const FaveItem item = items[i];
            // Used only for the download button, so an item with no audio address has none. Play
            // and open look the episode up again when tapped and may still find it in the feed
            // cache.
            const auto snapshot = snapshotEpisode(item);
            MineEpisodeRow::Fields fields;
            fields.key = QStringLiteral("fav-%1-%2").arg(item.showId, item.rssGuid);
            fields.showId = item.showId;
            fields.guid = item.rssGuid;
            fields.coverUrl = item.coverUrl;
            fields.showTitle = item.showTitle.value_or(QString());
            fields.title = item.title;
            fields.detailText = episodeDurationLabel(item.durationMs).value_or(QString());
            fields.transcriptBadge = true;
            fields.divider = i < items.size() - 1;
            if (snapshot)
                fields.download = downloadButtonFor(*snapshot, item.showId, item.showTitle, item.coverUrl);
            // The item is captured by value, and the feed cache is read at the tap, so a feed
            // cached after this row was built is still used.
            fields.play = [item] {
                if (const auto episode = resolveEpisode(item))
                    playReplacingStack(*episode, orNone(item.coverUrl), item.showId, item.showTitle);
            };
            fields.open = [item] {
                const auto episode = resolveEpisode(item);
                // With neither a cached entry nor a snapshot there is nothing to open, and the tap
                // does nothing.
                if (!episode)
                    return;
                EpisodeDetailArguments args;
                args.episode = *episode;
                args.showId = item.showId;
                args.showTitle = item.showTitle;
                args.showAuthor = orNone(item.author);
                args.coverUrl = orNone(item.coverUrl);
                openEpisodeFromMaster(args);
            };
            fields.openShow = [id = item.showId] { openShowFromMaster(id); };
            column->addWidget(new MineEpisodeRow(fields));
        }
        column->addStretch(1);
        column->addSpacing(shellContentBottomInset(this));
    } else {
        QWidget *state;
        // Reached only without items to show, so a reload leaves existing rows in place. Loading
        // is tested before the error, and a retry therefore shows the spinner even if the old
        // error is still set.
        if (m_controller->loading()) {
            state = new AppLoadingState;
            state->setObjectName(QStringLiteral("mine-faved-loading"));
        } else if (const auto error = m_controller->error()) {
            auto *controller = m_controller;
            state = new MineTapBlock(*error, [controller] { (void)controller->load(); });
        } else {
            state = emptyState(QStringLiteral("discover.mine.favedEmpty"), MediaGlyph::heart,
                               QStringLiteral("mine-faved-empty"));
        }
        column->addStretch(1);
        column->addWidget(state);
        column->addStretch(1);
        // One pixel more than the viewport gives the page something to scroll even when it holds
        // only a state.
        content->setMinimumHeight(viewport()->height() + 1);
    }
    // takeWidget hands the old content back to the caller, so it has to be deleted here. On the
    // first build it returns null, and deleting null does nothing.
    delete takeWidget();
    setWidget(content);
}

QList<MineEpisodeRow *> MineEpisodesTab::rows() const
{
    return rowsIn(this);
}

// ---- MineDownloadsTab ----

MineDownloadsTab::MineDownloadsTab(QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("mine-downloads-tab"));
    setUpScroll(this);
    // The service may be absent. The tab then has no changes to follow, and rebuild leaves the
    // column blank.
    if (auto *downloads = EpisodeDownloadService::to())
        connect(downloads->revision.notifier(), &qk::RxNotifier::changed, this,
                &MineDownloadsTab::scheduleRebuild);
    followTheme(this, [this] { scheduleRebuild(); });
    rebuild();
}

void MineDownloadsTab::scheduleRebuild()
{
    if (m_queued)
        return;
    m_queued = true;
    QTimer::singleShot(0, this, [this] { flush(); });
}

void MineDownloadsTab::flush()
{
    // As in the saved tab, the flag is cleared first so that a change during the rebuild is not
    // lost.
    m_queued = false;
    rebuild();
}

void MineDownloadsTab::rebuild()
{
    QVBoxLayout *column;
    QWidget *content = newColumn(&column);
    auto *downloads = EpisodeDownloadService::to();
    const QList<EpisodeDownloadRecord> entries =
        downloads ? downloads->listEntries() : QList<EpisodeDownloadRecord>();
    // The empty state needs a service that reports no records; without a service neither branch
    // runs.
    if (downloads && entries.isEmpty()) {
        column->addStretch(1);
        column->addWidget(emptyState(QStringLiteral("discover.mine.downloadsEmpty"), MediaGlyph::download,
                                     QStringLiteral("mine-downloads-empty")));
        column->addStretch(1);
    } else if (downloads) {
        for (int i = 0; i < entries.size(); ++i) {
            // Record and episode are copied for the callbacks, which outlive the list of entries
            // read above.
            const EpisodeDownloadRecord record = entries[i];
            const RssEpisode episode = record.toEpisode();
            MineEpisodeRow::Fields fields;
            fields.key = QStringLiteral("dl-%1-%2").arg(record.showId, record.rssGuid);
            fields.showId = record.showId;
            fields.guid = record.rssGuid;
            fields.coverUrl = record.coverUrl.value_or(QString());
            // Passed along with the cover's address, so the row has the copy stored by the
            // download service as well.
            fields.localCoverPath = downloads->localCoverPath(record.showId, record.rssGuid);
            fields.showTitle = record.showTitle.value_or(QString());
            fields.title = record.title;
            // Each part is added only if it is there: a finished download of known length shows
            // duration and size with a dot between, an unfinished one just the duration. With
            // neither the text is empty, with no stray separator.
            QStringList detail;
            if (const auto label = episodeDurationLabel(record.durationMs))
                detail << *label;
            if (record.done)
                detail << formatByteSize(record.audioBytes);
            fields.detailText = detail.join(QStringLiteral(" · "));
            fields.divider = i < entries.size() - 1;
            fields.download = downloadButtonFor(episode, record.showId, record.showTitle, fields.coverUrl);
            fields.play = [episode, record] {
                playReplacingStack(episode, record.coverUrl, record.showId, record.showTitle);
            };
            fields.open = [episode, record] {
                EpisodeDetailArguments args;
                args.episode = episode;
                args.showId = record.showId;
                args.showTitle = record.showTitle;
                args.coverUrl = record.coverUrl;
                openEpisodeFromMaster(args);
            };
            fields.openShow = [id = record.showId] { openShowFromMaster(id); };
            column->addWidget(new MineEpisodeRow(fields));
        }
        column->addStretch(1);
        column->addSpacing(shellContentBottomInset(this));
    }
    delete takeWidget();
    setWidget(content);
}

QList<MineEpisodeRow *> MineDownloadsTab::rows() const
{
    return rowsIn(this);
}

// ---- MineTabs ----

MineTabs::MineTabs(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mine-tabs"));
    m_faved = FavedEpisodesController::ensure();
    // Must be asked before ensure(), after which the controller exists in either case. The answer
    // decides below when the first load runs.
    const bool existed = MineTimelineController::to() != nullptr;
    m_timeline = MineTimelineController::ensure();

    // The values 0, 1 and 2 are also the page indexes of the stack, so the pages must be added in
    // this same order.
    auto *segments = new AppSegmentedControl<int>(
        {{0, trKey(QStringLiteral("discover.mine.tab.shows")), QStringLiteral("mine-tab-shows")},
         {1, trKey(QStringLiteral("discover.mine.tab.episodes")), QStringLiteral("mine-tab-episodes")},
         {2, trKey(QStringLiteral("discover.mine.tab.downloads")), QStringLiteral("mine-tab-downloads")}},
        m_timeline->subTab(), [this](int i) { m_timeline->selectSubTab(i); });
    segments->setObjectName(QStringLiteral("mine-sub-tabs"));
    m_segments = segments;
    m_stack = new QStackedWidget;
    m_shows = new MineShowsTab(m_timeline);
    m_episodes = new MineEpisodesTab(m_faved);
    m_downloads = new MineDownloadsTab;
    m_stack->addWidget(m_shows);
    m_stack->addWidget(m_episodes);
    m_stack->addWidget(m_downloads);
    // Clamped because the stack ignores an index it does not have: a stored 5 opens the last page
    // and -1 the first.
    m_stack->setCurrentIndex(std::clamp(m_timeline->subTab(), 0, 2));
    // A tap on a segment only tells the controller. The segments and the page both move here, in
    // answer to its value, so a tab chosen from elsewhere in the code takes the same path.
    m_timeline->subTab.listen(this, [this, segments](const int &i) {
        segments->setSelected(i);
        m_stack->setCurrentIndex(std::clamp(i, 0, 2));
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(segments, 0, Qt::AlignHCenter);
    layout->addWidget(m_stack, 1);

    // The library reloads every time it is built: at once for a new controller, after the first
    // frame for one that outlived an earlier library.
    if (existed) {
        // The callback may run after this widget is gone, so it captures the controller and a weak
        // reference to the flag, not this.
        std::weak_ptr<bool> alive = m_alive;
        auto *timeline = m_timeline;
        qk::Scheduler::instance().addPostFrameCallback([alive, timeline] {
            // Loads only if the flag still exists and is still true, that is, if the library was
            // not torn down before the frame ended.
            if (auto held = alive.lock(); held && *held)
                (void)timeline->load(true);
        });
    } else {
        (void)m_timeline->load(true);
    }
    (void)m_faved->load();
}

// Clears the flag, so a post-frame callback that is still waiting skips its load.
MineTabs::~MineTabs()
{
    *m_alive = false;
}

QWidget *MineTabs::currentTab() const
{
    return m_stack->currentWidget();
}
