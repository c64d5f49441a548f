/*
 * Looks a word up in the requested source and returns a future that holds either an entry or a
 * DictLookupException. Missing services, exceptions thrown directly and failed replies are all
 * turned into that one exception type, so callers need to look only at its kind. The offline
 * source answers at once, while the server and MDict replies are passed on through a promise.
 * lookup() uses the source exactly as given; effectiveSource() is a separate step for the caller.
 */
#include "services/dict/dict_query.h"

#include "dict_reader/mdict_models.h"
#include "services/api/api_exception.h"
#include "services/api/podcast_dict_api.h"
#include "services/dict/local_dict_service.h"
#include "services/dict/mdict_lookup_source.h"
#include "services/language/language_settings_service.h"
#include "services/logger/app_logger.h"

namespace {

qk::Future<DictEntry> fail(DictErrorKind kind)
{
    return qk::Future<DictEntry>::failed(std::make_exception_ptr(DictLookupException(kind)));
}

// Rethrowing is how the type behind an exception_ptr is recovered. Only an ApiException carries a
// code and status to classify.
DictErrorKind kindOf(const std::exception_ptr &e)
{
    try {
        std::rethrow_exception(e);
    } catch (const ApiException &x) {
        return dictErrorKindForServer(x.code, x.statusCode);
    } catch (...) {
        return DictErrorKind::generic;
    }
}

} // namespace

// Each pointer may be null; the methods check before use and have an answer for that case.
DictQuery::DictQuery(PodcastDictApi *dictApi, LanguageSettingsService *language, LocalDictService *localDict,
                     MdictLookupSource *mdict)
    : m_dictApi(dictApi)
    , m_language(language)
    , m_localDict(localDict)
    , m_mdict(mdict)
{}

QString DictQuery::nativeLang() const
{
    return m_language ? m_language->nativeLang.value()
                      : QString::fromLatin1(LanguageSettingsService::kZhHans);
}

DictSource DictQuery::effectiveSource(DictSource source) const
{
    // These two work for every native language. The ecdict sources are kept only for kZhHans; with
    // another language, ecdictOffline becomes llm.
    if (source == DictSource::llm || source == DictSource::mdict)
        return source;
    return nativeLang() == QLatin1String(LanguageSettingsService::kZhHans) ? source : DictSource::llm;
}

qk::Future<DictEntry> DictQuery::lookup(const QString &word, DictSource source, bool enhanced, bool exact)
{
    switch (source) {
    case DictSource::ecdictOffline: {
        // Checked first so the user learns that the database is not ready, rather than being told
        // the word does not exist.
        if (!m_localDict || !m_localDict->isReady())
            return fail(DictErrorKind::localNotDownloaded);
        try {
            // The offline service has logged its own errors.
            std::optional<DictEntry> entry = m_localDict->lookupNow(word, enhanced, exact);
            if (!entry)
                return fail(DictErrorKind::localMiss);
            return qk::Future<DictEntry>::ready(std::move(*entry));
        } catch (...) {
            return fail(DictErrorKind::generic);
        }
    }
    case DictSource::ecdictOnline:
    // Both sources share the server path; the source argument of the API call tells them apart.
    case DictSource::llm: {
        qk::Future<DictEntry> reply;
        if (!m_dictApi) {
            // A failed future instead of an early return sends this case through the same logging
            // and conversion as a server error; it ends as generic.
            reply = qk::Future<DictEntry>::failed(
                std::make_exception_ptr(std::runtime_error("no dictionary API")));
        } else {
            DictLookupOptions options;
            options.enhanced = enhanced;
            options.exact = exact;
            try {
                reply = m_dictApi->lookup(nativeLang(), source, word, options);
            } catch (...) {
                // An exception thrown before a future exists joins the same path, so lookup()
                // itself does not throw it.
                reply = qk::Future<DictEntry>::failed(std::current_exception());
            }
        }
        qk::Promise<DictEntry> result;
        reply.onFinished([reply, result, word] {
            if (!reply.hasError())
                return result.setValue(reply.result());
            // The original error is logged here because the caller receives only its kind.
            AppLogger::instance().w(QStringLiteral("Dict lookup failed word=%1").arg(word),
                                    AppLogger::describe(reply.error()));
            result.setException(std::make_exception_ptr(DictLookupException(kindOf(reply.error()))));
        });
        return result.future();
    }
    case DictSource::mdict: {
        // Without an MDict source the word counts as not found, not as a failure. The enhanced and
        // exact flags have no effect in this branch.
        if (!m_mdict)
            return fail(DictErrorKind::localMiss);
        qk::Future<std::optional<MdictEntry>> hit;
        try {
            hit = m_mdict->lookup(word);
        } catch (...) {
            hit = qk::Future<std::optional<MdictEntry>>::failed(std::current_exception());
        }
        qk::Promise<DictEntry> result;
        hit.onFinished([hit, result] {
            if (hit.hasError()) {
                AppLogger::instance().w(QStringLiteral("MDict lookup failed"),
                                        AppLogger::describe(hit.error()));
                return result.setException(
                    std::make_exception_ptr(DictLookupException(DictErrorKind::generic)));
            }
            const std::optional<MdictEntry> &found = hit.result();
            // A reply without an entry is a normal miss and is not logged, unlike the error above.
            if (!found)
                return result.setException(
                    std::make_exception_ptr(DictLookupException(DictErrorKind::localMiss)));
            DictEntry entry;
            entry.word = found->headword;
            entry.source = DictSource::mdict;
            // The entry gets its own shared copy, since found refers to the result held by the
            // future.
            entry.mdictEntry = std::make_shared<const MdictEntry>(*found);
            result.setValue(entry);
        });
        return result.future();
    }
    }
    // Reached only by a source value that matches none of the cases.
    return fail(DictErrorKind::generic);
}
