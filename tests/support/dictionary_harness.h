// Pieces the dictionary tests share: a pronouncer that speaks through the scripted engine (no
// speech server), a playback control that records what the lookup asked of it, the coral themes,
// and saving a window's render for a look by eye.
#pragma once

#include "app/theme/app_theme.h"
#include "features/player/dictionary_controller.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/tts/word_pronouncer.h"
#include "support/scripted_speech_engine.h"
#include "support/view_renders.h"

#include <QDir>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace dict_test {

inline std::function<std::unique_ptr<WordPronouncer>(DictionarySettingsService *)>
scriptedPronouncer(std::shared_ptr<SpeechScript> speech)
{
    return [speech](DictionarySettingsService *s) {
        WordPronouncerSeams seams;
        seams.mediaAvailable = [] { return false; };
        seams.tts = std::make_unique<TtsSpeaker>(s, scriptedEngine(speech));
        return std::make_unique<WordPronouncer>(s, std::move(seams));
    };
}

// The player as the lookup sees it: playing or not, and every pause and resume in order.
struct RecordedPlayback
{
    bool playing = false;
    QStringList log;

    void reset()
    {
        playing = false;
        log.clear();
    }
    DictPlaybackControl control()
    {
        return {[this] { return playing; },
                [this] {
                    playing = false;
                    log << QStringLiteral("pause");
                },
                [this] {
                    playing = true;
                    log << QStringLiteral("resume");
                }};
    }
};

inline void applyCoralTheme(bool dark)
{
    ViewRenders::applyCoralTheme(dark);
}

// Saves the window as <QUOKKA_VIEW_PNG_DIR>/<file>.png when that folder is set; false when the
// window could not be grabbed.
inline bool saveRender(QWidget *window, const QString &file)
{
    const QImage shot = window->grab().toImage();
    if (shot.isNull())
        return false;
    const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        shot.save(QStringLiteral("%1/%2.png").arg(dir, file));
    }
    return true;
}

} // namespace dict_test
