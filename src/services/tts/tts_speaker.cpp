/*
 * Speaks a text through the engine when it has a voice for the accent, otherwise through the
 * host's voices. speak silences both outputs, lists the voices, selects one and starts it,
 * awaiting each step in turn. Two shared values guard the waits: the generation, raised by each
 * speak of non-blank text and by each stop, and the alive flag, cleared by the destructor. A step
 * that resumes to find either changed gives up.
 */
#include "services/tts/tts_speaker.h"

#include "platform/registry.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/logger/app_logger.h"

namespace {

QString normalisedTag(QString tag)
{
    // Both "en_US" and "en-us" become "en-us", so tags written in either style compare equal.
    return tag.replace(u'_', u'-').toLower();
}

QString resultText(const QVariant &v)
{
    return v.isValid() ? v.toString() : QStringLiteral("null");
}

} // namespace

bool isSpeechSuccess(const QVariant &result)
{
    // The type matters as well as the value: true, 1 and 1.0 succeed, while the string "1" is
    // refused although it converts to a number. An invalid result does not convert and so fails.
    if (result.typeId() == QMetaType::Bool)
        return result.toBool();
    bool ok = false;
    const double n = result.toDouble(&ok);
    return ok && n == 1 && result.typeId() != QMetaType::QString;
}

TtsSpeaker::TtsSpeaker(DictionarySettingsService *settings, SpeechEngineFactory engineFactory,
                       std::unique_ptr<WindowsSapiTts> sapi)
    : m_settings(settings ? settings : qk::Registry::instance().tryFind<DictionarySettingsService>())
    , m_factory(engineFactory ? std::move(engineFactory) : SpeechEngineFactory(&makeQtSpeechEngine))
    , m_sapi(sapi ? std::move(sapi) : std::make_unique<WindowsSapiTts>())
{}

TtsSpeaker::~TtsSpeaker()
{
    *m_alive = false;
}

PronunciationAccent TtsSpeaker::accentOr(std::optional<PronunciationAccent> accent) const
{
    // An explicit accent wins over the setting; without a settings service the accent is American.
    if (accent)
        return *accent;
    return m_settings ? m_settings->accent.value() : PronunciationAccent::american;
}

SpeechEngine &TtsSpeaker::engine()
{
    // The engine is built at the first speak and then kept. Its error handler captures nothing, so
    // it does not depend on this object.
    if (!m_engine) {
        m_engine = m_factory();
        m_engine->setErrorHandler([](const QString &message) {
            AppLogger::instance().w(QStringLiteral("TTS 引擎报错：") + message);
        });
    }
    return *m_engine;
}

std::optional<QVariantMap> TtsSpeaker::windowsVoiceFor(const QStringList &languages, const QVariant &voices)
{
    if (voices.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = voices.toList();
    // The order of the languages outranks that of the voices: for en-GB, en-US and a list holding
    // a US voice before a British one, the British one is returned. Entries that are not maps, or
    // lack a string name or locale, are passed over.
    for (const QString &language : languages) {
        const QString wanted = normalisedTag(language);
        for (const QVariant &v : list) {
            if (v.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap m = v.toMap();
            const QVariant locale = m.value(QStringLiteral("locale"));
            const QVariant name = m.value(QStringLiteral("name"));
            if (locale.typeId() != QMetaType::QString || name.typeId() != QMetaType::QString)
                continue;
            if (normalisedTag(locale.toString()) == wanted)
                return QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("locale"), locale}};
        }
    }
    return std::nullopt;
}

qk::Future<void> TtsSpeaker::speak(const QString &text, std::optional<PronunciationAccent> accent)
{
    const PronunciationAccent chosen = accentOr(accent);
    if (text.trimmed().isEmpty())
        return qk::Future<void>::ready();
    // Blank text has returned already, so it does not interrupt speech in progress. The number is
    // taken before any wait: if request 1 still awaits the voices when request 2 arrives, the
    // counter reads 2 and request 1 ends at its next check.
    const quint64 g = ++*m_generation;
    SpeechEngine &eng = engine();
    // The lambda captures nothing and takes its data as parameters, because these are copied into
    // the coroutine while the lambda object itself is gone after the call.
    return qk::toFuture([](TtsSpeaker *self, SpeechEngine *eng, QString text, PronunciationAccent accent,
                           quint64 g, std::shared_ptr<quint64> gen,
                           std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        auto current = [&] { return *alive && *gen == g; };
        co_await eng->stop();
        // self is a plain pointer, so the shared flag must be read before it is used again after a
        // wait.
        if (!*alive)
            co_return;
        co_await self->m_sapi->stop();
        if (!current())
            co_return;
        const QStringList languages = Accent::languages(accent);
        const QVariant voices = co_await eng->voices();
        if (!current())
            co_return;
        const std::optional<QVariantMap> voice = windowsVoiceFor(languages, voices);
        if (!voice) {
            // No engine voice fits, so the host gets the whole language list and chooses for
            // itself.
            const bool spoken = co_await self->m_sapi->speak(text, languages);
            if (!spoken && *alive)
                AppLogger::instance().w(QStringLiteral("TTS 无可用英语语音（Windows）word=") + text);
            co_return;
        }
        const QString voiceText = voice->value(QStringLiteral("name")).toString();
        const QVariant set = co_await eng->setVoice(*voice);
        if (!current())
            co_return;
        // When the voice is refused nothing is spoken, rather than reading the text in whatever
        // voice was set before.
        if (!isSpeechSuccess(set)) {
            AppLogger::instance().w(QStringLiteral("TTS 切换语音失败 word=%1 voice=%2 setVoice=%3")
                                        .arg(text, voiceText, resultText(set)));
            co_return;
        }
        const QVariant spoken = co_await eng->speak(text);
        if (*alive && !isSpeechSuccess(spoken))
            AppLogger::instance().w(QStringLiteral("TTS 异常返回 word=%1 voice=%2 speak=%3")
                                        .arg(text, voiceText, resultText(spoken)));
    }(this, &eng, text, chosen, g, m_generation, m_alive));
}

qk::Future<void> TtsSpeaker::stop()
{
    // Raising the number first makes a speak that is still waiting give up, even if no engine
    // exists yet.
    ++*m_generation;
    return qk::toFuture([](TtsSpeaker *self, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        // The member is tested directly, since engine() would create an engine merely to stop it.
        if (self->m_engine)
            co_await self->m_engine->stop();
        if (*alive)
            co_await self->m_sapi->stop();
    }(this, m_alive));
}
