// The key-value store of settings: one JSON container in the application-support folder. Types are
// kept exactly (a bool is never read back as 1, integers stay apart from reals), a write is visible to
// reads at once, and the file is replaced whole (DurableFile) on a coalesced write and at exit. A
// corrupt or unreadable file is moved aside and the store starts empty.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace qk {

class KeyValueStore : public QObject
{
    Q_OBJECT
public:
    // Opens (or creates) the container file at path. Never fails: see recoveryNote().
    explicit KeyValueStore(QString path, QObject *parent = nullptr);
    ~KeyValueStore() override;

    // The process-wide settings container and preferences store, once start-up has opened them.
    static KeyValueStore *settings();
    static KeyValueStore *preferences();
    static void setSettings(KeyValueStore *store);
    static void setPreferences(KeyValueStore *store);

    const QString &path() const { return m_path; }
    // Set when the file could not be read and was moved aside: what happened, for the log.
    const QString &recoveryNote() const { return m_recoveryNote; }

    bool contains(const QString &key) const;
    QStringList keys() const;

    std::optional<bool> getBool(const QString &key) const;
    std::optional<int64_t> getInt(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;
    // Any JSON value (a map or a list kept as such).
    std::optional<nlohmann::json> getJson(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setInt(const QString &key, int64_t value);
    void setDouble(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setStringList(const QString &key, const QStringList &value);
    void setJson(const QString &key, nlohmann::json value) { set(key, std::move(value)); }
    void remove(const QString &key);
    void clear();

    // Writes pending changes now; false when the file could not be written (the old file is then
    // left as it was and the changes stay pending).
    bool flush();
    bool hasPendingWrite() const { return m_dirty; }

Q_SIGNALS:
    void changed(const QString &key);
    // A write failed after the last one that succeeded: what happened, for the log.
    void writeFailed(const QString &message);

private:
    void load();
    void set(const QString &key, nlohmann::json value);
    void scheduleWrite();

    QString m_path;
    QString m_recoveryNote;
    nlohmann::json m_values = nlohmann::json::object();
    bool m_dirty = false;
    bool m_writeScheduled = false;
    bool m_writeFailing = false;
};

} // namespace qk
