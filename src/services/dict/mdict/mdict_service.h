// The imported MDict dictionaries for the whole program: the list and the state of an import for
// the views, one import at a time with progress and cancel, the selected dictionary's lookups and
// its sounds. The selection itself is the dictionary settings' MDict id.
#pragma once

#include "platform/observable.h"
#include "services/dict/mdict/mdict_store.h"
#include "services/dict/mdict_lookup_source.h"

#include <QObject>

#include <memory>

class AudioEngine;
class DictionarySettingsService;

class MdictService : public QObject, public MdictLookupSource
{
    Q_OBJECT
public:
    struct Options
    {
        // The store's root; empty: "mdict" in the application-support folder.
        QString root;
        // Makes the sound player on the first sound; none: the caching engine.
        std::function<std::unique_ptr<AudioEngine>()> createAudioPlayer;
        // Whether sounds can play here; none: the audio backend's probe.
        std::function<bool()> canPlayAudio;
    };
    explicit MdictService(DictionarySettingsService *settings, Options options = {},
                          QObject *parent = nullptr);
    ~MdictService() override;

    void onInit();
    void onClose();

    qk::Rx<QList<MdictBundle>> bundles;
    qk::Rx<bool> importing{false};
    qk::Rx<double> importProgress{0};
    qk::Rx<QString> importStatus{QStringLiteral("mdict.copying")};
    qk::Rx<bool> loaded{false};
    qk::Rx<bool> loadFailed{false};

    // Loads the catalogue; never fails (a failure sets loadFailed).
    qk::Future<void> reload();
    std::optional<MdictBundle> selected() const;

    qk::Future<std::optional<MdictEntry>> lookup(const QString &word) override;
    qk::Future<bool> playAudio(const MdictBundle &bundle, const QString &reference) override;
    qk::Future<void> stopAudio() override;

    // Dropped (completing at once) while another import runs or after a failed load.
    qk::Future<void> importFiles(QList<MdictPickedFile> files,
                                 std::function<qk::Future<bool>(const MdictBundle &)> confirmReplace,
                                 std::optional<MdictBundle> supplement = std::nullopt);
    qk::Future<void> importZipUrl(QUrl link);
    std::optional<QUrl> pendingZipUrl() { return m_store->pendingZipUrl(); }
    void cancelImport() { m_cancelRequested = true; }
    // Ignored while importing.
    qk::Future<void> remove(const MdictBundle &bundle);
    qk::Future<void> select(const MdictBundle &bundle);
    qk::Future<void> setLanguage(const MdictBundle &bundle, DefinitionLanguage language);

    MdictStore &store() { return *m_store; }
    // A file an entry document asks for (path as MdictDocument::resourcePath gives it); style
    // sheets come rewritten to point at the dictionary. None when absent.
    qk::Future<std::optional<MdictResource>> pageResource(const MdictBundle &bundle, const QString &path);

private:
    QCoro::Task<void> reloadTask();
    QCoro::Task<std::optional<MdictEntry>> lookupTask(QString word);
    using ImportStart = std::function<qk::Future<MdictBundle>(
        std::function<bool()> isCancelled, std::function<void(double, const QString &)> progress)>;
    QCoro::Task<void> importTask(ImportStart start);
    QCoro::Task<void> removeTask(MdictBundle bundle);
    QCoro::Task<bool> playTask(MdictBundle bundle, QString reference);
    QCoro::Task<void> stopTask();

    DictionarySettingsService *m_settings;
    Options m_options;
    std::unique_ptr<MdictStore> m_store;
    std::optional<qk::Future<void>> m_initialization;
    bool m_cancelRequested = false;
    std::unique_ptr<AudioEngine> m_audioPlayer;
    int m_audioGeneration = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
