// The application's one logger: messages are rendered into a boxed block of lines, written to the
// console when enabled, and kept in a ring of the newest 5000 records for the in-app log page.
#pragma once

#include "platform/observable.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>

#include <deque>
#include <exception>
#include <optional>

enum class LogLevel
{
    Debug,
    Info,
    Warning,
    Error
};

struct AppLogRecord
{
    LogLevel level = LogLevel::Info;
    QStringList lines;
    QString text() const { return lines.join(u'\n'); }
};

class AppLogger : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxRecords = 5000;
    static constexpr int kMaxMessageUnits = 3000;
    static constexpr int kMaxLineUnits = 1200;

    explicit AppLogger(bool consoleOutputEnabled = true, QObject *parent = nullptr);
    ~AppLogger() override;

    // The registered logger, or before one is registered a process-wide fallback with console
    // output off.
    static AppLogger &instance();

    void d(const QString &message);
    void i(const QString &message);
    // Warnings and errors may carry an error (its text form) and a stack trace; the current stack is
    // used when an error is given without one.
    void w(const QString &message, const std::optional<QString> &error = std::nullopt,
           const QString &stackTrace = {});
    void e(const QString &message, const std::optional<QString> &error = std::nullopt,
           const QString &stackTrace = {});
    void w(const QString &message, const std::exception &error, const QString &stackTrace = {});
    void e(const QString &message, const std::exception &error, const QString &stackTrace = {});
    void log(LogLevel level, const QString &message, const std::optional<QString> &error = std::nullopt,
             const QString &stackTrace = {});

    bool consoleOutputEnabled() const { return m_console; }
    QList<AppLogRecord> records() const;
    int recordCount() const { return int(m_ring.size()); }
    void clearRecords();

    // Increases by one after every captured record and every clear.
    qk::Rx<qint64> revision{0};

    // The building blocks, exposed for tests.
    static QString boundMessage(const QString &message);
    static QString cutLine(const QString &line);
    static QString stripAnsi(const QString &line);
    QStringList render(LogLevel level, const QString &message, const std::optional<QString> &error,
                       const QString &stackTrace, const QTime &now) const;
    void capture(LogLevel level, const QStringList &lines);

    // The text form of a caught error: what() of a standard exception, else "unknown error".
    static QString describe(const std::exception_ptr &error);

    // The text of the current stack, one frame per line.
    static QString currentStackTrace();

private:
    bool m_console;
    QElapsedTimer m_started;
    std::deque<AppLogRecord> m_ring;
};
