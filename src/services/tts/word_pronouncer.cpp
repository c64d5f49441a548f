/*
 * Pronounces words and example sentences from recorded clips, falling back to synthesized speech
 * when no clip starts. speakWord and speakExample only gather the clip addresses; speakText
 * silences both outputs, tries the clips in order through playClip and then turns to TtsSpeaker.
 * Each new text, stop and dispose raises a shared generation number, so a sequence that is still
 * waiting gives up at its next check. The alive flag, cleared by the destructor, keeps resumed
 * coroutines away from a destroyed object.
 */
#include "services/tts/word_pronouncer.h"

#include "platform/clock.h"
#include "platform/registry.h"
#include "services/audio/audio_backend.h"
#include "services/audio/caching_audio_engine.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/meadow_media.h"
#include "services/logger/app_logger.h"

#include <QCoreApplication>

#include <stdexcept>

// The default speaker is given the settings resolved here, so clips and synthesized speech follow
// the same accent. Each seam replaces one default.
WordPronouncer::WordPronouncer(DictionarySettingsService *settings, WordPronouncerSeams seams)
    : m_settings(settings ? settings : qk::Registry::instance().tryFind<DictionarySettingsService>())
    , m_clipFactory(seams.clipPlayerFactory
                        ? std::move(seams.clipPlayerFactory)
                        : [] { return std::unique_ptr<AudioEngine>(new CachingAudioEngine); })
    , m_mediaAvailable(seams.mediaAvailable ? std::move(seams.mediaAvailable)
                                            : [] { return AudioBackend::isAvailable(); })
    , m_tts(seams.tts ? std::move(seams.tts) : std::make_unique<TtsSpeaker>(m_settings))
{}

WordPronouncer::~WordPronouncer()
{
    *m_alive = false;
    if (m_clip)
        m_clip->dispose();
}

qk::Future<void> WordPronouncer::speakWord(const QString &word, const std::optional<QString> &meadowId,
                                           qint64 media, std::optional<PronunciationAccent> accent)
{
    // The clip addresses need a definite accent, but speakText gets the original optional, so an
    // unset one is resolved again by the speaker. The last argument below is true only when the
    // caller named no accent.
    const PronunciationAccent forUrls =
        accent ? *accent : (m_settings ? m_settings->accent.value() : PronunciationAccent::american);
    const QStringList urls = MeadowMedia::wordAudioUrls(meadowId, media, forUrls, !accent.has_value());
    return speakText(word, urls, accent);
}

qk::Future<void> WordPronouncer::speakExample(const QString &text, const std::optional<QString> &meadowId,
                                              const std::optional<QString> &slot)
{
    // Without an address the list stays empty and the text goes straight to synthesized speech.
    QStringList urls;
    if (const auto url = MeadowMedia::exampleAudioUrl(meadowId, slot))
        urls << *url;
    return speakText(text, urls, std::nullopt);
}

AudioEngine &WordPronouncer::clipPlayer()
{
    // The player is created for the first clip and reused; after dispose the next clip gets a new
    // one.
    if (!m_clip)
        m_clip = m_clipFactory();
    return *m_clip;
}

qk::Future<void> WordPronouncer::playClip(const QString &url)
{
    // The load may take at most kClipLoadLimitMs (on the application clock); then playback starts
    // and nobody waits for its end.
    AudioEngine &player = clipPlayer();
    qk::Promise<void> done;
    const qk::Future<void> loading = player.load(url, std::nullopt);
    // The handle is shared because the load callback, which is set up afterwards, has to cancel
    // the timer. If the limit strikes first, the exception makes speakText move on to the next
    // address.
    auto limit = std::make_shared<qk::TimerHandle>(
        qk::Clock::instance().singleShot(kClipLoadLimitMs, QCoreApplication::instance(), [done, url] {
            done.setException(std::make_exception_ptr(std::runtime_error("clip did not load within 6 s")));
        }));
    // The player may be disposed of during the load, so the callback holds a guarded pointer and
    // fails the promise if it is gone.
    QPointer<AudioEngine> guard(&player);
    loading.onFinished([loading, done, limit, guard] {
        limit->cancel();
        // A load that finishes after the limit must not start playing, because the caller has
        // already been told that this clip failed.
        if (done.isFinished())
            return;
        if (loading.hasError())
            return done.setException(loading.error());
        if (!guard)
            return done.setException(std::make_exception_ptr(std::runtime_error("clip player gone")));
        const qk::Future<void> started = guard->play();
        started.onFinished([started, done] {
            if (started.hasError())
                done.setException(started.error());
            else
                done.setValue();
        });
    });
    return done.future();
}

qk::Future<void> WordPronouncer::speakText(const QString &text, const QStringList &urls,
                                           std::optional<PronunciationAccent> accent)
{
    if (text.trimmed().isEmpty())
        return qk::Future<void>::ready();
    // Taken before the first wait, so an older sequence is outdated as soon as the new one is
    // requested.
    const quint64 g = ++*m_generation;
    return qk::toFuture([](WordPronouncer *self, QString text, QStringList urls,
                           std::optional<PronunciationAccent> accent, quint64 g, std::shared_ptr<quint64> gen,
                           std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        auto current = [&] { return *alive && *gen == g; };
        // Both outputs are silenced before anything new starts, whichever of them the previous
        // text used. No player is created just to be stopped.
        if (self->m_clip)
            co_await self->m_clip->stop();
        if (!*alive)
            co_return;
        co_await self->m_tts->stop();
        if (!*alive)
            co_return;
        // Without a usable media backend the clips are skipped altogether, not tried and failed
        // one by one.
        if (self->m_mediaAvailable()) {
            for (const QString &url : urls) {
                if (!current())
                    co_return;
                std::exception_ptr failed;
                try {
                    co_await self->playClip(url);
                } catch (...) {
                    // The exception is only stored here, so that the check below can let an
                    // outdated sequence end without logging a failure.
                    failed = std::current_exception();
                }
                // The first clip that starts ends the sequence: with two addresses, if the first
                // fails and the second plays, nothing is synthesized.
                if (!failed)
                    co_return;
                if (!current())
                    co_return;
                AppLogger::instance().w(QStringLiteral("Meadow audio failed, fallback next url=") + url,
                                        AppLogger::describe(failed));
            }
        }
        // Reached when media is unavailable, there was no address or every clip failed.
        if (current())
            co_await self->m_tts->speak(text, accent);
    }(this, text, urls, accent, g, m_generation, m_alive));
}

qk::Future<void> WordPronouncer::stop()
{
    // Outdates a sequence that is still loading a clip, so it neither tries the next address nor
    // falls back to speech.
    ++*m_generation;
    return qk::toFuture([](WordPronouncer *self, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        if (self->m_clip)
            co_await self->m_clip->stop();
        if (*alive)
            co_await self->m_tts->stop();
    }(this, m_alive));
}

void WordPronouncer::dispose()
{
    // The alive flag stays true here, so it is the raised number that makes waiting sequences give
    // up.
    ++*m_generation;
    (void)m_tts->stop();
    if (m_clip) {
        m_clip->dispose();
        // Clearing the pointer lets clipPlayer build a new player later and keeps the destructor
        // from disposing of this one twice.
        m_clip.reset();
    }
}
