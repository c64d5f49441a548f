// The listener's subtitle preferences for every episode: which lines are shown, whether the current
// word is highlighted, and the text size. Each is observable so that views redraw at once, and kept
// in the settings store (not tied to the signed-in user).
#pragma once

#include "platform/future.h"
#include "platform/observable.h"

#include <QObject>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace qk {
class KeyValueStore;
}

// In picker order.
enum class SubtitleDisplayMode
{
    bilingual,
    original,
    translation,
    off
};

// In picker order; views multiply their text sizes by the scale.
enum class SubtitleTextSize
{
    small,
    standard,
    large,
    extraLarge
};

namespace SubtitleDisplayModes {
QString name(SubtitleDisplayMode mode);
// "subtitle.mode." followed by the name.
QString labelKey(SubtitleDisplayMode mode);
// The member whose name equals the value's text; bilingual for no value or no match.
SubtitleDisplayMode fromStorage(const std::optional<QString> &value);
// Whether the mode shows the translation line.
bool showsTranslation(SubtitleDisplayMode mode);
} // namespace SubtitleDisplayModes

namespace SubtitleTextSizes {
QString name(SubtitleTextSize size);
// "subtitle.textSize." followed by the name.
QString labelKey(SubtitleTextSize size);
double scale(SubtitleTextSize size);
// The member whose name equals the value's text; standard for no value or no match.
SubtitleTextSize fromStorage(const std::optional<QString> &value);
} // namespace SubtitleTextSizes

class SubtitleSettingsService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kModeKey = "subtitle.default_mode.v1";
    static constexpr const char *kWordLevelKey = "subtitle.word_level_highlight.v1";
    static constexpr const char *kTextSizeKey = "subtitle.text_size.v1";

    // store defaults to the settings container; the values are read here, once.
    explicit SubtitleSettingsService(qk::KeyValueStore *store = nullptr, QObject *parent = nullptr);

    // The registered instance, or null.
    static SubtitleSettingsService *maybe();

    // Each changes the observable first, then writes; an equal value writes nothing. They never
    // fail: a lost write only means the old value comes back at the next start.
    qk::Future<void> setMode(SubtitleDisplayMode mode);
    qk::Future<void> setWordLevel(bool on);
    qk::Future<void> setTextSize(SubtitleTextSize size);

    qk::Rx<SubtitleDisplayMode> mode;
    qk::Rx<bool> wordLevel;
    qk::Rx<SubtitleTextSize> textSize;

private:
    qk::KeyValueStore *m_store;
};
