// The host's decode channel "qk.audio_fingerprint": "decodePcm" turns an audio file into the 8 kHz
// mono float PCM file that the application fingerprints. Each decode runs on a thread of its own (at
// most two at once, later calls wait their turn); results come back to the UI thread, where every
// call is answered exactly once. Calls still open when the plug-in goes away are answered "cancelled"
// and their decodes told to stop.
#pragma once

#include "host/platform/pcm_decoder.h"
#include "platform/messenger.h"
#include "platform/method_channel.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

struct CompletedJob
{
    uint64_t id = 0;
    DecodeOutcome outcome;
};

// Finished decodes on their way from the decode threads to the UI thread.
class CompletionQueue
{
public:
    using Notify = std::function<void()>;
    explicit CompletionQueue(QObject *target, Notify notify);

    // From any thread; dropped once the plug-in is gone.
    void push(CompletedJob job);
    std::deque<CompletedJob> takeAll();
    // No further jobs are kept or announced.
    void detach();

private:
    std::mutex m_mutex;
    QObject *m_target;
    Notify m_notify;
    std::deque<CompletedJob> m_jobs;
};

struct DecodeJob
{
    std::shared_ptr<CompletionQueue> queue;
    uint64_t id = 0;
    QString path;
    QString outPath;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// The thread body of one decode.
void runDecodeJob(DecodeJob job);

class AudioFingerprintPlugin
{
public:
    static constexpr int kMaxRunningDecodes = 2;

    explicit AudioFingerprintPlugin(qk::BinaryMessenger *messenger);
    ~AudioFingerprintPlugin();
    AudioFingerprintPlugin(const AudioFingerprintPlugin &) = delete;
    AudioFingerprintPlugin &operator=(const AudioFingerprintPlugin &) = delete;

    void handleDecodePcm(const qk::MethodCall &call, const qk::MethodReplier &reply);
    void drainCompletions();

private:
    struct PendingJob
    {
        qk::MethodReplier reply;
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    void startWaitingJobs();

    std::unique_ptr<QObject> m_receiver; // lives on the UI thread; completions are posted to it
    std::shared_ptr<CompletionQueue> m_queue;
    qk::MethodChannel m_channel;
    uint64_t m_nextJobId = 1;
    std::map<uint64_t, PendingJob> m_pending;
    std::deque<DecodeJob> m_waiting;
    int m_running = 0;
};

// The one process-wide instance; registering again replaces (and first destroys) the old one.
void registerAudioFingerprintPlugin(qk::BinaryMessenger *hostMessenger);
void unregisterAudioFingerprintPlugin();
