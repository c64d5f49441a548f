/*
 * Finds the two player controllers in the registry and keeps the subtitle share in step with the
 * stored preferences: it is read at construction and written back only on request.
 */
#include "features/main/player_expansion.h"

#include "platform/registry.h"

PlayerExpansion::PlayerExpansion(qk::KeyValueStore *store, QObject *parent)
    : QObject(parent)
    , m_preferences(store)
{
    subtitleSplit.set(2.0 / 3.0);
    subtitleSplit.set(m_preferences.readSubtitleSplit());
}

PlayerExpansion &PlayerExpansion::to()
{
    return qk::Registry::instance().find<PlayerExpansion>();
}

PlayerExpansion *PlayerExpansion::maybe()
{
    return qk::Registry::instance().tryFind<PlayerExpansion>();
}

void PlayerExpansion::setSubtitleSplit(double split, bool persist)
{
    // Shown and stored values stay equal: 0.9 becomes 0.75 in both.
    const double clamped = PlaybackPreferences::clampSubtitleSplit(split);
    subtitleSplit.set(clamped);
    if (persist)
        m_preferences.writeSubtitleSplit(clamped);
}

MiniPlayerShrink &MiniPlayerShrink::to()
{
    return qk::Registry::instance().find<MiniPlayerShrink>();
}

MiniPlayerShrink *MiniPlayerShrink::maybe()
{
    return qk::Registry::instance().tryFind<MiniPlayerShrink>();
}
