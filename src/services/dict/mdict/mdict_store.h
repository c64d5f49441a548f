// The imported MDict dictionaries: one folder per dictionary under the store's root, the catalogue
// that lists them ("catalog.json") and the open readers of their files. FileMdictStore is the only
// implementation; the MDict service owns the one instance.
#pragma once

#include "dict_reader/mdict_models.h"
#include "platform/future.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class DictReader;

// A failure the user is told about: a translation key of the "mdict." family and the values of
// its placeholders ("name", "status").
class MdictImportException : public std::runtime_error
{
public:
    explicit MdictImportException(QString key, QHash<QString, QString> params = {})
        : std::runtime_error(key.toStdString())
        , key(std::move(key))
        , params(std::move(params))
    {}
    QString key;
    QHash<QString, QString> params;
};

// The user cancelled; shown silently.
class MdictImportCancelled : public std::runtime_error
{
public:
    MdictImportCancelled()
        : std::runtime_error("import cancelled")
    {}
};

// A file the user picked: its full path and its own name.
struct MdictPickedFile
{
    QString path;
    QString name;
};

struct MdictImportRequest
{
    QList<MdictPickedFile> files;
    // Asked with the catalogue entry the import would replace; true goes on.
    std::function<qk::Future<bool>(const MdictBundle &)> confirmReplace;
    // True once the user asked to cancel; polled at fixed points.
    std::function<bool()> isCancelled;
    // A fraction from 0 to 1 and the translation key of the current phase.
    std::function<void(double, const QString &)> progress;
    // The dictionary to extend with further .mdd and .css files, or none for a new one.
    std::optional<MdictBundle> supplement;
};

class MdictStore
{
public:
    virtual ~MdictStore() = default;
    // Reads the catalogue and sweeps folders it does not name. Fails on an unreadable or malformed
    // catalogue, sweeping nothing.
    virtual qk::Future<QList<MdictBundle>> load() = 0;
    virtual qk::Future<MdictBundle> importFiles(MdictImportRequest request) = 0;
    // Downloads a zip archive (resuming a download of the same link) and imports it.
    virtual qk::Future<MdictBundle> importZipUrl(QUrl link, std::function<bool()> isCancelled,
                                                 std::function<void(double, const QString &)> progress) = 0;
    // The link of a download that can be resumed.
    virtual std::optional<QUrl> pendingZipUrl() = 0;
    virtual qk::Future<void> remove(const MdictBundle &bundle) = 0;
    virtual qk::Future<void> saveLanguage(const MdictBundle &bundle, DefinitionLanguage language) = 0;
    virtual qk::Future<void> close() = 0;
    virtual QList<MdictBundle> bundles() const = 0;

    // The entry for the word: its own key, lower case, capitalised or upper case, following
    // "@@@LINK=" chains of up to eight keys; none when no candidate leads to an entry.
    virtual qk::Future<std::optional<MdictEntry>> lookup(const MdictBundle &bundle, const QString &word) = 0;
    // A loose .css file of the dictionary or a resource of its .mdd files; none when the name
    // points outside the dictionary or nothing holds it.
    virtual qk::Future<std::optional<MdictResource>> resource(const MdictBundle &bundle,
                                                              const QString &name) = 0;
    // The sound written to the dictionary's one-file sound cache, ready to play; none when the
    // reference is no sound of the dictionary.
    virtual qk::Future<std::optional<QString>> audioPath(const MdictBundle &bundle,
                                                         const QString &reference) = 0;
};

// A store rooted at the folder (created on first use).
std::unique_ptr<MdictStore> createStore(const QString &root);
