/*
 * Drives QTextToSpeech and answers each call with an already finished future, so a caller that
 * awaits one has the result at once. Voices are listed per locale, setVoice finds one again by the
 * same pair of locale and name, and speak uses whatever voice is then current. Success is the
 * number 1 and refusal 0; errors that arise later go to the installed handler instead.
 */
#include "services/tts/speech_engine.h"

#include <QPointer>
#include <QTextToSpeech>
#include <QVoice>

namespace {

class QtSpeechEngine final : public SpeechEngine
{
public:
    QtSpeechEngine()
        : m_tts(new QTextToSpeech)
    {
        // The speech object is the context as well as the sender, so the connection ends together
        // with it.
        QObject::connect(m_tts.get(), &QTextToSpeech::errorOccurred, m_tts.get(),
                         [this](QTextToSpeech::ErrorReason, const QString &message) {
                             if (m_onError)
                                 m_onError(message);
                         });
    }

    qk::Future<QVariant> voices() override
    {
        QVariantList list;
        const QLocale before = m_tts->locale();
        // availableVoices covers just the current locale, so the loop has to switch through them;
        // the earlier locale is put back afterwards.
        for (const QLocale &locale : m_tts->availableLocales()) {
            m_tts->setLocale(locale);
            for (const QVoice &v : m_tts->availableVoices())
                list.append(QVariantMap{{QStringLiteral("name"), v.name()},
                                        {QStringLiteral("locale"), locale.bcp47Name()}});
        }
        m_tts->setLocale(before);
        return qk::Future<QVariant>::ready(list);
    }

    qk::Future<QVariant> setVoice(const QVariantMap &voice) override
    {
        const QLocale locale(voice.value(QStringLiteral("locale")).toString());
        const QString name = voice.value(QStringLiteral("name")).toString();
        // The locale goes first, because the search below sees only the voices of the current one.
        m_tts->setLocale(locale);
        for (const QVoice &v : m_tts->availableVoices()) {
            if (v.name() == name) {
                m_tts->setVoice(v);
                return qk::Future<QVariant>::ready(QVariant(1));
            }
        }
        return qk::Future<QVariant>::ready(QVariant(0));
    }

    qk::Future<QVariant> speak(const QString &text) override
    {
        if (m_tts->state() == QTextToSpeech::Error)
            return qk::Future<QVariant>::ready(QVariant(0));
        // say returns before the speech ends, so 1 means the text was handed over, not that it was
        // heard.
        m_tts->say(text);
        return qk::Future<QVariant>::ready(QVariant(1));
    }

    qk::Future<void> stop() override
    {
        m_tts->stop();
        return qk::Future<void>::ready();
    }

    void setErrorHandler(std::function<void(const QString &)> handler) override
    {
        m_onError = std::move(handler);
    }

private:
    std::unique_ptr<QTextToSpeech> m_tts;
    std::function<void(const QString &)> m_onError;
};

} // namespace

std::unique_ptr<SpeechEngine> makeQtSpeechEngine()
{
    return std::make_unique<QtSpeechEngine>();
}
