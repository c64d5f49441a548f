/*
 * Serves the library page with small free functions that keep no state of their own. Some turn a
 * tap into navigation on the discover tab or into the player, others build, fill and empty the
 * columns inside a scroll area. Services are looked up at the moment of the call, and a missing
 * one yields an empty result, a null widget or a finished future instead of an error. Widgets are
 * handed out without a parent, so the caller has to place them.
 */
#include "features/discover/mine_view_support.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/nav/episode_detail_arguments.h"
#include "app/nav/sign_in_gate.h"
#include "features/discover/discover_page.h"
#include "features/discover/discover_shared_views.h"
#include "features/discover/mine_timeline_controller.h"
#include "features/discover/mine_view.h"
#include "features/downloads/episode_download_buttons.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/auth/auth_controller.h"
#include "services/download/episode_download_service.h"
#include "services/minor_mode/minor_mode_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "services/transcription/transcript_status_store.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"

#include <QVBoxLayout>

#include <utility>

namespace mine_view_detail {

QFont headerFont()
{
    return TextStyles::font(TextStyles::Role::labelSmall, QFont::Bold);
}
QFont titleFont()
{
    return TextStyles::font(TextStyles::Role::titleSmall, QFont::Bold);
}
QFont detailFont()
{
    return TextStyles::font(TextStyles::Role::bodySmall);
}

// A null string counts as empty too, so callers can test for a missing value in one way.
std::optional<QString> orNone(const QString &s)
{
    return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
}

void openShowFromMaster(const QString &showId)
{
    (void)AppNav::pushInTab(QStringLiteral("/show"), AppNav::kDiscoverNav, showId, true);
}

// The arguments travel inside a QVariant, so the receiving page must unpack this same type.
void openEpisodeFromMaster(const EpisodeDetailArguments &args)
{
    (void)AppNav::pushInTab(QStringLiteral("/episode"), AppNav::kDiscoverNav, QVariant::fromValue(args),
                            true);
}

void playReplacingStack(const RssEpisode &episode, const std::optional<QString> &cover, const QString &showId,
                        const std::optional<QString> &showTitle)
{
    AppNav::EpisodePlayerOptions options;
    options.replaceStack = true;
    (void)AppNav::openEpisodePlayer(episode, cover, showId, showTitle, options);
}

QWidget *downloadButtonFor(const RssEpisode &episode, const QString &showId,
                           const std::optional<QString> &showTitle, const QString &coverUrl)
{
    // The result is null when no button factory is registered, and also when the factory itself
    // declines, so callers must check it before adding it to a row.
    auto *buttons = qk::Registry::instance().require<EpisodeDownloadButtons>();
    return buttons
               ? buttons->create(episode, showId, showTitle,
                                 coverUrl.isEmpty() ? std::nullopt : std::optional<QString>(coverUrl), 40, 15)
               : nullptr;
}

qk::Future<void> refreshTranscriptStatuses()
{
    if (auto *store = TranscriptStatusStore::maybe())
        return store->refreshAll();
    // A finished future stands in for the missing store, so callers can chain or join it without a
    // special case.
    return qk::Future<void>::ready();
}

// Waits for both futures, failures included.
qk::Future<void> whenBoth(const qk::Future<void> &a, const qk::Future<void> &b)
{
    qk::Promise<void> done;
    // The count is shared by both copies of the callback: it goes from 2 to 1 to 0, and whichever
    // future ends last completes the result. No error is passed on, so a caller that cares must
    // inspect a and b itself.
    auto left = std::make_shared<int>(2);
    auto finish = [done, left]() mutable {
        if (--*left == 0)
            done.setValue();
    };
    a.onFinished(finish);
    b.onFinished(finish);
    return done.future();
}

// A vertical scroll area on the page background whose content can always be pulled.
void setUpScroll(QScrollArea *area)
{
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
}

// The layout belongs to the returned widget and is written to the out parameter, which must not be
// null.
QWidget *newColumn(QVBoxLayout **layout)
{
    auto *w = new QWidget;
    w->setAutoFillBackground(false);
    *layout = new QVBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(0);
    return w;
}

void clearLayout(QLayout *layout)
{
    // takeAt hands over the item but not its widget, so each is disposed of separately.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Off the tree at once, so lookups and layouts never see the old rows again.
            w->hide();
            w->setParent(nullptr);
            // Deferred deletion lets a row trigger the clearing from its own signal handler
            // without being destroyed while that handler runs.
            w->deleteLater();
        }
        delete item;
    }
}

// A state view (loading, empty, error) that fills the visible height below what precedes it.
QWidget *fillingState(QWidget *state, int minHeight)
{
    state->setMinimumHeight(minHeight);
    // Returning the same widget lets the call be nested where the state is added to a layout.
    return state;
}

QWidget *emptyState(const QString &key, MediaGlyph glyph, const QString &name)
{
    auto *w = new AppEmptyState(trKey(key), Glyphs::icon(glyph, Qt::black));
    w->setObjectName(name);
    return w;
}

QList<MineEpisodeRow *> rowsIn(const QScrollArea *area)
{
    // The search covers all nesting levels. Rows removed by clearLayout no longer appear, since
    // they have lost their parent.
    return area->widget() ? area->widget()->findChildren<MineEpisodeRow *>() : QList<MineEpisodeRow *>();
}

bool minorMode()
{
    return discoverMinorModeEnabled();
}

// The callback runs on changes only, so the caller reads the current mode itself. The connection
// ends with owner, which must therefore not outlive what fn captures.
void listenMinorMode(QObject *owner, std::function<void()> fn)
{
    if (auto *minor = MinorModeService::to())
        QObject::connect(minor->isEnabled.notifier(), &qk::RxNotifier::changed, owner, std::move(fn));
}
} // namespace mine_view_detail
