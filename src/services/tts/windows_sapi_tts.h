// Client of the host program's speech channel "quokka/sapi_tts": speech through the desktop's own
// voices when the application's engine has none for the accent. A host without the channel is a
// platform failure: logged, and speak answers false.
#pragma once

#include "platform/future.h"

#include <QPointer>
#include <QStringList>

namespace qk {
class BinaryMessenger;
}

class WindowsSapiTts
{
public:
    static constexpr const char *kChannel = "quokka/sapi_tts";
    // messenger: none uses the engine binding's.
    explicit WindowsSapiTts(qk::BinaryMessenger *messenger = nullptr);

    // True when a voice among the languages was found and speech started.
    qk::Future<bool> speak(const QString &text, const QStringList &languages);
    qk::Future<void> stop();

private:
    qk::BinaryMessenger *messenger() const;
    QPointer<qk::BinaryMessenger> m_messenger;
};
