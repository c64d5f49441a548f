// The parts of the episode page that other features own. Each feature registers its interface at
// its install step; the page finds them in the registry and keeps an empty slot for a missing one.
#pragma once

#include "app/nav/episode_detail_arguments.h"

#include <QString>

#include <functional>

class QWidget;

// Registered by the subtitle views.
class EpisodeSubtitleViews
{
public:
    virtual ~EpisodeSubtitleViews() = default;
    // The live subtitle pane for the playing episode.
    virtual QWidget *subtitleStage(const QString &guid, bool bookMode, bool teleprompter) = 0;
    // The chip shown over the shownote section while subtitles align.
    virtual QWidget *aligningChip() = 0;
    // Opens the subtitle settings sheet over context (the player's control bar).
    virtual void showSettings(QWidget *context) = 0;
};

// Registered by the player's surfaces.
class EpisodeControlBars
{
public:
    virtual ~EpisodeControlBars() = default;
    // The player's control bar for the episode, with a trailing control (may be null).
    virtual QWidget *create(const QString &showId, const QString &guid, QWidget *trailing) = 0;
};

// Registered by the note views.
class EpisodeNotesSections
{
public:
    virtual ~EpisodeNotesSections() = default;
    // The notes section of the episode, with the page's jump handler.
    virtual QWidget *create(const EpisodeDetailArguments &arguments, std::function<void(qint64)> onJump) = 0;
};
