/*
 * Publishes the state of the offline database as observables and turns its rows into DictEntry
 * records. The status gates the lookups: until refreshStatus or a finished download sets it to
 * ready, they return none without asking the store. An enhanced lookup tries the meadow table
 * first, then the plain row, then the meadow entry of that row's base form. Queries run on the
 * calling thread, while a download reports back through callbacks that check whether the service
 * still exists.
 */
#include "services/dict/local_dict_service.h"

#include "platform/registry.h"
#include "services/dict/meadow_media.h"
#include "services/logger/app_logger.h"

#include <QPointer>
#include <QRegularExpression>

#include <stdexcept>

namespace {

// Keys of the exchange field that become inflections. mapRow handles "0" itself and drops keys
// found in neither place; an accepted key also becomes the end of a label such as
// "dict.exchange.p".
bool isFormKey(const QString &key)
{
    static const QStringList keys{QStringLiteral("p"), QStringLiteral("d"), QStringLiteral("i"),
                                  QStringLiteral("3"), QStringLiteral("r"), QStringLiteral("t"),
                                  QStringLiteral("s")};
    return keys.contains(key);
}

} // namespace

LocalDictService::LocalDictService(std::unique_ptr<LocalDictStore> store, QObject *parent)
    : QObject(parent)
    , m_store(store ? std::move(store) : std::make_unique<LocalDictStoreImpl>())
{}

LocalDictService::~LocalDictService() = default;

LocalDictService &LocalDictService::to()
{
    return qk::Registry::instance().find<LocalDictService>();
}

void LocalDictService::onClose()
{
    m_store->close();
}

QString LocalDictService::gzipUrl()
{
    return MeadowMedia::cdnBase() + QLatin1String(LocalDictStoreImpl::kGzipPath);
}

QString LocalDictService::sha256Url()
{
    return MeadowMedia::cdnBase() + QLatin1String(LocalDictStoreImpl::kSha256Path);
}

// A database file means ready. Without one, a running download keeps its status, so a refresh in
// the middle does not report notDownloaded.
void LocalDictService::refreshStatus()
{
    if (m_store->exists()) {
        status.set(LocalDictStatus::ready);
        sizeBytes.set(m_store->sizeBytes());
    } else if (status.value() != LocalDictStatus::downloading) {
        status.set(LocalDictStatus::notDownloaded);
        sizeBytes.set(std::nullopt);
    }
}

qk::Future<bool> LocalDictService::download()
{
    // The status doubles as the lock: it is set before the store starts, so a second call returns
    // false and leaves the first download alone.
    if (status.value() == LocalDictStatus::downloading)
        return qk::Future<bool>::ready(false);
    status.set(LocalDictStatus::downloading);
    progress.set(0.0);
    // The callbacks can arrive after the service is destroyed; the guarded pointer then reads
    // null, and the promise is still answered, with false.
    QPointer<LocalDictService> self(this);
    const qk::Future<void> running = m_store->download(
        gzipUrl(),
        [self](double v) {
            if (self)
                self->progress.set(std::clamp(v, 0.0, 1.0));
        },
        sha256Url());
    qk::Promise<bool> done;
    running.onFinished([self, running, done] {
        if (!self)
            return done.setValue(false);
        if (running.hasError()) {
            AppLogger::instance().w(QStringLiteral("Local dict download failed"),
                                    AppLogger::describe(running.error()));
            self->status.set(LocalDictStatus::notDownloaded);
            self->sizeBytes.set(std::nullopt);
            return done.setValue(false);
        }
        // The size comes before the status, so an observer that reacts to ready already finds it.
        self->sizeBytes.set(self->m_store->sizeBytes());
        self->status.set(LocalDictStatus::ready);
        AppLogger::instance().i(
            QStringLiteral("Local dict downloaded, size=%1").arg(self->sizeBytes.value().value_or(0)));
        done.setValue(true);
    });
    return done.future();
}

void LocalDictService::remove()
{
    m_store->remove();
    status.set(LocalDictStatus::notDownloaded);
    sizeBytes.set(std::nullopt);
}

// Example with enhanced set: "running" has no meadow entry, but its plain row names the base form
// "run", so the meadow entry of "run" is returned. With exact set, the plain row of "running" is
// the answer instead.
std::optional<DictEntry> LocalDictService::lookupNow(const QString &word, bool enhanced, bool exact)
{
    if (!isReady())
        return std::nullopt;
    try {
        if (enhanced) {
            if (auto meadow = m_store->lookupMeadow(word))
                return mapMeadowRow(*meadow);
        }
        const std::optional<LocalDictRow> row = m_store->lookup(word);
        if (!row)
            return std::nullopt;
        DictEntry entry = mapRow(*row);
        // A base form that equals the row's own word apart from case is not looked up again.
        if (enhanced && !exact && entry.baseForm && entry.baseForm->toLower() != row->word.toLower()) {
            if (auto meadow = m_store->lookupMeadow(*entry.baseForm))
                return mapMeadowRow(*meadow);
        }
        return entry;
    } catch (const std::exception &e) {
        AppLogger::instance().w(QStringLiteral("Local dict lookup failed word=%1").arg(word), e);
        throw;
    }
}

// The work is done before this returns, so the future is already finished. Exceptions are moved
// into it, which lets the caller handle failures in one place.
qk::Future<std::optional<DictEntry>> LocalDictService::lookup(const QString &word, bool enhanced, bool exact)
{
    try {
        return qk::Future<std::optional<DictEntry>>::ready(lookupNow(word, enhanced, exact));
    } catch (...) {
        return qk::Future<std::optional<DictEntry>>::failed(std::current_exception());
    }
}

// The exchange text is a list such as "0:run/i:running": here baseForm becomes "run" and "running"
// an inflection labelled "dict.exchange.i". If "0" occurs twice, the last one wins.
DictEntry LocalDictService::mapRow(const LocalDictRow &row)
{
    DictEntry e;
    e.word = row.word;
    e.source = DictSource::ecdictOffline;
    e.senses = parseSenses(row.translation);
    for (const QString &piece : row.exchange.split(u'/')) {
        const qsizetype colon = piece.indexOf(u':');
        // Skips a piece with no colon, with nothing before it or with nothing after it.
        if (colon <= 0 || colon == piece.size() - 1)
            continue;
        const QString key = piece.left(colon);
        const QString value = piece.mid(colon + 1).trimmed();
        if (value.isEmpty())
            continue;
        if (key == u"0")
            e.baseForm = value;
        else if (isFormKey(key))
            e.inflections.append(DictInflection{QStringLiteral("dict.exchange.") + key, value});
    }
    const QString phonetic = row.phonetic.trimmed();
    if (!phonetic.isEmpty())
        e.phonetics.append(DictPhonetic{std::nullopt, phonetic, std::nullopt});
    e.tags = row.tag.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (row.collins > 0)
        e.collins = row.collins;
    e.oxford = row.oxford > 0;
    return e;
}

// One sense per non-empty line. "vt. vi. run" gives the part of speech "vt. vi." and the
// definition "run". A line without such a lower-case prefix, or with nothing after it, is kept
// whole as the definition, so no text is lost.
QList<DictSense> LocalDictService::parseSenses(const QString &translation)
{
    static const QRegularExpression pattern(QStringLiteral("^((?:[a-z]+\\.\\s*)+)(.*)$"));
    QList<DictSense> senses;
    for (const QString &raw : translation.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch m = pattern.match(line);
        DictSense sense;
        if (m.hasMatch() && !m.captured(2).trimmed().isEmpty()) {
            sense.partOfSpeech = m.captured(1).trimmed();
            sense.definition = m.captured(2).trimmed();
        } else {
            sense.definition = line;
        }
        senses.append(sense);
    }
    return senses;
}

DictEntry LocalDictService::mapMeadowRow(const LocalMeadowRow &row)
{
    const QByteArray utf8 = row.content.toUtf8();
    // The last argument turns parse exceptions off; bad input yields a discarded value, which has
    // to be caught before it is put into the record.
    nlohmann::json content = nlohmann::json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (content.is_discarded())
        throw std::runtime_error("meadow content is not valid JSON");
    const nlohmann::json record{{"word", row.word.toStdString()}, {"lang", "zh-Hans"}, {"content", content}};
    return DictEntry::fromJson(record, DictSource::ecdictOffline);
}
