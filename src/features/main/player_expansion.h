// Whether the episode page shows the player full-screen, and the share of that player given to
// the subtitles. One process-wide controller, registered by the first main shell.
#pragma once

#include "platform/observable.h"
#include "services/audio/playback_preferences.h"

#include <QObject>

class PlayerExpansion : public QObject
{
    Q_OBJECT
public:
    explicit PlayerExpansion(qk::KeyValueStore *store, QObject *parent = nullptr);

    // The registered controller; throws when none is registered.
    static PlayerExpansion &to();
    // The registered controller, or null.
    static PlayerExpansion *maybe();

    void expand() { expanded.set(true); }
    void collapse() { expanded.set(false); }
    // Clamped to 0.55..0.75; stored only with persist.
    void setSubtitleSplit(double split, bool persist = false);

    PlaybackPreferences &preferences() { return m_preferences; }

    // Never stored: every process starts collapsed.
    qk::Rx<bool> expanded{false};
    qk::Rx<double> subtitleSplit{2.0 / 3.0};

private:
    PlaybackPreferences m_preferences;
};

// Whether the mini players are shrunk to a round pill; shared by every mini player on screen.
class MiniPlayerShrink : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    static MiniPlayerShrink &to();
    static MiniPlayerShrink *maybe();

    void shrink() { shrunk.set(true); }
    void expand() { shrunk.set(false); }

    qk::Rx<bool> shrunk{false};
};
