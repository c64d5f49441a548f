#include "host/plugins/audio_fingerprint_plugin.h"

#include "host/platform/decode_folder.h"
#include "host/platform/decoder_loader.h"

#include <QMetaObject>

#include <exception>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

const QString kChannel = QStringLiteral("qk.audio_fingerprint");

// Paths arrive already decoded; text that was not valid UTF-8 carries replacement characters.
QString textArgument(const qk::ChannelValue &args, const QString &key)
{
    const qk::ChannelValue value = args.value(key);
    if (!value.isString())
        return {};
    const QString text = value.toString();
    if (text.contains(QChar::ReplacementCharacter))
        return {};
    return text;
}

void lowerThreadPriority()
{
    const auto tid = id_t(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, tid, std::min(current + 5, 19));
}

std::unique_ptr<AudioFingerprintPlugin> &instance()
{
    static std::unique_ptr<AudioFingerprintPlugin> plugin;
    return plugin;
}

} // namespace

CompletionQueue::CompletionQueue(QObject *target, Notify notify)
    : m_target(target)
    , m_notify(std::move(notify))
{}

void CompletionQueue::push(CompletedJob job)
{
    std::lock_guard lock(m_mutex);
    if (!m_target)
        return;
    m_jobs.push_back(std::move(job));
    // Posted under the lock: once detach() has returned no announcement can follow.
    QMetaObject::invokeMethod(m_target, m_notify, Qt::QueuedConnection);
}

std::deque<CompletedJob> CompletionQueue::takeAll()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_jobs, {});
}

void CompletionQueue::detach()
{
    std::lock_guard lock(m_mutex);
    m_target = nullptr;
    m_jobs.clear();
}

void runDecodeJob(DecodeJob job)
{
    lowerThreadPriority();
    DecodeOutcome outcome;
    try {
        outcome = decodeToPcmFileOnDemand(job.path, job.outPath, *job.cancel);
    } catch (const std::exception &e) {
        outcome = DecodeOutcome::failure(QStringLiteral("decode_failed"), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        outcome =
            DecodeOutcome::failure(QStringLiteral("decode_failed"), QStringLiteral("unknown exception"));
    }
    job.queue->push(CompletedJob{job.id, std::move(outcome)});
}

AudioFingerprintPlugin::AudioFingerprintPlugin(qk::BinaryMessenger *messenger)
    : m_receiver(std::make_unique<QObject>())
    , m_channel(kChannel, messenger)
{
    m_receiver->setObjectName(QStringLiteral("QkAudioFingerprintReceiver"));
    m_queue = std::make_shared<CompletionQueue>(m_receiver.get(), [this] { drainCompletions(); });
    m_channel.setMethodCallHandler(
        [this](const qk::MethodCall &call, const qk::MethodReplier &reply) { handleDecodePcm(call, reply); });
}

AudioFingerprintPlugin::~AudioFingerprintPlugin()
{
    m_channel.setMethodCallHandler(nullptr);
    m_queue->detach();
    m_receiver.reset();
    m_waiting.clear();
    // std::map keeps ascending job ids: calls are answered in the order they came.
    for (auto &[id, job] : m_pending) {
        job.cancel->store(true);
        job.reply.error(QStringLiteral("cancelled"), QStringLiteral("plugin unregistered"));
    }
    m_pending.clear();
}

void AudioFingerprintPlugin::handleDecodePcm(const qk::MethodCall &call, const qk::MethodReplier &reply)
{
    if (call.method != QLatin1String("decodePcm")) {
        reply.notImplemented();
        return;
    }
    const QString path = textArgument(call.arguments, QStringLiteral("path"));
    const QString outPath = textArgument(call.arguments, QStringLiteral("outPath"));
    if (path.isEmpty() || outPath.isEmpty()) {
        reply.error(QStringLiteral("bad_args"), QStringLiteral("path and outPath are required"));
        return;
    }
    if (!isDecodeOutputPath(outPath)) {
        reply.error(QStringLiteral("bad_args"), QStringLiteral("outPath must be a file in a decode folder"));
        return;
    }
    const uint64_t id = m_nextJobId++;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_pending.emplace(id, PendingJob{reply, cancel});
    m_waiting.push_back(DecodeJob{m_queue, id, path, outPath, cancel});
    startWaitingJobs();
}

void AudioFingerprintPlugin::startWaitingJobs()
{
    while (m_running < kMaxRunningDecodes && !m_waiting.empty()) {
        DecodeJob job = std::move(m_waiting.front());
        m_waiting.pop_front();
        const uint64_t id = job.id;
        try {
            std::thread(runDecodeJob, std::move(job)).detach();
            ++m_running;
        } catch (const std::system_error &e) {
            auto it = m_pending.find(id);
            if (it != m_pending.end()) {
                const qk::MethodReplier reply = it->second.reply;
                m_pending.erase(it);
                reply.error(QStringLiteral("decode_failed"), QString::fromLocal8Bit(e.what()));
            }
        }
    }
}

void AudioFingerprintPlugin::drainCompletions()
{
    for (CompletedJob &job : m_queue->takeAll()) {
        --m_running;
        auto it = m_pending.find(job.id);
        if (it == m_pending.end())
            continue;
        const qk::MethodReplier reply = it->second.reply;
        m_pending.erase(it);
        if (job.outcome.ok)
            reply.success(job.outcome.values);
        else
            reply.error(job.outcome.code, job.outcome.message);
    }
    startWaitingJobs();
}

void registerAudioFingerprintPlugin(qk::BinaryMessenger *hostMessenger)
{
    // The old instance goes first, so that its tear-down cannot remove the new handler.
    instance().reset();
    instance() = std::make_unique<AudioFingerprintPlugin>(hostMessenger);
}

void unregisterAudioFingerprintPlugin()
{
    instance().reset();
}
