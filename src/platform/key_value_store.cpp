/*
 * Keeps settings as one JSON object in memory and mirrors it to a file. The constructor loads the
 * file; after that reads are answered from memory alone, and each mutation changes memory, marks
 * the store dirty, arms a timer and then emits changed. The timer, the application's quit signal
 * and the destructor all end in flush(), which does nothing when the store is clean. A failed
 * flush leaves the store dirty, so a later one writes the same changes again.
 */
#include "platform/key_value_store.h"

#include "platform/durable_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace qk {
namespace {
// Neither pointer owns its store; a store clears the pointers to itself when it is destroyed.
KeyValueStore *g_settings = nullptr;
KeyValueStore *g_preferences = nullptr;

std::string keyOf(const QString &key)
{
    return key.toStdString();
}
} // namespace

KeyValueStore::KeyValueStore(QString path, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
{
    load();
    // Without an application object there is no quit signal, and the destructor's flush is the
    // last chance to write.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
}

KeyValueStore::~KeyValueStore()
{
    flush();
    if (g_settings == this)
        g_settings = nullptr;
    if (g_preferences == this)
        g_preferences = nullptr;
}

KeyValueStore *KeyValueStore::settings()
{
    return g_settings;
}

KeyValueStore *KeyValueStore::preferences()
{
    return g_preferences;
}

void KeyValueStore::setSettings(KeyValueStore *store)
{
    g_settings = store;
}

void KeyValueStore::setPreferences(KeyValueStore *store)
{
    g_preferences = store;
}

void KeyValueStore::load()
{
    // A write cut short by a crash leaves its temporary file; this store is its file's one writer.
    const QFileInfo target(m_path);
    const QStringList leftovers =
        target.dir().entryList({target.fileName() + QStringLiteral(".tmp-*")}, QDir::Files | QDir::Hidden);
    for (const QString &name : leftovers)
        QFile::remove(target.dir().filePath(name));

    QFile file(m_path);
    // A missing file is an ordinary first start: the store is empty and no recovery note is set.
    if (!file.exists())
        return;
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("cannot be read: ") + file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        file.close();
        try {
            auto parsed = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
            // Only an object will do, because lookups and set() use string keys. Valid JSON such
            // as [1, 2] is therefore treated like a damaged file.
            if (parsed.is_object())
                m_values = std::move(parsed);
            else
                problem = QStringLiteral("does not hold a JSON object");
        } catch (const nlohmann::json::exception &e) {
            problem = QStringLiteral("is not valid JSON (%1)").arg(QString::fromUtf8(e.what()));
        }
    }
    if (problem.isEmpty())
        return;
    // The time in milliseconds keeps an earlier file that was set aside from blocking the rename,
    // as QFile::rename does not overwrite.
    const QString aside =
        m_path + QStringLiteral(".corrupt-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    const bool moved = QFile::rename(m_path, aside);
    m_recoveryNote = QStringLiteral("Settings file %1 %2; %3, starting empty")
                         .arg(m_path, problem,
                              moved ? QStringLiteral("moved aside to ") + aside
                                    : QStringLiteral("could not move it aside"));
    m_values = nlohmann::json::object();
}

bool KeyValueStore::contains(const QString &key) const
{
    return m_values.contains(keyOf(key));
}

QStringList KeyValueStore::keys() const
{
    // The JSON object is kept sorted, so keys come out in key order, not in the order they were
    // set.
    QStringList out;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        out << QString::fromStdString(it.key());
    return out;
}

std::optional<bool> KeyValueStore::getBool(const QString &key) const
{
    auto it = m_values.find(keyOf(key));
    if (it == m_values.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

std::optional<int64_t> KeyValueStore::getInt(const QString &key) const
{
    auto it = m_values.find(keyOf(key));
    // The stored type must match, with no conversion: a value saved by setDouble as 2.0 gives
    // nothing here, and one saved by setInt as 2 gives nothing from getDouble.
    if (it == m_values.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<int64_t>();
}

std::optional<double> KeyValueStore::getDouble(const QString &key) const
{
    auto it = m_values.find(keyOf(key));
    if (it == m_values.end() || !it->is_number_float())
        return std::nullopt;
    return it->get<double>();
}

std::optional<QString> KeyValueStore::getString(const QString &key) const
{
    auto it = m_values.find(keyOf(key));
    if (it == m_values.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QStringList> KeyValueStore::getStringList(const QString &key) const
{
    auto it = m_values.find(keyOf(key));
    if (it == m_values.end() || !it->is_array())
        return std::nullopt;
    QStringList out;
    for (const auto &item : *it) {
        // One item that is not a string rejects the whole list, so a caller never gets a shortened
        // one. An empty array is still a present, empty list.
        if (!item.is_string())
            return std::nullopt;
        out << QString::fromStdString(item.get<std::string>());
    }
    return out;
}

std::optional<nlohmann::json> KeyValueStore::getJson(const QString &key) const
{
    auto it = m_values.find(keyOf(key));
    if (it == m_values.end())
        return std::nullopt;
    // A copy, so changing it does not change the store. A stored JSON null comes back as a value,
    // unlike a missing key.
    return *it;
}

void KeyValueStore::set(const QString &key, nlohmann::json value)
{
    // Memory is updated before the signal, so a slot that reads the key sees the new value. The
    // signal is sent even when the value is the same as before.
    m_values[keyOf(key)] = std::move(value);
    scheduleWrite();
    Q_EMIT changed(key);
}

void KeyValueStore::setBool(const QString &key, bool value)
{
    set(key, value);
}

void KeyValueStore::setInt(const QString &key, int64_t value)
{
    set(key, value);
}

void KeyValueStore::setDouble(const QString &key, double value)
{
    set(key, value);
}

void KeyValueStore::setString(const QString &key, const QString &value)
{
    set(key, value.toStdString());
}

void KeyValueStore::setStringList(const QString &key, const QStringList &value)
{
    // Starting from an explicit array stores an empty list as [], which getStringList reads back;
    // a default JSON value would be null.
    auto array = nlohmann::json::array();
    for (const auto &item : value)
        array.push_back(item.toStdString());
    set(key, std::move(array));
}

void KeyValueStore::remove(const QString &key)
{
    // Removing an absent key causes neither a write nor a signal.
    if (m_values.erase(keyOf(key)) == 0)
        return;
    scheduleWrite();
    Q_EMIT changed(key);
}

void KeyValueStore::clear()
{
    m_values = nlohmann::json::object();
    scheduleWrite();
    // The empty key tells listeners that the whole store changed, not one entry.
    Q_EMIT changed(QString());
}

void KeyValueStore::scheduleWrite()
{
    m_dirty = true;
    // The delay counts from the first change of a burst and is not extended: changes at 0, 20 and
    // 45 ms share the write at 50 ms, and one at 60 ms arms a new timer.
    if (m_writeScheduled)
        return;
    m_writeScheduled = true;
    // Coalesce a burst of writes into one file replacement.
    QTimer::singleShot(50, this, [this] {
        // Cleared before the flush, so a change made by a slot during it can arm the next write.
        m_writeScheduled = false;
        flush();
    });
}

bool KeyValueStore::flush()
{
    if (!m_dirty)
        return true;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const std::string text = m_values.dump(1);
    // fromRawData does not copy the bytes, so text has to outlive this call.
    const auto error =
        DurableFile::replace(m_path, QByteArray::fromRawData(text.data(), qsizetype(text.size())));
    if (error) {
        // The old file and the values in memory stay; the next change or the exit tries again. One
        // report per stretch of failures, not one per change.
        if (!m_writeFailing) {
            m_writeFailing = true;
            Q_EMIT writeFailed(QStringLiteral("[Storage] Settings not saved to %1: %2").arg(m_path, *error));
        }
        return false;
    }
    m_writeFailing = false;
    m_dirty = false;
    return true;
}

} // namespace qk
