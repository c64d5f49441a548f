// An audio engine that records what it was asked to play; nothing is heard. Opening takes a turn
// of the event loop, as a real player's does.
#pragma once

#include "services/audio/audio_engine.h"

#include <QStringList>
#include <QTimer>

class RecordingAudioEngine : public AudioEngine
{
public:
    explicit RecordingAudioEngine(QStringList *played)
        : m_played(played)
    {}
    qk::Future<void> load(const QString &url, std::optional<qint64>) override
    {
        m_loaded = url;
        qk::Promise<void> opened;
        QTimer::singleShot(0, this, [opened] { opened.setValue(); });
        return opened.future();
    }
    qk::Future<void> play() override
    {
        m_played->append(m_loaded);
        return qk::Future<void>::ready();
    }
    qk::Future<void> pause() override { return qk::Future<void>::ready(); }
    qk::Future<void> stop() override { return qk::Future<void>::ready(); }
    qk::Future<void> seek(qint64) override { return qk::Future<void>::ready(); }
    qk::Future<void> setSpeed(double) override { return qk::Future<void>::ready(); }
    qk::Future<void> setVolume(double) override { return qk::Future<void>::ready(); }
    void dispose() override {}
    std::optional<QString> cachedAudioFilePath(bool) const override { return std::nullopt; }

private:
    QStringList *m_played;
    QString m_loaded;
};
