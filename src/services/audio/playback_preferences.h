// Typed access to the playback settings in the key-value store. Reads never fail (defaults);
// writes clamp and ignore store errors.
#pragma once

#include "platform/future.h"
#include "platform/key_value_store.h"

class PlaybackPreferences
{
public:
    static constexpr const char *kSpeedKey = "podcast_playback_speed.v1";
    static constexpr const char *kSkipBackKey = "podcast_skip_back_seconds.v1";
    static constexpr const char *kSkipForwardKey = "podcast_skip_forward_seconds.v1";
    static constexpr const char *kOpenFullscreenKey = "podcast_player_open_fullscreen.v1";
    static constexpr const char *kSubtitleSplitKey = "podcast_subtitle_split.v1";

    explicit PlaybackPreferences(qk::KeyValueStore *store)
        : m_store(store)
    {}

    double readSpeed() const;
    qk::Future<void> writeSpeed(double speed);
    int readSkipBackSeconds() const;
    qk::Future<void> writeSkipBackSeconds(int seconds);
    int readSkipForwardSeconds() const;
    qk::Future<void> writeSkipForwardSeconds(int seconds);
    bool readPlayerOpenFullscreen() const;
    qk::Future<void> writePlayerOpenFullscreen(bool value);
    double readSubtitleSplit() const;
    qk::Future<void> writeSubtitleSplit(double split);

    // 0.5..2.0, rounded to one decimal (halves away from zero).
    static double clampSpeed(double speed);
    static int clampSkipSeconds(int seconds);
    static double clampSubtitleSplit(double split);

private:
    std::optional<double> readNumber(const char *key) const;
    qk::KeyValueStore *m_store;
};
