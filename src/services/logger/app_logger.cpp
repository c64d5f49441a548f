/*
 * Turns each message into a framed block of lines and keeps it in a bounded in-memory ring. The d,
 * i, w and e methods all lead to log(), which bounds the message, has render() build the block,
 * prints it to stderr when the console is on and passes it to capture(). capture() cleans and
 * stores the lines, then raises revision so observers know to read records() again. instance()
 * finds the registered logger or a silent fallback.
 */
#include "services/logger/app_logger.h"

#include "platform/registry.h"

#include <QHash>
#include <QRegularExpression>

#include <cstdio>
#include <execinfo.h>
#include <mutex>

namespace {

// One corner and 79 dashes make each rule 80 characters wide.
const QString kTop = QStringLiteral("┌") + QString(79, QChar(0x2500));
const QString kMiddle = QStringLiteral("├") + QString(79, QChar(0x2504));
const QString kBottom = QStringLiteral("└") + QString(79, QChar(0x2500));
const QString kTruncated = QStringLiteral("...<truncated>");

QString emojiFor(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return QStringLiteral("🐛");
    case LogLevel::Info:
        return QStringLiteral("💡");
    case LogLevel::Warning:
        return QStringLiteral("⚠️");
    case LogLevel::Error:
        return QStringLiteral("⛔");
    }
    return {};
}

// Keeps the first `keep` units, stepping back one unit rather than splitting a surrogate pair.
QString cut(const QString &text, int limit)
{
    if (text.size() <= limit)
        return text;
    // The marker counts towards the limit. It has 14 units, so a 3001-unit message with a limit of
    // 3000 keeps 2986 units and ends at exactly 3000.
    int keep = limit - int(kTruncated.size());
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + kTruncated;
}

// Frames are matched by substring, so "libc.so" also covers "libc.so.6", and a mangled symbol
// containing the class name counts as the logger's own.
bool isOwnOrCoreFrame(const QString &frame)
{
    static const QStringList skipped = {
        QStringLiteral("AppLogger"),  QStringLiteral("libc.so"),  QStringLiteral("libstdc++"),
        QStringLiteral("libQt6Core"), QStringLiteral("libgcc_s"), QStringLiteral("ld-linux"),
    };
    for (const auto &s : skipped)
        if (frame.contains(s))
            return true;
    return false;
}

AppLogger *fallbackLogger()
{
    // Never deleted, so it stays usable while static objects are destroyed at exit. Its records
    // stay in it when a real logger is registered later.
    static AppLogger *logger = new AppLogger(false);
    return logger;
}

} // namespace

AppLogger::AppLogger(bool consoleOutputEnabled, QObject *parent)
    : QObject(parent)
    , m_console(consoleOutputEnabled)
{
    // render() measures the elapsed time in each block from here.
    m_started.start();
}

AppLogger::~AppLogger() = default;

AppLogger &AppLogger::instance()
{
    // Looked up on every call, so a newly registered logger takes over from the next message.
    if (auto *registered = qk::Registry::instance().tryFind<AppLogger>())
        return *registered;
    return *fallbackLogger();
}

QString AppLogger::boundMessage(const QString &message)
{
    return cut(message, kMaxMessageUnits);
}

QString AppLogger::cutLine(const QString &line)
{
    return cut(line, kMaxLineUnits);
}

QString AppLogger::stripAnsi(const QString &line)
{
    if (!line.contains(QChar(0x1b)))
        return line;
    QString out;
    out.reserve(line.size());
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Only colour and style sequences are removed: ESC, "[", digits or semicolons, then "m".
        // "ESC[1;31mError ESC[0m" loses both codes, while a sequence ending in another letter is
        // kept whole.
        if (line.at(i) == QChar(0x1b) && i + 1 < n && line.at(i + 1) == u'[') {
            qsizetype j = i + 2;
            while (j < n && (line.at(j).isDigit() || line.at(j) == u';'))
                ++j;
            if (j < n && line.at(j) == u'm') {
                // Leaves i on the "m"; the loop's increment then moves past it.
                i = j;
                continue;
            }
        }
        out.append(line.at(i));
    }
    return out;
}

// The pointer must hold an exception, since rethrowing a null one is undefined.
QString AppLogger::describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString AppLogger::currentStackTrace()
{
    void *frames[32];
    const int n = backtrace(frames, 32);
    // Naming a frame searches every symbol of its library (tens of thousands in the application
    // library), and the frames of one trace are mostly those of the last: the event loop's, the
    // continuation's. Each address is named once per process.
    static std::mutex mutex;
    static QHash<void *, QString> names;
    QStringList lines;
    // The name table is shared by all threads, so the lock covers both lookup and insertion.
    std::lock_guard lock(mutex);
    // Bounds the table by emptying it whole; names are looked up again as they recur.
    if (names.size() > 4096)
        names.clear();
    for (int i = 0; i < n; ++i) {
        auto found = names.constFind(frames[i]);
        if (found == names.cend()) {
            // The result is a single allocated block, so one free() releases it with its string.
            // On failure it is null and the frame is named "?".
            char **symbol = backtrace_symbols(&frames[i], 1);
            found = names.insert(frames[i], QString::fromLocal8Bit(symbol ? symbol[0] : "?"));
            free(symbol);
        }
        lines << QStringLiteral("#%1 %2").arg(i).arg(*found);
    }
    return lines.join(u'\n');
}

QStringList AppLogger::render(LogLevel level, const QString &message, const std::optional<QString> &error,
                              const QString &stackTrace, const QTime &now) const
{
    QStringList lines;
    lines << kTop;
    // An error passed with a debug or info message is left out of the block.
    if (error && (level == LogLevel::Warning || level == LogLevel::Error)) {
        for (const auto &line : error->split(u'\n'))
            lines << QStringLiteral("│ ") + line;
        lines << kMiddle;
        const QString trace = stackTrace.isEmpty() ? currentStackTrace() : stackTrace;
        static const QRegularExpression framePrefix(QStringLiteral("^#\\d+\\s+"));
        int shown = 0;
        for (const auto &raw : trace.split(u'\n')) {
            // Five frames at most are shown, counted after the skipped ones.
            if (shown == 5)
                break;
            const QString frame = raw.trimmed();
            if (frame.isEmpty() || isOwnOrCoreFrame(frame))
                continue;
            QString body = frame;
            // The old number is dropped because shown frames are renumbered: if frames 0 and 1 are
            // skipped, "#2 app" appears as frame 0.
            body.remove(framePrefix);
            lines << QStringLiteral("│ #%1   %2").arg(shown++).arg(body);
        }
        lines << kMiddle;
    }
    // Hours are unpadded and may grow past two digits. 3725000042 microseconds print as
    // "1:02:05.000042".
    const qint64 us = m_started.nsecsElapsed() / 1000;
    const QString elapsed = QStringLiteral("%1:%2:%3.%4")
                                .arg(us / 3'600'000'000LL)
                                .arg((us / 60'000'000LL) % 60, 2, 10, QChar(u'0'))
                                .arg((us / 1'000'000LL) % 60, 2, 10, QChar(u'0'))
                                .arg(us % 1'000'000LL, 6, 10, QChar(u'0'));
    lines << QStringLiteral("│ ") + now.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral(" (+") +
                 elapsed + u')';
    lines << kMiddle;
    const QString prefix = QStringLiteral("│ ") + emojiFor(level) + u' ';
    for (const auto &line : message.split(u'\n'))
        lines << prefix + line;
    lines << kBottom;
    return lines;
}

void AppLogger::capture(LogLevel level, const QStringList &lines)
{
    AppLogRecord record;
    record.level = level;
    for (const auto &line : lines) {
        // Stripping comes first, so colour codes neither use up the line limit nor get cut in
        // half.
        QString clean = cutLine(stripAnsi(line));
        if (!clean.isEmpty())
            record.lines << std::move(clean);
    }
    // A block with nothing left adds no record and leaves revision unchanged.
    if (record.lines.isEmpty())
        return;
    m_ring.push_back(std::move(record));
    // The oldest records go first once the ring is over its limit.
    while (m_ring.size() > size_t(kMaxRecords))
        m_ring.pop_front();
    // Raised after the ring has changed, so an observer reading records() sees the new entry.
    revision.set(revision.value() + 1);
}

void AppLogger::log(LogLevel level, const QString &message, const std::optional<QString> &error,
                    const QString &stackTrace)
{
    // Only the message is bounded here. Error text and frames are cut line by line in capture(),
    // so the console shows them in full length.
    const QStringList lines = render(level, boundMessage(message), error, stackTrace, QTime::currentTime());
    if (m_console) {
        // The block is gathered into one buffer and written with a single call, which keeps its
        // lines together.
        QByteArray out;
        for (const auto &line : lines)
            out += line.toUtf8() + '\n';
        std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    }
    capture(level, lines);
}

void AppLogger::d(const QString &message)
{
    log(LogLevel::Debug, message);
}

void AppLogger::i(const QString &message)
{
    log(LogLevel::Info, message);
}

void AppLogger::w(const QString &message, const std::optional<QString> &error, const QString &stackTrace)
{
    log(LogLevel::Warning, message, error, stackTrace);
}

void AppLogger::e(const QString &message, const std::optional<QString> &error, const QString &stackTrace)
{
    log(LogLevel::Error, message, error, stackTrace);
}

void AppLogger::w(const QString &message, const std::exception &error, const QString &stackTrace)
{
    log(LogLevel::Warning, message, QString::fromUtf8(error.what()), stackTrace);
}

void AppLogger::e(const QString &message, const std::exception &error, const QString &stackTrace)
{
    log(LogLevel::Error, message, QString::fromUtf8(error.what()), stackTrace);
}

QList<AppLogRecord> AppLogger::records() const
{
    // Returns a copy, oldest first, which later logging does not change.
    return QList<AppLogRecord>(m_ring.begin(), m_ring.end());
}

void AppLogger::clearRecords()
{
    m_ring.clear();
    // Clearing raises the counter rather than resetting it, so observers notice the change.
    revision.set(revision.value() + 1);
}
