/*
 * Erases local data in steps and gathers their outcomes. wipeLocalData goes on past a failed step
 * and reports the failure in its result. resetAll runs that wipe first, then signs out, then
 * clears the preferences; in its strict form it throws when the wipe or the preferences step fell
 * short, otherwise it logs and carries on. Folder trees are removed by removeEntry and
 * clearFolderContents calling each other.
 */
#include "services/reset/app_reset_service.h"

#include "app/config/app_config.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/audio/caching_audio_source.h"
#include "services/dev_mode/dev_mode_service.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"
#include "services/playback/playback_database.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Removes path itself: a link (never followed), a file, or a folder with everything in it.
bool removeEntry(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // lstat describes a link itself and not its target, so a link to a folder is unlinked below
    // and its target is never entered.
    if (::lstat(native.constData(), &st) != 0) {
        // An entry that has vanished in the meantime counts as removed; rmdir and unlink below
        // treat it the same way.
        if (errno == ENOENT)
            return true;
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        // rmdir takes only empty folders, so the contents have to go first.
        if (!AppResetService::clearFolderContents(path, error))
            return false;
        if (::rmdir(native.constData()) != 0 && errno != ENOENT) {
            *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        return true;
    }
    if (::unlink(native.constData()) != 0 && errno != ENOENT) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

// Removes every secret an owner wrote, except those a kept key names.
QCoro::Task<void> removeSecrets(SecretStore *secrets, SecretOwner owner, QString keepPrefix)
{
    const QStringList keys = co_await secrets->keys(owner);
    for (const QString &key : keys) {
        // The test for an empty prefix is needed because every key starts with an empty string,
        // and nothing would then be removed.
        if (!keepPrefix.isEmpty() && key.startsWith(keepPrefix))
            continue;
        co_await secrets->remove(key);
    }
}

} // namespace

AppResetService::AppResetService()
    : AppResetService(Deps{})
{}

AppResetService::AppResetService(Deps deps)
    : m_deps(std::move(deps))
{
    // The stores, the secrets and the cache folder get defaults here. The callbacks stay empty and
    // are tested where they are used, as are the two stores, which may still be null.
    if (!m_deps.settings)
        m_deps.settings = qk::KeyValueStore::settings();
    if (!m_deps.preferences)
        m_deps.preferences = qk::KeyValueStore::preferences();
    if (!m_deps.secrets)
        m_deps.secrets = &SecretStore::instance();
    if (m_deps.audioCacheFolder.isEmpty())
        m_deps.audioCacheFolder = CachingAudioSource::defaultCacheFolder();
}

AppResetService &AppResetService::to()
{
    auto &registry = qk::Registry::instance();
    if (auto *service = registry.tryFind<AppResetService>())
        return *service;
    // Built at the first call that finds no registered service and shared by later ones. It has no
    // callbacks, so it skips the downloads and logs the sign-out as failed.
    static AppResetService fallback;
    return fallback;
}

// The error pointer must not be null, because a failure is written through it. The first failure
// ends the loop, and entries removed before it stay removed.
bool AppResetService::clearFolderContents(const QString &folder, QString *error)
{
    QDir dir(folder);
    if (!dir.exists())
        return true;
    // Hidden brings in dot files and System broken links and special files; any of them left
    // behind would make the later rmdir of a subfolder fail. Leaving out the dot entries keeps the
    // recursion from climbing to the parent.
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : entries)
        if (!removeEntry(dir.filePath(name), error))
            return false;
    return true;
}

qk::Future<bool> AppResetService::wipeLocalData()
{
    // The service is passed as an argument and not captured: arguments are copied into the
    // coroutine's frame, while captures would die with this temporary lambda at the first wait.
    // The service itself must outlive the run.
    return qk::toFuture([](AppResetService *self) -> QCoro::Task<bool> {
        AppLogger &log = AppLogger::instance();
        log.i(QStringLiteral("[Reset] start local data wipe"));
        // Goes only from true to false, so an early failure still shows after later steps succeed.
        bool ok = true;

        const bool dbOk = PlaybackDatabase::wipe();
        log.i(QStringLiteral("[Reset] playback database wipe ok=%1").arg(dbOk ? "true" : "false"));
        ok = ok && dbOk;

        if (self->m_deps.wipeEpisodeDownloads) {
            try {
                const bool downloads = co_await self->m_deps.wipeEpisodeDownloads();
                log.i(
                    QStringLiteral("[Reset] episode downloads wipe ok=%1").arg(downloads ? "true" : "false"));
                ok = ok && downloads;
            } catch (const std::exception &e) {
                log.w(QStringLiteral("[Reset] episode downloads wipe failed (continuing)"), e);
                ok = false;
            }
        }

        try {
            qk::KeyValueStore *store = self->m_deps.settings;
            // Thrown so that a missing store takes the same path as a failed erase: logged,
            // counted, and followed by the remaining steps.
            if (!store)
                throw std::runtime_error("The key-value store is not open");
            // Taken before the store is cleared, so that the same selection can be written back
            // into it.
            const AppEnv env = AppEnv::selected();
            // The secrets the store stands for go with it: the debug token and anything else it
            // wrote to the secret service.
            co_await DevModeService::wipeSecrets(store, self->m_deps.secrets);
            co_await removeSecrets(self->m_deps.secrets, SecretOwner::settings, QString());
            // Comes after the secrets: if removing them throws, the store is not cleared and the
            // step counts as failed.
            store->clear();
            // Written out before the environment is put back, so the old entries are already gone
            // if the second write fails.
            if (!store->flush())
                throw std::runtime_error("The emptied key-value store could not be written");
            co_await AppEnv::save(env, store);
            if (!store->flush())
                throw std::runtime_error("The environment selection could not be written");
            log.i(QStringLiteral("[Reset] key-value store erased; kept env=%1").arg(env.name()));
        } catch (const std::exception &e) {
            log.w(QStringLiteral("[Reset] key-value store erase failed (continuing)"), e);
            ok = false;
        }

        QString error;
        if (clearFolderContents(self->m_deps.audioCacheFolder, &error)) {
            log.i(QStringLiteral("[Reset] audio cache clear ok"));
        } else {
            log.w(QStringLiteral("[Reset] audio cache clear failed (continuing)"), error);
            ok = false;
        }

        if (self->m_deps.clearImageCache) {
            try {
                // Returns no result, so an exception is its only sign of failure.
                co_await self->m_deps.clearImageCache();
                log.i(QStringLiteral("[Reset] image cache clear ok"));
            } catch (const std::exception &e) {
                log.w(QStringLiteral("[Reset] image cache clear failed (continuing)"), e);
                ok = false;
            }
        } else {
            log.i(QStringLiteral("[Reset] image cache clear ok"));
        }

        log.i(QStringLiteral("[Reset] local data wipe done ok=%1").arg(ok ? "true" : "false"));
        co_return ok;
    }(this));
}

qk::Future<void> AppResetService::resetAll(bool requireSuccessfulWipe)
{
    return qk::toFuture([](AppResetService *self, bool require) -> QCoro::Task<void> {
        AppLogger &log = AppLogger::instance();
        log.i(QStringLiteral("[Reset] start full app reset"));
        // Only the strict reset opens a closed database. A failure to open it is not caught and
        // ends the reset before anything is erased.
        if (require && !PlaybackDatabase::isOpen() && self->m_deps.openPlaybackDatabase)
            co_await self->m_deps.openPlaybackDatabase();
        const bool wiped = co_await self->wipeLocalData();
        // Stops ahead of the sign-out, so the user stays signed in and the preferences stay
        // untouched.
        if (require && !wiped)
            throw std::logic_error("Local account data cleanup is incomplete");

        try {
            // A missing or failed sign-out is only logged and does not fail the reset, even a
            // strict one.
            if (!self->m_deps.signOut)
                throw std::runtime_error("Authentication is disabled");
            co_await self->m_deps.signOut();
            log.i(QStringLiteral("[Reset] auth sign-out ok (this device only)"));
        } catch (const std::exception &e) {
            log.w(QStringLiteral("[Reset] auth sign-out failed (continuing)"), e);
        }

        bool prefsOk = true;
        try {
            qk::KeyValueStore *prefs = self->m_deps.preferences;
            if (!prefs)
                throw std::runtime_error("The preferences store is not open");
            const QString keep = QString::fromLatin1(kKeptPreferencePrefix);
            // The same prefix spares secrets here and store entries below, so a kept entry does
            // not lose its secret.
            co_await removeSecrets(self->m_deps.secrets, SecretOwner::preferences, keep);
            for (const QString &key : prefs->keys()) {
                // A key such as accountDeletion.pending.v1.abc stays; one with any other beginning
                // goes.
                if (key.startsWith(keep))
                    continue;
                prefs->remove(key);
            }
            if (!prefs->flush()) {
                prefsOk = false;
                log.w(QStringLiteral("[Reset] preferences store could not be written (continuing)"));
            } else {
                log.i(QStringLiteral("[Reset] preferences store cleared"));
            }
        } catch (const std::exception &e) {
            log.w(QStringLiteral("[Reset] preferences clear failed (continuing)"), e);
            prefsOk = false;
        }
        // The wipe and the sign-out attempt are already done at this point and are not undone by
        // the failure.
        if (require && !prefsOk)
            throw std::logic_error("Local account preferences cleanup is incomplete");
        log.i(QStringLiteral("[Reset] full app reset done"));
    }(this, requireSuccessfulWipe));
}
