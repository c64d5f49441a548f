// What the episode page uses of parts that arrive with other pieces of the program: the subtitle
// controller's observables, the subtitle pane, the player's control bar, the aligning chip, the
// notes section, the download button and the transcription controller. Each is unset until its
// part installs it, and the page skips or keeps an empty slot for what is unset.
#pragma once

#include "app/nav/episode_detail_arguments.h"
#include "platform/observable.h"

#include <QWidget>

#include <functional>

struct EpisodePageSeams
{
    // The subtitle controller's observables, null while it is not registered.
    std::function<qk::Rx<bool> *()> subtitleLoading;
    std::function<qk::Rx<bool> *()> subtitleAligning;
    // The current sentence (none as -1) and the number of displayed sentences, for the book folio.
    std::function<std::pair<int, int>()> sentencePosition;
    // The live subtitle pane for the playing episode.
    std::function<QWidget *(const QString &guid, bool bookMode, bool teleprompter)> subtitleStage;
    // The player's control bar for the episode (show id and guid), with a trailing control (may be null).
    std::function<QWidget *(const QString &showId, const QString &guid, QWidget *trailing)> controlBar;
    // The chip shown over the shownote section while subtitles align.
    std::function<QWidget *()> aligningChip;
    // The notes section of the episode, with the page's jump handler.
    std::function<QWidget *(const EpisodeDetailArguments &arguments, std::function<void(qint64)> onJump)>
        notesSection;
    // The episode's download button, 56 wide with a 22 icon.
    std::function<QWidget *(const EpisodeDetailArguments &arguments)> cacheButton;
    // The transcription controller's player-active switch.
    std::function<void(bool active)> setPlayerActive;
    // Whether minor mode is on (no feedback entry).
    std::function<bool()> minorMode;

    static EpisodePageSeams &instance()
    {
        static EpisodePageSeams seams;
        return seams;
    }
};
