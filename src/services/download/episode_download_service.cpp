/*
 * Carries an episode from request to a finished folder holding its audio, optional cover and
 * optional subtitle package. start() must come first: it sets the root, without which enqueue does
 * nothing, loads the stored records and queues the unfinished ones. A request then passes from
 * enqueueTask, which stores its record, through queue and pump to runTask, which marks the record
 * done at the end. The records list is what is known of each episode, while the statuses, progress
 * and order containers describe live work and must be changed together with it. Coroutines hold a
 * copy of the alive flag and test it after waiting, because the service may be gone by then.
 */
#include "services/download/episode_download_service.h"

#include "models/rss_episode.h"
#include "platform/clock.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "platform/worker.h"
#include "services/api/cancel_token.h"
#include "services/download/download_files.h"
#include "services/download/episode_download_store.h"
#include "services/logger/app_logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

void logWarning(const QString &message, const std::exception_ptr &error = {})
{
    if (!error) {
        AppLogger::instance().w(message);
        return;
    }
    AppLogger::instance().w(message, AppLogger::describe(error));
}

qint64 nowMs()
{
    return qk::Clock::instance().nowMs();
}

bool isEpisodeFolderName(const QString &name)
{
    // This is the shape episodeFolderName produces, 32 lower-case hex digits, so the sweep passes
    // over folders that were named in some other way.
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}$"));
    return re.match(name).hasMatch();
}

// The first segment of a stored audio path, whichever separator it was written with.
QString firstSegment(const QString &path)
{
    return QDir::fromNativeSeparators(path).section(QLatin1Char('/'), 0, 0);
}

} // namespace

// The store is held by plain pointer and must outlive the service. Members are built in
// declaration order, so m_options has to stay declared above m_loader, whose initializer reads it.
EpisodeDownloadService::EpisodeDownloadService(EpisodeDownloadStore &store, UrlResolver resolveUrl,
                                               CachedPlaybackFileFor cachedPlaybackFileFor, Options options,
                                               QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_resolveUrl(std::move(resolveUrl))
    , m_cachedPlaybackFileFor(std::move(cachedPlaybackFileFor))
    , m_options(std::move(options))
    , m_nam(new QNetworkAccessManager(this))
    , m_loader(m_options.transcriptLoader
                   ? m_options.transcriptLoader
                   : std::make_shared<TranscriptLoader>(TranscriptLoader::defaultHttpClient()))
{
    // Filling in a default here means isCellularNow can call the function without testing whether
    // it is set.
    if (!m_options.isCellular)
        m_options.isCellular = [] {
            // The system's network through Qt's network information (NetworkManager on Linux): a
            // desktop pays for data on a mobile link and on any connection marked metered (a
            // phone's hotspot); no backend counts as neither.
            if (!QNetworkInformation::instance() &&
                !QNetworkInformation::load(QNetworkInformation::Feature::TransportMedium))
                return false;
            auto *info = QNetworkInformation::instance();
            if (!info)
                return false;
            // A backend is loaded for the transport medium alone, so it may not know about
            // metering. Each feature is checked for support before its value counts.
            const bool mobile = info->supports(QNetworkInformation::Feature::TransportMedium) &&
                                info->transportMedium() == QNetworkInformation::TransportMedium::Cellular;
            const bool metered = info->supports(QNetworkInformation::Feature::Metered) && info->isMetered();
            return mobile || metered;
        };
    // With no settings store, or no saved choice, mobile data stays disallowed.
    if (m_options.settings)
        cellularAllowed.set(
            m_options.settings->getBool(QString::fromLatin1(kCellularAllowedKey)).value_or(false));
}

// Clearing the shared flag tells suspended coroutines and late callbacks not to touch this object
// again. They own copies of the flag, so they can still read it after the members are gone.
EpisodeDownloadService::~EpisodeDownloadService()
{
    *m_alive = false;
    for (const auto &task : std::as_const(m_running)) {
        task->cancelled = true;
        task->cancel->cancel();
    }
}

EpisodeDownloadService *EpisodeDownloadService::to()
{
    return qk::Registry::instance().tryFind<EpisodeDownloadService>();
}

QString EpisodeDownloadService::audioExtensionForUrl(const QString &url)
{
    // The extension comes from the path alone, so a query is ignored: "/a/Ep.M4A?x=1" gives
    // ".m4a". In "/v1.2/stream" the last dot yields ".2/stream", which the pattern rejects because
    // of the slash, and the answer is ".mp3".
    const QUrl u(url);
    const QString path = u.isValid() ? u.path() : QString();
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return QStringLiteral(".mp3");
    static const QRegularExpression re(QStringLiteral("^\\.[A-Za-z0-9]{1,5}$"));
    const QString ext = path.mid(dot);
    return re.match(ext).hasMatch() ? ext.toLower() : QStringLiteral(".mp3");
}

QString EpisodeDownloadService::episodeFolderName(const QString &showId, const QString &guid)
{
    // The NUL byte keeps the two parts apart: without it, show "ab" with guid "c" and show "a"
    // with guid "bc" would hash to the same folder. Changing this recipe would orphan the folders
    // already on disk.
    QByteArray bytes = showId.toUtf8();
    bytes.append('\0');
    bytes.append(guid.toUtf8());
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString EpisodeDownloadService::keyText(const EpisodeDownloadKey &key)
{
    return key.first + QLatin1Char('|') + key.second;
}

std::optional<QString> EpisodeDownloadService::audioFileFor(const QString &root,
                                                            const EpisodeDownloadRecord &record)
{
    // A stored path is trusted only in the one form this service writes.
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}[/\\\\]audio\\.[A-Za-z0-9]{1,5}$"));
    // The folder part may hold only hex digits and the file name is fixed, which leaves no room
    // for ".." or an absolute path. Both separators are accepted and then normalised.
    if (!re.match(record.audioPath).hasMatch())
        return std::nullopt;
    return QDir(root).filePath(QDir::fromNativeSeparators(record.audioPath));
}

int EpisodeDownloadService::indexOf(const EpisodeDownloadKey &key) const
{
    // The index holds only until m_records next changes, so look it up again after every co_await.
    for (int i = 0; i < m_records.size(); ++i)
        if (keyOf(m_records[i]) == key)
            return i;
    return -1;
}

qk::Future<void> EpisodeDownloadService::start()
{
    return qk::toFuture(startTask());
}

QCoro::Task<> EpisodeDownloadService::startTask()
{
    const QString root = QDir::cleanPath(QDir(m_options.root).absolutePath());
    // The empty root is tested on its own because QDir resolves an empty path to the current
    // directory, which would then pass the other two checks. On this exit m_root stays unset and
    // the service remains switched off.
    if (m_options.root.isEmpty() || !QDir().mkpath(root) || !download_files::isRealFolder(root)) {
        logWarning(QStringLiteral("Episode download root dir init failed; downloads disabled"));
        co_return;
    }
    m_root = root;
    m_canonicalRoot = QFileInfo(root).canonicalFilePath();
    m_storeAvailable = m_store->isAvailable();
    try {
        m_records = m_store->all();
    } catch (...) {
        logWarning(QStringLiteral("Load episode download records failed; skip orphan sweep"),
                   std::current_exception());
        // The sweep must not run after a failed load: with no records, no folder would seem owned
        // and every finished download would be deleted.
        m_storeAvailable = false;
    }
    // The map is copied, changed and set once, so observers see one update rather than one for
    // each record.
    auto s = statuses();
    for (const auto &r : std::as_const(m_records))
        if (r.done)
            s.insert(keyOf(r), EpisodeDownloadStatus::done);
    statuses.set(s);
    bumpRevision();
    if (m_storeAvailable)
        sweepOrphans();

    QList<EpisodeDownloadRecord> unfinished;
    for (const auto &r : std::as_const(m_records))
        if (!r.done)
            unfinished.append(r);
    // Oldest requests go first, and equal times keep the order in which the store gave them.
    std::stable_sort(unfinished.begin(), unfinished.end(),
                     [](const auto &a, const auto &b) { return a.createdAtMs < b.createdAtMs; });
    // The records held back here get no status, so a later enqueue of the same episode is still
    // accepted and picks up its existing record.
    if (!unfinished.isEmpty() && !cellularAllowed() && isCellularNow())
        co_return;
    for (const auto &r : std::as_const(unfinished))
        queue(r);
}

bool EpisodeDownloadService::isCellularNow() const
{
    try {
        return m_options.isCellular();
    } catch (...) {
        return false;
    }
}

void EpisodeDownloadService::sweepOrphans()
{
    // An episode owns both the folder computed from its ids and the one named in its stored path.
    // Should the two differ, neither is swept.
    QSet<QString> owned;
    for (const auto &r : std::as_const(m_records)) {
        owned.insert(episodeFolderName(r.showId, r.rssGuid));
        owned.insert(firstSegment(r.audioPath));
    }
    QDir dir(*m_root);
    if (!dir.exists()) {
        logWarning(QStringLiteral("List episode download root failed"));
        return;
    }
    const auto entries = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        // Only real folders are swept; a link named like one is left alone.
        if (entry.isSymLink() || !entry.isDir() || owned.contains(entry.fileName()) ||
            !isEpisodeFolderName(entry.fileName()))
            continue;
        if (!download_files::removeNoFollow(entry.filePath()))
            logWarning(QStringLiteral("Sweep orphan episode dir failed"));
    }
}

qk::Future<void> EpisodeDownloadService::enqueue(const RssEpisode &episode,
                                                 const std::optional<QString> &coverUrl,
                                                 const QString &showId,
                                                 const std::optional<QString> &showTitle)
{
    return qk::toFuture(enqueueTask(episode, coverUrl, showId, showTitle));
}

// The parameters are taken by value because the coroutine can outlive the references its caller
// passed to enqueue. Values are kept in the coroutine's own frame.
QCoro::Task<> EpisodeDownloadService::enqueueTask(RssEpisode episode, std::optional<QString> coverUrl,
                                                  QString showId, std::optional<QString> showTitle)
{
    const EpisodeDownloadKey key{showId, episode.guid};
    // A key with a status is already queued, running or done, so asking again changes nothing.
    if (!m_root || episode.audioUrl.isEmpty() || episode.guid.isEmpty() || showId.isEmpty() ||
        statuses().contains(key))
        co_return;
    EpisodeDownloadRecord record;
    const int at = indexOf(key);
    // A record without a status is left from a failed or held-back download. Reusing it keeps its
    // creation time and audio path, and with the path any partial file beside it.
    if (at >= 0) {
        record = m_records[at];
    } else {
        record.showId = showId;
        record.rssGuid = episode.guid;
        record.title = episode.title;
        record.audioUrl = episode.audioUrl;
        record.showTitle = showTitle;
        // The episode's own image wins. The caller's cover is used when that image is missing or
        // empty.
        record.coverUrl = episode.imageUrl && !episode.imageUrl->isEmpty() ? episode.imageUrl : coverUrl;
        if (episode.durationMs)
            record.durationMs = *episode.durationMs;
        record.isExplicit = episode.isExplicit;
        // For a URL path ending in "Ep.M4A" this gives the 32-digit folder name followed by
        // "/audio.m4a", the form audioFileFor accepts.
        record.audioPath = episodeFolderName(showId, episode.guid) + QLatin1Char('/') +
                           QStringLiteral("audio") + audioExtensionForUrl(episode.audioUrl);
        record.createdAtMs = record.updatedAtMs = nowMs();
        m_records.append(record);
    }
    auto alive = m_alive;
    // The record is stored before any work begins, so a download cut short by the program ending
    // is found and queued by the next start().
    const qk::Future<void> stored = m_store->upsert(record);
    co_await stored;
    if (!*alive)
        co_return;
    queue(record);
}

void EpisodeDownloadService::queue(const EpisodeDownloadRecord &record)
{
    const auto key = keyOf(record);
    // This repeats the test in enqueueTask on purpose. Two requests for one episode can both pass
    // that one while their store writes are pending, and the second stops here.
    if (statuses().contains(key))
        return;
    auto s = statuses();
    s.insert(key, EpisodeDownloadStatus::queued);
    statuses.set(s);
    // Starting from 0.0 matters because setProgress ignores lower values, so a figure left from an
    // earlier attempt would hold the display still.
    auto p = progress();
    p.insert(key, 0.0);
    progress.set(p);
    m_pending.append(std::make_shared<Task>(Task{record, CancelToken::create(), false}));
    m_order.append(key);
    bumpRevision();
    pump();
}

void EpisodeDownloadService::pump()
{
    // Tasks leave from the front, in the order they were queued. The task enters m_running before
    // runTask starts, so the loop condition already counts it on the next turn.
    while (m_running.size() < kMaxRunning && !m_pending.isEmpty()) {
        TaskPtr task = m_pending.takeFirst();
        const auto key = keyOf(task->record);
        m_running.insert(key, task);
        auto s = statuses();
        s.insert(key, EpisodeDownloadStatus::downloading);
        statuses.set(s);
        auto alive = m_alive;
        qk::toFuture(runTask(task)).onFinished([this, alive, task, key] {
            if (!*alive)
                return;
            // After a cancel and a new request, the same key may belong to a newer task. Comparing
            // the pointers stops the old task's end from freeing the new one's slot.
            if (m_running.value(key) == task)
                m_running.remove(key);
            pump();
        });
    }
}

void EpisodeDownloadService::setProgress(const EpisodeDownloadKey &key, double value)
{
    value = std::clamp(value, 0.0, 1.0);
    // Progress is published in steps of at least 0.01 to spare observers: after 0.50, a value of
    // 0.505 is dropped and 0.52 goes out. The final 1.0 is exempt, so a jump from 0.995 still
    // shows. Lower values are dropped too, so a restarted transfer does not move the display back.
    const double published = progress().value(key, 0.0);
    if (value == 1.0 ? published == 1.0 : value < published + 0.01)
        return;
    auto p = progress();
    p.insert(key, value);
    progress.set(p);
}

QCoro::Task<bool> EpisodeDownloadService::adoptPlaybackCache(TaskPtr task, QString audioFile)
{
    // Every false result from this method means that runTask should download the audio, so a
    // missing or uncopyable cache file costs nothing but time.
    if (!m_cachedPlaybackFileFor || task->cancelled)
        co_return false;
    auto alive = m_alive;
    try {
        const auto cached = m_cachedPlaybackFileFor(task->record.showId, task->record.rssGuid);
        if (!cached || !QFileInfo::exists(*cached))
            co_return false;
        // A whole episode takes a while to copy; the UI thread keeps running meanwhile.
        const QString from = *cached;
        // The lambda captures two strings and not the service, as it runs on another thread and
        // may outlast it. The target is removed first because QFile::copy refuses to overwrite.
        const qk::Future<bool> copied = qk::runInWorker([from, audioFile] {
            QFile::remove(audioFile);
            return QFile::copy(from, audioFile);
        });
        const bool ok = co_await copied;
        if (!ok)
            throw std::runtime_error("copy failed");
        if (*alive)
            setProgress(keyOf(task->record), 1.0);
        co_return true;
    } catch (...) {
        logWarning(QStringLiteral("Adopt playback cache failed; fall back to download"),
                   std::current_exception());
    }
    co_return false;
}

// Steps run in a fixed order: folder, audio, cover, package, record, status. After each wait the
// alive flag is tested before anything of the service is used, then the task's own flag. The task
// pointer is held by the coroutine, so it stays valid even after cancel has dropped it from
// m_running.
QCoro::Task<> EpisodeDownloadService::runTask(TaskPtr task)
{
    auto alive = m_alive;
    const auto key = keyOf(task->record);
    const QString folderName = episodeFolderName(task->record.showId, task->record.rssGuid);
    try {
        const QString folder = QDir(*m_root).filePath(folderName);
        // A real folder is kept with its contents, so a partial audio file from an earlier attempt
        // can be resumed. Anything else under that name, such as a link or a plain file, is
        // removed first.
        if (!download_files::isRealFolder(folder)) {
            download_files::removeNoFollow(folder);
            if (!QDir().mkpath(folder))
                throw std::runtime_error("Create episode folder failed");
        }
        const auto audioFile = audioFileFor(*m_root, task->record);
        if (!audioFile)
            throw std::runtime_error("Audio path outside the episode folder");
        const QString audioPath = *audioFile;
        auto adopting = adoptPlaybackCache(task, audioPath);
        const bool adopted = co_await adopting;
        if (!*alive || task->cancelled)
            co_return;
        if (!adopted) {
            auto downloading = downloadAudio(task, audioPath);
            co_await downloading;
        }
        if (!*alive || task->cancelled)
            co_return;
        // The size is read from the file in place, so it is right for adopted and downloaded audio
        // alike. totalAudioBytes later adds up this figure.
        const qint64 size = QFileInfo(*audioFile).size();
        auto covering = downloadCover(task, folder);
        const std::optional<QString> coverPath = co_await covering;
        if (!*alive || task->cancelled)
            co_return;
        const qk::Future<std::optional<SubtitleCacheMeta>> packaging =
            m_options.savePackage ? m_options.savePackage(task->record, folder, task->cancel)
                                  : qk::toFuture(downloadPackage(task->record, folder, task->cancel));
        const std::optional<SubtitleCacheMeta> package = co_await packaging;
        if (!*alive || task->cancelled)
            co_return;
        const EpisodeDownloadRecord done = task->record.copyWith(package, nowMs(), true, size, coverPath);
        // The position is looked up afresh, since other episodes may have been added or removed
        // during the waits above.
        const int at = indexOf(key);
        if (at >= 0)
            m_records[at] = done;
        else
            m_records.append(done);
        // The done status follows only once the store has taken the finished record. If the
        // program ends before that, the stored record is still unfinished and the next start()
        // queues it again.
        const qk::Future<void> stored = m_store->upsert(done);
        co_await stored;
        if (!*alive || task->cancelled)
            co_return;
        m_order.removeAll(key);
        auto p = progress();
        p.remove(key);
        progress.set(p);
        auto s = statuses();
        s.insert(key, EpisodeDownloadStatus::done);
        statuses.set(s);
        bumpRevision();
    } catch (...) {
        const auto error = std::current_exception();
        // Whoever cancelled has already cleared the state of this key, and a new task may be using
        // it by now. Dropping the state here would therefore hit the wrong download, and a toast
        // would report a failure that did not happen.
        if (!*alive || task->cancelled || isCancellation(error))
            co_return;
        logWarning(QStringLiteral("Episode download failed ") + keyText(key), error);
        // Only the live state goes; the record and the folder stay. The user can therefore enqueue
        // the episode again, or the next start() will.
        dropState(key);
        bumpRevision();
        if (m_options.showToast)
            m_options.showToast(QStringLiteral("download.failed"), task->record.title);
    }
}

QCoro::Task<> EpisodeDownloadService::downloadAudio(TaskPtr task, QString audioFile)
{
    auto alive = m_alive;
    const auto key = keyOf(task->record);
    // g++ 12 miscompiles co_await inside a conditional expression; keep it a statement.
    QString url = task->record.audioUrl;
    // The stored address is kept in the record and the resolved one serves this transfer alone, so
    // lookups by audioUrl keep working.
    if (m_resolveUrl) {
        const qk::Future<QString> resolved = m_resolveUrl(task->record.audioUrl);
        url = co_await resolved;
    }
    if (!*alive || task->cancelled)
        co_return;
    AudioFetchRequest request;
    request.url = url;
    // Data gathers under a ".part" name, so the final name appears only once the audio is
    // complete. For "audio.mp3" the files are "audio.mp3.part" and "audio.mp3.part.validator".
    request.partPath = audioFile + QStringLiteral(".part");
    request.validatorPath = audioFile + QStringLiteral(".part.validator");
    request.cancel = task->cancel;
    request.onProgress = [this, alive, key](qint64 received, std::optional<qint64> total) {
        // Without a known total no fraction can be formed, so progress stays where it is until the
        // transfer completes.
        if (*alive && total)
            setProgress(key, double(received) / double(*total));
    };
    // Each restart leaves the partial empty, so at most one more round follows it.
    for (int round = 0; round < 3; ++round) {
        const auto fetched = download_fetch::fetchAudio(m_nam, m_options.fetch, request);
        const AudioFetchOutcome outcome = co_await fetched;
        if (!*alive || task->cancelled)
            co_return;
        // Any other outcome uses up one of the three rounds. After the third the error below goes
        // to runTask, which treats it as a failed download.
        if (outcome != AudioFetchOutcome::complete)
            continue;
        QString error;
        // The validator describes the partial file, so it is deleted only after that file has
        // taken its final name. If the replacement fails, both are left for another attempt.
        if (!download_files::replaceFile(request.partPath, audioFile, &error))
            throw std::runtime_error(error.toStdString());
        QFile::remove(request.validatorPath);
        setProgress(key, 1.0);
        co_return;
    }
    throw std::runtime_error("The server kept refusing to continue the partial file");
}

QCoro::Task<std::optional<QString>> EpisodeDownloadService::downloadCover(TaskPtr task, QString folder)
{
    // The reference stays valid across the wait because this coroutine holds the task that owns
    // the record.
    const auto &url = task->record.coverUrl;
    if (!url || url->isEmpty())
        co_return std::nullopt;
    // A cover is optional: every failure here gives none and the episode still completes. A
    // cancellation is swallowed as well, and runTask notices it through the task's flag straight
    // afterwards.
    try {
        const qk::Future<QByteArray> fetched =
            download_fetch::fetchBytes(m_nam, m_options.fetch, *url, kCoverMaxBytes, task->cancel);
        const QByteArray body = co_await fetched;
        if (body.isEmpty() ||
            !download_files::writeWhole(QDir(folder).filePath(QStringLiteral("cover.img")), body))
            co_return std::nullopt;
        // The path is stored relative to the root with a forward slash, exactly as localCoverPath
        // expects to find it.
        co_return QDir(folder).dirName() + QStringLiteral("/cover.img");
    } catch (...) {
        co_return std::nullopt;
    }
}

qk::Future<void> EpisodeDownloadService::cancel(const QString &showId, const QString &guid)
{
    const EpisodeDownloadKey key{showId, guid};
    // Unknown and finished episodes are both left alone. Finished ones are removed through
    // deleteDownload instead.
    const auto status = statuses().value(key, EpisodeDownloadStatus::done);
    if (!statuses().contains(key) || status == EpisodeDownloadStatus::done)
        return qk::Future<void>::ready();
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [&](const TaskPtr &t) { return keyOf(t->record) == key; }),
                    m_pending.end());
    // Removing the task here frees its slot at once, so the pump call in forget can start the next
    // download without waiting for this coroutine to unwind.
    if (auto task = m_running.value(key)) {
        task->cancelled = true;
        task->cancel->cancel();
        m_running.remove(key);
    }
    forget(key);
    return qk::Future<void>::ready();
}

qk::Future<void> EpisodeDownloadService::deleteDownload(const QString &showId, const QString &guid)
{
    const EpisodeDownloadKey key{showId, guid};
    // The fallback is any status other than done, so an unknown key fails the test. Queued and
    // running episodes must go through cancel, which also stops their task.
    if (statuses().value(key, EpisodeDownloadStatus::queued) == EpisodeDownloadStatus::done &&
        statuses().contains(key))
        forget(key);
    return qk::Future<void>::ready();
}

void EpisodeDownloadService::forget(const EpisodeDownloadKey &key)
{
    const int at = indexOf(key);
    std::optional<EpisodeDownloadRecord> record;
    // The record is moved out rather than just removed, because its ids are still needed to find
    // the folder to delete.
    if (at >= 0)
        record = m_records.takeAt(at);
    dropState(key);
    if (record) {
        m_store->remove(key.first, key.second);
        deleteEpisodeFolder(*record);
    }
    bumpRevision();
    // cancel may have freed a slot, so a waiting download gets its chance here.
    pump();
}

void EpisodeDownloadService::dropState(const EpisodeDownloadKey &key)
{
    auto s = statuses();
    s.remove(key);
    statuses.set(s);
    auto p = progress();
    p.remove(key);
    progress.set(p);
    m_order.removeAll(key);
}

void EpisodeDownloadService::deleteEpisodeFolder(const EpisodeDownloadRecord &record)
{
    if (!m_root)
        return;
    // The folder is worked out from the ids and not from the stored audio path, so a damaged path
    // cannot steer the deletion to another folder.
    const QString folder = QDir(*m_root).filePath(episodeFolderName(record.showId, record.rssGuid));
    if (!download_files::removeNoFollow(folder))
        logWarning(QStringLiteral("Delete episode download dir failed"));
}

std::optional<EpisodeDownloadStatus> EpisodeDownloadService::statusOf(const QString &showId,
                                                                      const QString &guid) const
{
    const auto it = statuses().constFind({showId, guid});
    if (it == statuses().constEnd())
        return std::nullopt;
    return *it;
}

double EpisodeDownloadService::progressOf(const QString &showId, const QString &guid) const
{
    // A finished download also answers 0.0, because runTask drops its progress entry. Callers need
    // statusOf to tell finished from not started.
    return progress().value({showId, guid}, 0.0);
}

QList<EpisodeDownloadRecord> EpisodeDownloadService::listEntries() const
{
    QList<EpisodeDownloadRecord> out;
    // Live downloads come first, in the order they were queued, and finished ones follow with the
    // newest first. A failed or held-back record is in neither group and does not appear.
    for (const auto &key : m_order) {
        const int at = indexOf(key);
        if (at >= 0)
            out.append(m_records[at]);
    }
    QList<EpisodeDownloadRecord> done;
    for (const auto &r : m_records)
        if (r.done)
            done.append(r);
    std::stable_sort(done.begin(), done.end(),
                     [](const auto &a, const auto &b) { return a.createdAtMs > b.createdAtMs; });
    return out + done;
}

std::optional<QString> EpisodeDownloadService::localAudioPathForUrl(const QString &url)
{
    if (!m_root || url.isEmpty())
        return std::nullopt;
    for (const auto &r : std::as_const(m_records)) {
        // The comparison uses the address as it was enqueued, so a resolved address will not
        // match.
        if (!r.done || r.audioUrl != url)
            continue;
        const auto file = audioFileFor(*m_root, r);
        if (file && QFileInfo(*file).isFile() && !QFileInfo(*file).isSymLink())
            return QFileInfo(*file).absoluteFilePath();
        const auto key = keyOf(r);
        // Key and record are copied because r refers into m_records and dies with the removal. The
        // method must also return afterwards, as the loop cannot go on over a changed list.
        const EpisodeDownloadRecord gone = r;
        logWarning(QStringLiteral("Cached audio missing on disk; forget download ") + keyText(key));
        m_records.removeAt(indexOf(key));
        auto s = statuses();
        s.remove(key);
        statuses.set(s);
        m_store->remove(key.first, key.second);
        deleteEpisodeFolder(gone);
        bumpRevision();
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> EpisodeDownloadService::localCoverPath(const QString &showId,
                                                              const QString &guid) const
{
    const int at = indexOf({showId, guid});
    if (!m_root || at < 0 || !m_records[at].coverPath)
        return std::nullopt;
    // The stored path has to equal the one computed from the ids. It serves only as proof that a
    // cover was saved, and the file opened is always the computed one.
    const QString expected = episodeFolderName(showId, guid) + QStringLiteral("/cover.img");
    if (QDir::fromNativeSeparators(*m_records[at].coverPath) != expected)
        return std::nullopt;
    const QString path = QDir(*m_root).filePath(expected);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

qint64 EpisodeDownloadService::totalAudioBytes() const
{
    qint64 sum = 0;
    // Partial audio, covers and subtitle packages are not counted.
    for (const auto &r : m_records)
        if (r.done)
            sum += r.audioBytes;
    return sum;
}

qk::Future<void> EpisodeDownloadService::setCellularAllowed(bool allowed)
{
    // This changes and saves the choice only; it neither queues held-back downloads nor stops
    // running ones.
    cellularAllowed.set(allowed);
    if (m_options.settings)
        m_options.settings->setBool(QString::fromLatin1(kCellularAllowedKey), allowed);
    return qk::Future<void>::ready();
}

qk::Future<bool> EpisodeDownloadService::wipeAll()
{
    return qk::toFuture(wipeAllTask());
}

QCoro::Task<bool> EpisodeDownloadService::wipeAllTask()
{
    auto alive = m_alive;
    // Every task is flagged before the containers are emptied, since afterwards nothing here could
    // reach them. Running coroutines then leave at their next check without writing a record back.
    for (const auto &t : std::as_const(m_pending)) {
        t->cancelled = true;
        t->cancel->cancel();
    }
    for (const auto &t : std::as_const(m_running)) {
        t->cancelled = true;
        t->cancel->cancel();
    }
    m_pending.clear();
    m_running.clear();
    m_order.clear();
    statuses.set({});
    progress.set({});
    m_records.clear();
    bool ok = true;
    try {
        const qk::Future<void> wiped = m_store->wipe();
        co_await wiped;
    } catch (...) {
        logWarning(QStringLiteral("Episode downloads table wipe failed"), std::current_exception());
        // A failed table wipe is remembered but does not stop the folder wipe, so as much as
        // possible is cleared and the caller still learns that something failed.
        ok = false;
    }
    if (!*alive)
        co_return false;
    if (m_root) {
        // The root is created again at once because m_root stays set, and new downloads make their
        // folders below it.
        if (!download_files::removeNoFollow(*m_root) || !QDir().mkpath(*m_root)) {
            logWarning(QStringLiteral("Episode downloads dir wipe failed"));
            ok = false;
        }
    }
    bumpRevision();
    co_return ok;
}
