// The subtitle package of a download and the loaders that read it back. Server language codes and
// source numbers become file names, and statuses name the files they point at, so both are checked
// where they enter: a code outside letters, digits and "-" is skipped, and a path counts as local
// only when it resolves to a package file of a complete download.

#include "services/download/episode_download_service.h"

#include "models/sentence_list.h"
#include "platform/clock.h"
#include "platform/worker.h"
#include "services/api/cancel_token.h"
#include "services/download/download_files.h"
#include "services/download/episode_download_store.h"
#include "services/logger/app_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

// The pattern in localPackageFile spells these names out again, so renaming one here alone would
// make downloaded files stop counting as local.
constexpr const char *kTranscriptFile = "transcript.json";
constexpr const char *kFingerprintFile = "fingerprint.bin";
constexpr const char *kCorrectionsFile = "corrections.json";

void warn(const QString &message, const std::exception_ptr &error = {})
{
    // The default argument is a null exception_ptr, which tests false and leaves just the message
    // to log.
    if (error)
        AppLogger::instance().w(message, AppLogger::describe(error));
    else
        AppLogger::instance().w(message);
}

// Wraps text as an exception without throwing it, which is the form that failed futures and warn
// take.
std::exception_ptr failure(const QString &text)
{
    return std::make_exception_ptr(std::runtime_error(text.toStdString()));
}

// Reads a whole local file of at most maxBytes.
std::optional<QByteArray> readLocal(const QString &path, qint64 maxBytes)
{
    QFile file(path);
    // The size is checked before readAll so that an oversized file is not pulled into memory; a
    // file of exactly maxBytes still passes.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes)
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll cannot report a failure through its result, so without this check a partial read
    // would pass for the whole file.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Turns the nullopt of readLocal into an exception, so that coroutines awaiting the read fail
// instead of going on with no text. Path and limit are captured by value because the caller may
// have returned before the worker runs.
qk::Future<QByteArray> readLocalInWorker(const QString &path, qint64 maxBytes)
{
    return qk::runInWorker([path, maxBytes] {
        auto bytes = readLocal(path, maxBytes);
        if (!bytes)
            throw std::runtime_error("Read subtitle file failed: " + path.toStdString());
        return *bytes;
    });
}

// A package read back names files by its languages and recorded sources; both are checked again.
bool usableInPackage(const SubtitleCacheMeta &meta, const QString &lang)
{
    // The default of 0 lets a language with no recorded source pass; a recorded negative number
    // fails.
    return EpisodeDownloadService::isSafeLanguageCode(lang) && meta.translationSources.value(lang, 0) >= 0;
}

QString pathIn(const QString &folder, const char *name)
{
    return QDir(folder).filePath(QString::fromLatin1(name));
}

} // namespace

// A language that is in the package without a recorded source counts as source 1, while nullopt
// means the package does not hold the language at all. The file name depends on whether a number
// was recorded, so callers that need the file look into translationSources themselves.
std::optional<qint64> EpisodeDownloadService::cachedSource(const SubtitleCacheMeta &meta, const QString &lang)
{
    if (!meta.translations.contains(lang))
        return std::nullopt;
    return meta.translationSources.value(lang, 1);
}

// Source 3 of en gives translation.3.en.json, and no source gives translation.en.json. For a file
// already in the package, pass the recorded source and not the 1 assumed by cachedSource, or the
// name will not match the one on disk.
QString EpisodeDownloadService::translationFileName(const QString &lang, std::optional<qint64> source)
{
    if (!source)
        return QStringLiteral("translation.") + lang + QStringLiteral(".json");
    return QStringLiteral("translation.%1.%2.json").arg(*source).arg(lang);
}

bool EpisodeDownloadService::isSafeLanguageCode(const QString &lang)
{
    // As an example, zh-Hans passes, zh_Hans fails on the underscore, and an empty code fails
    // because at least one character is needed. Dots and slashes are not accepted, since they
    // would change the folder or the shape of the file name.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9-]{1,16}$"));
    return re.match(lang).hasMatch();
}

// The pointer leads into m_records and is good only until that list changes, so look the record up
// again after a co_await instead of keeping it.
const EpisodeDownloadRecord *EpisodeDownloadService::completeRecord(const EpisodeDownloadKey &key) const
{
    const int at = indexOf(key);
    if (at < 0 || !m_records[at].done)
        return nullptr;
    return &m_records[at];
}

// Without a root this yields a relative path, so m_root has to be checked before the result is
// used on disk.
QString EpisodeDownloadService::folderOf(const EpisodeDownloadKey &key) const
{
    return QDir(m_root.value_or(QString())).filePath(episodeFolderName(key.first, key.second));
}

std::optional<QString> EpisodeDownloadService::localPackageFile(const QString &address) const
{
    // Web addresses leave here, as they are not absolute paths.
    if (!m_root || m_canonicalRoot.isEmpty() || address.isEmpty() || !QDir::isAbsolutePath(address))
        return std::nullopt;
    // canonicalFilePath follows symbolic links and resolves ".." parts, so the checks below judge
    // the real location. It is empty when the file does not exist.
    const QString resolved = QFileInfo(address).canonicalFilePath();
    if (resolved.isEmpty() || !resolved.startsWith(m_canonicalRoot + QLatin1Char('/')))
        return std::nullopt;
    // With a root of /a/dl, the path /a/dl/ep/transcript.json leaves the two parts ep and
    // transcript.json. A file directly in the root gives one part and a nested one gives three or
    // more, and both are refused below.
    const QStringList parts = resolved.mid(m_canonicalRoot.size() + 1).split(QLatin1Char('/'));
    static const QRegularExpression file(
        QStringLiteral("^(transcript\\.json|fingerprint\\.bin|corrections\\.json|"
                       "translation\\.([0-9]{1,18}\\.)?[A-Za-z0-9-]{1,16}\\.json)$"));
    if (parts.size() != 2 || !file.match(parts[1]).hasMatch() || !QFileInfo(resolved).isFile())
        return std::nullopt;
    // Folder names are not parsed back into keys; the name is derived from each record and
    // compared. A folder whose download is not done has no match and does not count as local.
    for (const auto &r : m_records)
        if (r.done && episodeFolderName(r.showId, r.rssGuid) == parts[0])
            return resolved;
    return std::nullopt;
}

qk::Future<QString> EpisodeDownloadService::fetchSubtitleText(const QString &address)
{
    if (const auto local = localPackageFile(address)) {
        // The lambda must stay free of captures: its closure is destroyed at the end of this
        // statement, while the coroutine may still be waiting. Parameters are moved into the
        // coroutine frame and live as long as it does.
        return qk::toFuture([](qk::Future<QByteArray> read) -> QCoro::Task<QString> {
            const QByteArray bytes = co_await read;
            co_return QString::fromUtf8(bytes);
        }(readLocalInWorker(*local, TranscriptLoader::kMaxTextBytes)));
    }
    // Anything that is not a package file must be a web address; file:, qrc: and other paths are refused.
    if (!download_fetch::isFetchableUrl(address))
        return qk::Future<QString>::failed(failure(QStringLiteral("Not a subtitle address: ") + address));
    return qk::toFuture([](qk::Future<QByteArray> fetched) -> QCoro::Task<QString> {
        const QByteArray bytes = co_await fetched;
        co_return QString::fromUtf8(bytes);
    }(download_fetch::fetchBytes(m_nam, m_options.fetch, address, TranscriptLoader::kMaxTextBytes, {})));
}

void EpisodeDownloadService::writeCorrections(const QString &folder,
                                              const QList<SubtitleCorrection> &list) const
{
    const QByteArray json = QByteArray::fromStdString(SubtitleCorrection::listToJson(list).dump());
    QString error;
    // A failed write is logged and goes no further, so it fails neither the package being saved
    // nor the list that correctionsTask is about to return.
    if (!download_files::writeWhole(pathIn(folder, kCorrectionsFile), json, &error))
        warn(QStringLiteral("Write subtitle corrections failed"), failure(error));
}

qk::Future<std::optional<SubtitleCacheMeta>>
EpisodeDownloadService::saveSubtitlePackage(const EpisodeTranscriptStatus &status, const QString &folder,
                                            const std::optional<SubtitleCacheMeta> &previous,
                                            std::shared_ptr<CancelToken> cancel)
{
    return qk::toFuture(savePackageTask(status, folder, previous, std::move(cancel)));
}

// Fetches the status of one episode and saves its package from scratch. Cancellation is passed on
// to the caller. Other failures become a warning and nullopt, the same result as for subtitles
// that are not ready, and maybeBackfillSubtitles can fill the gap when a ready status comes by
// later.
QCoro::Task<std::optional<SubtitleCacheMeta>>
EpisodeDownloadService::downloadPackage(EpisodeDownloadRecord record, QString folder,
                                        std::shared_ptr<CancelToken> cancel)
{
    if (!m_options.fetchStatuses)
        co_return std::nullopt;
    // The shared flag is copied into the coroutine frame so that it can still be read after an
    // await, when the service itself may be gone.
    auto alive = m_alive;
    try {
        const qk::Future<QList<EpisodeTranscriptStatus>> fetched =
            m_options.fetchStatuses({TranscriptRef{record.showId, record.rssGuid}});
        const QList<EpisodeTranscriptStatus> statuses = co_await fetched;
        if (!*alive || statuses.isEmpty() || statuses.first().status != TranscriptStatus::ready)
            co_return std::nullopt;
        auto saving = savePackageTask(statuses.first(), folder, std::nullopt, cancel);
        const std::optional<SubtitleCacheMeta> meta = co_await saving;
        co_return meta;
    } catch (...) {
        const auto error = std::current_exception();
        if (isCancellation(error))
            throw;
        warn(QStringLiteral("Subtitle package download failed (will backfill later)"), error);
    }
    co_return std::nullopt;
}

// Writes the files first and returns the meta that describes them; storing that meta is left to
// the caller. A transcript that cannot be fetched or written throws, because the rest is of no use
// without it, while a translation or the corrections can fail and leave the rest of the package
// standing. The result is nullopt when there is no transcript address or the service closes
// midway.
QCoro::Task<std::optional<SubtitleCacheMeta>>
EpisodeDownloadService::savePackageTask(EpisodeTranscriptStatus status, QString folder,
                                        std::optional<SubtitleCacheMeta> previous,
                                        std::shared_ptr<CancelToken> cancel)
{
    if (!status.transcriptUrl || status.transcriptUrl->isEmpty())
        co_return std::nullopt;
    auto alive = m_alive;
    const auto fetchText = [this, cancel](const QString &url) {
        return download_fetch::fetchBytes(m_nam, m_options.fetch, url, TranscriptLoader::kMaxTextBytes,
                                          cancel);
    };
    if (!QDir().mkpath(folder))
        throw std::runtime_error("Create episode folder failed");
    const qk::Future<QByteArray> transcriptFetch = fetchText(*status.transcriptUrl);
    const QByteArray transcript = co_await transcriptFetch;
    QString error;
    if (!download_files::writeWhole(pathIn(folder, kTranscriptFile), transcript, &error))
        throw std::runtime_error("Write transcript failed: " + error.toStdString());

    QStringList langs = status.translationLangs();
    // Languages of the earlier package are added even if the server no longer lists them. The meta
    // is built anew below, so a language left out of this list would vanish from the record
    // although its file is still there.
    if (previous)
        for (const QString &lang : std::as_const(previous->translations))
            if (!langs.contains(lang))
                langs.append(lang);
    SubtitleCacheMeta meta;
    meta.episodeId = status.episodeId;
    meta.transcriptAudioDurationMs = status.transcriptAudioDurationMs;
    for (const QString &lang : std::as_const(langs)) {
        // A code that fails here is also left out of the new meta, so readers of the package are
        // not handed a file name built from it.
        if (!isSafeLanguageCode(lang) || (previous && !usableInPackage(*previous, lang))) {
            warn(QStringLiteral("Skipped subtitle translation with an unusable language code"));
            continue;
        }
        // Two values are kept because they answer different questions: saved is the source to rank
        // against, with 1 assumed if none was recorded, and recorded is what the file name was
        // built from. For a package holding translation.en.json, saved is 1 and recorded is
        // nullopt.
        const std::optional<qint64> saved = previous ? cachedSource(*previous, lang) : std::nullopt;
        const std::optional<qint64> recorded =
            previous && previous->translationSources.contains(lang)
                ? std::optional<qint64>(previous->translationSources.value(lang))
                : std::nullopt;
        std::optional<qint64> written;
        // Candidates are tried in turn until one is both fetched and written; a failed fetch or
        // write moves on to the next.
        for (const TranslationSourceUrl &candidate : status.translationSourcesOf(lang)) {
            if (candidate.source < 0) {
                warn(QStringLiteral("Skipped subtitle translation with an unusable source number"));
                continue;
            }
            // A lower rank is better. Breaking off instead of skipping relies on the candidates
            // being listed best first: once one is no better than the saved file, those after it
            // are not either. With nothing saved, no candidate is ruled out by rank.
            if (saved &&
                TranslationSourceUrl::rankOf(candidate.source) >= TranslationSourceUrl::rankOf(int(*saved)))
                break;
            QByteArray body;
            try {
                const qk::Future<QByteArray> fetched = fetchText(candidate.url);
                body = co_await fetched;
            } catch (...) {
                // Cancellation has to end the whole package; handled like a failed fetch, it would
                // just start the next download.
                if (isCancellation(std::current_exception()))
                    throw;
                continue;
            }
            if (!*alive)
                co_return std::nullopt;
            const QString name = translationFileName(lang, candidate.source);
            if (!download_files::writeWhole(QDir(folder).filePath(name), body, &error)) {
                warn(QStringLiteral("Write subtitle translation failed"), failure(error));
                continue;
            }
            // The file it replaces goes only once the better one is on disk.
            const QString savedName = translationFileName(lang, recorded);
            // If source 3 has just been written over a package with an unnumbered file,
            // translation.3.en.json stays and translation.en.json is removed. With equal names the
            // write has already replaced the old file, and removing it would delete the new one.
            if (saved && savedName != name)
                download_files::removeNoFollow(QDir(folder).filePath(savedName));
            written = candidate.source;
            break;
        }
        // With neither a new file nor an older one the language must stay out of the meta, or
        // readers would be pointed at a file that does not exist.
        if (!written && !saved)
            continue;
        meta.translations.append(lang);
        // An unrecorded source stays unrecorded. Storing the assumed 1 would make later lookups
        // ask for translation.1.en.json while the file is called translation.en.json.
        if (written)
            meta.translationSources.insert(lang, *written);
        else if (recorded)
            meta.translationSources.insert(lang, *recorded);
    }

    if (status.fingerprintUrl && !status.fingerprintUrl->isEmpty()) {
        const qk::Future<std::optional<QByteArray>> loaded =
            m_loader->loadFingerprint(*status.fingerprintUrl);
        const std::optional<QByteArray> bytes = co_await loaded;
        if (!*alive)
            co_return std::nullopt;
        // The flag goes up only after the file is written. If it stays down, overlay keeps the
        // server's fingerprint address.
        if (bytes && download_files::writeWhole(pathIn(folder, kFingerprintFile), *bytes, &error))
            meta.fingerprint = true;
    }

    if (m_options.fetchCorrections) {
        // The optional tells a failed fetch from an empty list: an empty list is written and
        // replaces older corrections, while a failed fetch leaves the file as it was.
        std::optional<QList<SubtitleCorrection>> corrections;
        try {
            const qk::Future<QList<SubtitleCorrection>> listed =
                m_options.fetchCorrections(status.showId, status.rssGuid);
            corrections = co_await listed;
        } catch (...) {
            warn(QStringLiteral("Subtitle corrections cache failed"), std::current_exception());
        }
        if (!*alive)
            co_return std::nullopt;
        if (corrections)
            writeCorrections(folder, *corrections);
    }
    co_return meta;
}

// Starts a save in the background when a finished download has no package, lacks a language the
// server offers, or holds one from a source that ranks worse than the server's first. It returns
// without waiting for the result.
void EpisodeDownloadService::maybeBackfillSubtitles(const EpisodeTranscriptStatus &status)
{
    if (!m_root || status.status != TranscriptStatus::ready)
        return;
    const EpisodeDownloadKey key{status.showId, status.rssGuid};
    const EpisodeDownloadRecord *record = completeRecord(key);
    if (!record)
        return;
    bool due = !record->subtitleMeta;
    if (record->subtitleMeta) {
        for (const QString &lang : status.translationLangs()) {
            const auto sources = status.translationSourcesOf(lang);
            if (sources.isEmpty())
                continue;
            // The server's first source stands for its best. Equal rank is not a reason to fetch,
            // or each new status would download the same translation again.
            const auto saved = cachedSource(*record->subtitleMeta, lang);
            if (!saved || TranslationSourceUrl::rankOf(sources.first().source) <
                              TranslationSourceUrl::rankOf(int(*saved))) {
                due = true;
                break;
            }
        }
    }
    // One backfill per episode runs at a time, since a second status can arrive while the first is
    // still loading and both would write the same files.
    if (!due || m_backfilling.contains(key))
        return;
    m_backfilling.insert(key);
    auto alive = m_alive;
    // The task gets its own copy of the record, because the pointer leads into m_records, which
    // may change while the task waits. The key is taken out of the set after failures too, so a
    // later status can try again.
    qk::toFuture(backfillTask(*record, status)).onFinished([this, alive, key] {
        if (*alive)
            m_backfilling.remove(key);
    });
}

// Saves the package and then records it, in that order, so the row describes files that are
// already written. Errors end in a warning here, as no caller waits for them.
QCoro::Task<> EpisodeDownloadService::backfillTask(EpisodeDownloadRecord record,
                                                   EpisodeTranscriptStatus status)
{
    auto alive = m_alive;
    const EpisodeDownloadKey key = keyOf(record);
    try {
        // Handing over the present meta keeps translations that are already on disk and limits
        // fetching to better sources. The empty token means this save runs without a way to cancel
        // it.
        auto saving = savePackageTask(status, folderOf(key), record.subtitleMeta, {});
        const std::optional<SubtitleCacheMeta> meta = co_await saving;
        if (!*alive || !meta)
            co_return;
        // The record is looked up again because the download may have been removed while the files
        // were loading; storing the old copy would bring its row back.
        const EpisodeDownloadRecord *current = completeRecord(key);
        if (!current)
            co_return;
        const EpisodeDownloadRecord updated = current->copyWith(meta, qk::Clock::instance().nowMs());
        m_records[indexOf(key)] = updated;
        const qk::Future<void> stored = m_store->upsert(updated);
        co_await stored;
        // Reached only if the row was stored; a refused write goes to the warning below without a
        // new revision.
        if (*alive)
            bumpRevision();
    } catch (...) {
        warn(QStringLiteral("Subtitle backfill failed ") + keyText(key), std::current_exception());
    }
}

// Puts the files of a finished download ahead of the server's addresses. The status comes back
// unchanged when there is no package or its transcript file is gone. Otherwise the result carries
// absolute paths where web addresses stood, and the loaders further down recognise those through
// localPackageFile.
EpisodeTranscriptStatus EpisodeDownloadService::overlay(const EpisodeTranscriptStatus &status) const
{
    if (!m_root || status.status != TranscriptStatus::ready)
        return status;
    const EpisodeDownloadKey key{status.showId, status.rssGuid};
    const EpisodeDownloadRecord *record = completeRecord(key);
    const QString folder = folderOf(key);
    if (!record || !record->subtitleMeta || !QFileInfo(pathIn(folder, kTranscriptFile)).isFile())
        return status;
    const SubtitleCacheMeta &meta = *record->subtitleMeta;
    EpisodeTranscriptStatus out;
    out.showId = status.showId;
    out.rssGuid = status.rssGuid;
    out.status = TranscriptStatus::ready;
    out.episodeId = status.episodeId ? status.episodeId : meta.episodeId;
    out.transcriptUrl = QFileInfo(pathIn(folder, kTranscriptFile)).absoluteFilePath();
    QMap<QString, QList<TranslationSourceUrl>> translations;
    for (const QString &lang : status.translationLangs())
        translations.insert(lang, status.translationSourcesOf(lang));
    for (const QString &lang : meta.translations) {
        if (!usableInPackage(meta, lang))
            continue;
        const qint64 source = cachedSource(meta, lang).value_or(1);
        const auto recorded = meta.translationSources.contains(lang)
                                  ? std::optional<qint64>(meta.translationSources.value(lang))
                                  : std::nullopt;
        // The local file leads and the server's entry for the same source is dropped as a
        // duplicate. If the server offers en from 1 and 3 and the package holds 3, the list
        // becomes the local file for 3, then the server's address for 1.
        QList<TranslationSourceUrl> list{
            {int(source), QDir(folder).absoluteFilePath(translationFileName(lang, recorded))}};
        for (const auto &server : status.translationSourcesOf(lang))
            if (server.source != source)
                list.append(server);
        translations.insert(lang, list);
    }
    if (!translations.isEmpty()) {
        QMap<QString, QString> legacy;
        for (auto it = translations.cbegin(); it != translations.cend(); ++it)
            legacy.insert(it.key(), it.value().first().url);
        out.translations = translations;
        out.translationUrls = legacy;
    }
    // A duration below 1 from the server counts as not given, so a 0 falls back to the one
    // recorded with the package.
    out.transcriptAudioDurationMs = status.transcriptAudioDurationMs >= 1 ? status.transcriptAudioDurationMs
                                                                          : meta.transcriptAudioDurationMs;
    out.fingerprintUrl =
        meta.fingerprint ? std::optional<QString>(pathIn(folder, kFingerprintFile)) : status.fingerprintUrl;
    out.daiState = ShowDaiState::unknown;
    return out;
}

// Builds a status from the package alone, for statusesTask to use when the server request fails.
// It follows the same file rules as overlay, so a change to how package files are named or checked
// belongs in both. Here each language has a single source, the one on disk.
std::optional<EpisodeTranscriptStatus> EpisodeDownloadService::localStatus(const TranscriptRef &ref) const
{
    const EpisodeDownloadKey key{ref.showId, ref.rssGuid};
    const EpisodeDownloadRecord *record = m_root ? completeRecord(key) : nullptr;
    const QString folder = folderOf(key);
    if (!record || !record->subtitleMeta || !QFileInfo(pathIn(folder, kTranscriptFile)).isFile())
        return std::nullopt;
    const SubtitleCacheMeta &meta = *record->subtitleMeta;
    EpisodeTranscriptStatus out;
    out.showId = ref.showId;
    out.rssGuid = ref.rssGuid;
    out.status = TranscriptStatus::ready;
    out.episodeId = meta.episodeId;
    out.transcriptUrl = QFileInfo(pathIn(folder, kTranscriptFile)).absoluteFilePath();
    QMap<QString, QList<TranslationSourceUrl>> translations;
    QMap<QString, QString> legacy;
    for (const QString &lang : meta.translations) {
        if (!usableInPackage(meta, lang))
            continue;
        const auto recorded = meta.translationSources.contains(lang)
                                  ? std::optional<qint64>(meta.translationSources.value(lang))
                                  : std::nullopt;
        const QString file = QDir(folder).absoluteFilePath(translationFileName(lang, recorded));
        translations.insert(lang, {{int(cachedSource(meta, lang).value_or(1)), file}});
        legacy.insert(lang, file);
    }
    if (!translations.isEmpty()) {
        out.translations = translations;
        out.translationUrls = legacy;
    }
    out.transcriptAudioDurationMs = meta.transcriptAudioDurationMs;
    // Otherwise the address stays unset, as there is no server status to take one from.
    if (meta.fingerprint)
        out.fingerprintUrl = pathIn(folder, kFingerprintFile);
    out.daiState = ShowDaiState::unknown;
    return out;
}

qk::Future<QList<EpisodeTranscriptStatus>>
EpisodeDownloadService::fetchStatusesLocalAware(const QList<TranscriptRef> &refs)
{
    return qk::toFuture(statusesTask(refs));
}

// Asks the server first and falls back to the packages on disk only when that request throws. A
// successful answer is overlaid with local files before it is returned.
QCoro::Task<QList<EpisodeTranscriptStatus>> EpisodeDownloadService::statusesTask(QList<TranscriptRef> refs)
{
    auto alive = m_alive;
    std::exception_ptr error;
    QList<EpisodeTranscriptStatus> server;
    try {
        if (!m_options.fetchStatuses)
            throw std::runtime_error("No transcript status fetcher");
        const qk::Future<QList<EpisodeTranscriptStatus>> fetched = m_options.fetchStatuses(refs);
        server = co_await fetched;
    } catch (...) {
        error = std::current_exception();
    }
    if (!*alive)
        co_return server;
    // After a failure, refs without a package are left out, so the list can be shorter than refs.
    // If no ref can be answered, the original error is rethrown, as an empty list would look like
    // a successful answer.
    if (error) {
        QList<EpisodeTranscriptStatus> local;
        for (const auto &ref : std::as_const(refs))
            if (auto status = localStatus(ref))
                local.append(*status);
        if (local.isEmpty())
            std::rethrow_exception(error);
        co_return local;
    }
    // Backfills are started but not awaited, so the answer is not held up by downloads. Once the
    // new files are recorded, backfillTask bumps the revision.
    for (const auto &status : std::as_const(server))
        maybeBackfillSubtitles(status);
    QList<EpisodeTranscriptStatus> out;
    out.reserve(server.size());
    for (const auto &status : std::as_const(server))
        out.append(overlay(status));
    co_return out;
}

// The transcript address alone decides the route: unless it is a package file, the whole request
// goes to the ordinary loader. With a local transcript the translations may still be a mix of
// package files and web addresses, which fetchSubtitleText sorts out one by one.
qk::Future<LoadedSubtitles>
EpisodeDownloadService::loadSentencesLocalAware(const QString &transcriptUrl,
                                                const std::optional<QString> &translationUrl,
                                                const QStringList &translationFallbackUrls)
{
    const auto local = localPackageFile(transcriptUrl);
    if (!local)
        return m_loader->load(transcriptUrl, translationFallbackUrls, translationUrl);
    QStringList candidates;
    // The requested translation goes ahead of the fallbacks, because the candidates are tried as
    // one ordered list.
    if (translationUrl)
        candidates.append(*translationUrl);
    candidates.append(translationFallbackUrls);
    return qk::toFuture(sentencesTask(*local, candidates));
}

QCoro::Task<LoadedSubtitles> EpisodeDownloadService::sentencesTask(QString transcriptFile,
                                                                   QStringList candidates)
{
    const qk::Future<QByteArray> read = readLocalInWorker(transcriptFile, TranscriptLoader::kMaxTextBytes);
    const QByteArray transcript = co_await read;
    auto alive = m_alive;
    const TextFetch fetch = [this, alive](const QString &url) {
        if (!*alive)
            return qk::Future<QString>::failed(failure(QStringLiteral("Downloads closed")));
        return fetchSubtitleText(url);
    };
    const qk::Future<std::optional<FetchedText>> first = fetchFirstText(candidates, fetch);
    const std::optional<FetchedText> translation = co_await first;
    // If no translation text came back this stays empty: the sentences are then parsed from the
    // transcript alone, and the result names no translation address.
    std::optional<QByteArray> translationJson;
    if (translation)
        translationJson = translation->body.toUtf8();
    // The texts are copied into the worker's lambda, so the parsing does not depend on this
    // coroutine's locals.
    const qk::Future<QList<Sentence>> parsed = qk::runInWorker(
        [transcript, translationJson] { return parseSentences(transcript, translationJson); });
    QList<Sentence> sentences = co_await parsed;
    co_return LoadedSubtitles{std::move(sentences),
                              translation ? std::optional<QString>(translation->url) : std::nullopt};
}

// A package file that cannot be read gives nullopt, not an exception, and the loader is not asked
// in its place.
qk::Future<std::optional<QByteArray>> EpisodeDownloadService::loadFingerprintLocalAware(const QString &url)
{
    if (const auto local = localPackageFile(url)) {
        const QString path = *local;
        return qk::runInWorker([path] { return readLocal(path, TranscriptLoader::kMaxFingerprintBytes); });
    }
    return m_loader->loadFingerprint(url);
}

qk::Future<QList<SubtitleCorrection>>
EpisodeDownloadService::loadCorrectionsLocalAware(const QString &showId, const QString &rssGuid)
{
    return qk::toFuture(correctionsTask(showId, rssGuid));
}

// The server's list wins whenever it can be had, and the copy in the package is read only after a
// failure. Corrections can therefore change after the download, unlike a local transcript, which
// is read from disk directly.
QCoro::Task<QList<SubtitleCorrection>> EpisodeDownloadService::correctionsTask(QString showId,
                                                                               QString rssGuid)
{
    auto alive = m_alive;
    const EpisodeDownloadKey key{showId, rssGuid};
    std::exception_ptr error;
    QList<SubtitleCorrection> listed;
    try {
        if (!m_options.fetchCorrections)
            throw std::runtime_error("No corrections fetcher");
        const qk::Future<QList<SubtitleCorrection>> fetched = m_options.fetchCorrections(showId, rssGuid);
        listed = co_await fetched;
    } catch (...) {
        error = std::current_exception();
    }
    if (!*alive)
        co_return listed;
    const bool downloaded = m_root && completeRecord(key);
    const QString folder = folderOf(key);
    if (!error) {
        // Each successful fetch also renews the copy that the failure branch below reads, but only
        // for a finished download whose folder passes the check.
        if (downloaded && download_files::isRealFolder(folder))
            writeCorrections(folder, listed);
        co_return listed;
    }
    const QString file = pathIn(folder, kCorrectionsFile);
    // With no copy to fall back on, the caller gets the server's error and not an empty list.
    if (!downloaded || !QFileInfo(file).isFile())
        std::rethrow_exception(error);
    const auto bytes = readLocal(file, TranscriptLoader::kMaxTextBytes);
    // With exceptions switched off, parse returns a discarded value for bad JSON. A file that
    // could not be read becomes an empty string, which is not valid JSON either, so both cases end
    // in an empty list.
    const auto json = nlohmann::json::parse(bytes.value_or(QByteArray()).toStdString(), nullptr, false);
    co_return json.is_discarded() ? QList<SubtitleCorrection>{} : SubtitleCorrection::listFromJson(json);
}
