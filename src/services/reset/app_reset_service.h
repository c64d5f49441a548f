// Removes the user's local data: the wipe clears the playback database, downloaded episodes, the
// key-value store (keeping the server environment), the audio and image caches and the secrets the
// key-value store stands for; the full reset also signs out on this device and clears the
// preferences store (keeping pending account-deletion receipts) with its secrets. Callers restart
// the application afterwards.
#pragma once

#include "platform/future.h"

#include <QString>

#include <functional>

class SecretStore;

namespace qk {
class KeyValueStore;
}

class AppResetService
{
public:
    static constexpr const char *kKeptPreferencePrefix = "accountDeletion.pending.v1.";

    // Every collaborator can be replaced; empty members take the process's own.
    struct Deps
    {
        qk::KeyValueStore *settings = nullptr;
        qk::KeyValueStore *preferences = nullptr;
        SecretStore *secrets = nullptr;
        QString audioCacheFolder;
        // Opens the playback database when it is closed (the reset that must succeed).
        std::function<qk::Future<void>()> openPlaybackDatabase;
        // Empties the image cache; none while no image cache exists (counts as done).
        std::function<qk::Future<void>()> clearImageCache;
        // Signs out of the authentication service on this device; none while sign-in does not exist
        // (fails with a warning, as a disabled client does).
        std::function<qk::Future<void>()> signOut;
        // Deletes downloaded episodes and their tasks; none while downloads do not exist (done).
        std::function<qk::Future<bool>()> wipeEpisodeDownloads;
    };

    AppResetService();
    explicit AppResetService(Deps deps);

    // The registered service, or a new one when none is registered.
    static AppResetService &to();

    // True only when every step succeeded; each step runs even after one failed.
    qk::Future<bool> wipeLocalData();
    // With requireSuccessfulWipe, fails with "Local account data cleanup is incomplete" or "Local
    // account preferences cleanup is incomplete"; otherwise never fails.
    qk::Future<void> resetAll(bool requireSuccessfulWipe = false);

    // Deletes what is inside folder without following links; a missing folder counts as done.
    static bool clearFolderContents(const QString &folder, QString *error);

private:
    Deps m_deps;
};
