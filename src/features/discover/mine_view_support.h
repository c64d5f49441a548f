// What the library page's views share: their insets and fonts, the ways into the discover tab's
// pages and the player, and the small layout helpers of their scroll areas and state views.
#pragma once

#include "app/nav/episode_detail_arguments.h"
#include "models/rss_episode.h"
#include "platform/future.h"
#include "widgets/glyphs/glyphs.h"

#include <QFont>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class MineEpisodeRow;
class QLayout;
class QObject;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace mine_view_detail {

inline constexpr int kInsetX = 20;
inline constexpr int kInsetY = 12;
inline constexpr int kCover = 52;
inline constexpr int kButton = 40;
inline constexpr int kBadgeHeight = 20;

QFont headerFont();
QFont titleFont();
QFont detailFont();

std::optional<QString> orNone(const QString &s);

void openShowFromMaster(const QString &showId);
void openEpisodeFromMaster(const EpisodeDetailArguments &args);
void playReplacingStack(const RssEpisode &episode, const std::optional<QString> &cover, const QString &showId,
                        const std::optional<QString> &showTitle);
QWidget *downloadButtonFor(const RssEpisode &episode, const QString &showId,
                           const std::optional<QString> &showTitle, const QString &coverUrl);

qk::Future<void> refreshTranscriptStatuses();
// Waits for both futures, failures included.
qk::Future<void> whenBoth(const qk::Future<void> &a, const qk::Future<void> &b);

// A vertical scroll area on the page background whose content can always be pulled.
void setUpScroll(QScrollArea *area);
QWidget *newColumn(QVBoxLayout **layout);
void clearLayout(QLayout *layout);
// A state view (loading, empty, error) that fills the visible height below what precedes it.
QWidget *fillingState(QWidget *state, int minHeight);
QWidget *emptyState(const QString &key, MediaGlyph glyph, const QString &name);
QList<MineEpisodeRow *> rowsIn(const QScrollArea *area);

bool minorMode();
void listenMinorMode(QObject *owner, std::function<void()> fn);

} // namespace mine_view_detail
