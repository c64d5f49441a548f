// A subtitle controller over a stand-in player and recording fakes of its loaders, with the fake
// clock. Each fake answers at once from its table unless the test replaces it.
#pragma once

#include "features/player/subtitle_controller.h"
#include "services/logger/app_logger.h"

#include <QHash>

#include <memory>

namespace subtitle_test {

// Gives a test a subtitle controller that it steers through plain fields and checks through lists
// of recorded calls. The test fills the tables, for instance with serve(), calls start(), and then
// changes the reactive values of the player. The controller reaches out through the callbacks that
// deps() builds; the loader fakes note their arguments first and then answer from the tables.
// These callbacks and the player view point back into the harness, so it must stay where it is and
// outlive the controller.
struct FakePlayer
{
    qk::Rx<NowPlayingPtr> nowPlaying;
    qk::Rx<qint64> position{0};
    qk::Rx<std::optional<qint64>> engineDuration;
    qk::Rx<std::optional<double>> cacheProgress;
    qk::Rx<bool> isPlaying{false};
    QList<qint64> seeks;
    std::optional<QString> completePath;
    std::optional<QString> partialPath;

    // Lends pointers to this object's own members, so a test that later sets position or isPlaying
    // changes what the holder of the view sees. The FakePlayer must not be moved or destroyed
    // while the view is in use.
    SubtitlePlayback playback()
    {
        SubtitlePlayback p;
        p.nowPlaying = &nowPlaying;
        p.position = &position;
        p.engineDuration = &engineDuration;
        p.cacheProgress = &cacheProgress;
        p.isPlaying = &isPlaying;
        p.seekTo = [this](qint64 ms) { seeks << ms; };
        // A caller that insists on the complete file gets completePath or nothing. Any other
        // caller gets completePath when it is set and falls back to partialPath, so with both set
        // the partial one is never returned.
        p.cachedAudioFilePath = [this](bool requireComplete) {
            return qk::Future<std::optional<QString>>::ready(
                requireComplete ? completePath : (completePath ? completePath : partialPath));
        };
        return p;
    }
};

class MemoryAlignmentCache : public SubtitleAlignmentCache
{
public:
    // A key that was never written yields nullopt, because value() returns a default-built
    // optional for it. The read is counted on a miss too.
    std::optional<CachedSubtitleAlignment> read(const QString &showId, const QString &rssGuid) override
    {
        ++reads;
        return entries.value(showId + u'/' + rssGuid);
    }
    qk::Future<void> write(const QString &showId, const QString &rssGuid,
                           const CachedSubtitleAlignment &entry) override
    {
        // Replaces an earlier entry for the same show and episode, while writes still goes up, so
        // the counter can be larger than the number of entries.
        entries.insert(showId + u'/' + rssGuid, entry);
        ++writes;
        return qk::Future<void>::ready();
    }
    QHash<QString, std::optional<CachedSubtitleAlignment>> entries;
    int reads = 0;
    int writes = 0;
};

// The default show id is the one readyStatus() fills in, so an episode and its status agree unless
// the test passes another show.
inline NowPlayingPtr episode(const QString &guid, const QString &showId = QStringLiteral("show-1"))
{
    auto np = std::make_shared<NowPlaying>();
    np->guid = guid;
    np->showId = showId;
    np->title = guid;
    np->audioUrl = QStringLiteral("http://127.0.0.1:9/") + guid + QStringLiteral(".mp3");
    return np;
}

// Lines of 4 s each from 0 on, with two words each ("w<i>a" at start, "w<i>b" at start + 2 s).
inline QList<Sentence> lines(int count, qint64 lengthMs = 4000)
{
    QList<Sentence> out;
    for (int i = 0; i < count; ++i) {
        Sentence s;
        s.idx = i;
        // Each line begins where the one before it ends, with no gap. For i = 1 and the default
        // length the line runs from 4000 to 8000 ms.
        s.startMs = i * lengthMs;
        s.endMs = (i + 1) * lengthMs;
        s.text = QStringLiteral("w%1a w%1b").arg(i);
        // The words split the line at half its length: w1a covers 4000 to 6000 and w1b 6000 to
        // 8000. The second word ends at endMs, so an odd length leaves no millisecond uncovered.
        s.words = {{QStringLiteral("w%1a").arg(i), s.startMs, s.startMs + lengthMs / 2, false},
                   {QStringLiteral("w%1b").arg(i), s.startMs + lengthMs / 2, s.endMs, false}};
        out << s;
    }
    return out;
}

// The transcript address is derived from the guid, so two episodes never share an entry in
// Harness::transcripts.
inline EpisodeTranscriptStatus readyStatus(const QString &guid, qint64 transcriptMs = 0)
{
    EpisodeTranscriptStatus s;
    s.showId = QStringLiteral("show-1");
    s.rssGuid = guid;
    s.status = TranscriptStatus::ready;
    s.episodeId = QStringLiteral("ep-") + guid;
    s.transcriptUrl = QStringLiteral("https://cdn.test/t/") + guid + QStringLiteral(".json");
    s.transcriptAudioDurationMs = transcriptMs;
    return s;
}

// The arguments of one sentenceLoader call as they came in: the preferred translation is kept
// apart from the fallbacks, before the fake joins them into one candidate list.
struct LoaderCall
{
    QString transcriptUrl;
    std::optional<QString> translationUrl;
    QStringList fallbacks;
};

class Harness
{
public:
    Harness()
    {
        // Looks up by guid alone and leaves out episodes without an entry, so the answer can be
        // shorter than the request. The call is recorded even when nothing is found.
        statusFetcher = [this](const QList<TranscriptRef> &refs) {
            statusCalls << refs;
            QList<EpisodeTranscriptStatus> out;
            for (const TranscriptRef &r : refs)
                if (statuses.contains(r.rssGuid))
                    out << statuses.value(r.rssGuid);
            return qk::Future<QList<EpisodeTranscriptStatus>>::ready(out);
        };
        // An address missing from transcripts gives an empty sentence list rather than a failed
        // future. A test that needs a failure or a late answer assigns its own function to this
        // member.
        sentenceLoader = [this](const QString &url, const std::optional<QString> &translation,
                                const QStringList &rest) {
            loaderCalls << LoaderCall{url, translation, rest};
            LoadedSubtitles loaded{transcripts.value(url), std::nullopt};
            // The first candidate that is "served" answers, as the real loader does.
            QStringList candidates = rest;
            if (translation)
                candidates.prepend(*translation);
            // The preferred translation is tried before the fallbacks. If none is in the table,
            // translationUrl stays empty and the sentences keep the translations they had.
            for (const QString &c : candidates) {
                if (translations.contains(c)) {
                    loaded.translationUrl = c;
                    // Appends the line's index to the prefix: a table value of "zh" gives "zh0",
                    // "zh1" and so on. This loop changes the copy in loaded, not the list stored
                    // in transcripts.
                    for (Sentence &s : loaded.sentences)
                        s.translation = translations.value(c) + QString::number(s.idx);
                    break;
                }
            }
            return qk::Future<LoadedSubtitles>::ready(loaded);
        };
        correctionsLoader = [this](const QString &, const QString &guid) {
            correctionCalls << guid;
            return qk::Future<QList<SubtitleCorrection>>::ready(corrections);
        };
        fingerprintLoader = [this](const QString &url) {
            fingerprintUrls << url;
            return qk::Future<std::optional<QByteArray>>::ready(reference);
        };
        peakExtractor = [this](const QString &path) {
            peakPaths << path;
            return qk::Future<std::optional<QByteArray>>::ready(peaks);
        };
    }

    // The loader callbacks call the harness's function members instead of copying them, so a fake
    // replaced after start() takes effect from the next call on.
    SubtitleController::Deps deps()
    {
        SubtitleController::Deps d;
        d.player = player.playback();
        d.statusFetcher = [this](const QList<TranscriptRef> &refs) { return statusFetcher(refs); };
        d.sentenceLoader = [this](const QString &u, const std::optional<QString> &t, const QStringList &f) {
            return sentenceLoader(u, t, f);
        };
        d.nativeLang = {[this] { return nativeLang(); }, nativeLang.notifier()};
        // The report is recorded before the outcome is chosen, so drifts also holds reports whose
        // sending failed. driftFails is read on each call and can be switched midway.
        d.driftReporter = [this](const SubtitleDriftReport &r) {
            drifts << r;
            return driftFails
                       ? qk::Future<void>::failed(std::make_exception_ptr(std::runtime_error("drift down")))
                       : qk::Future<void>::ready();
        };
        // Decided once, when deps() runs: withPeaks must be set before start(). When it is false
        // the extractor stays unset, which differs from an extractor that answers nullopt.
        if (withPeaks)
            d.peakExtractor = [this](const QString &p) { return peakExtractor(p); };
        d.fingerprintLoader = [this](const QString &u) { return fingerprintLoader(u); };
        d.alignmentCache = cache;
        d.audioFileLength = [this](const QString &) {
            return qk::Future<std::optional<qint64>>::ready(audioBytes);
        };
        d.correctionsLoader = [this](const QString &s, const QString &g) { return correctionsLoader(s, g); };
        d.correctionSubmitter = [this](const CorrectionSubmission &s) {
            submissions << s;
            return qk::Future<void>::ready();
        };
        d.loggedIn = {[this] { return signedIn(); }, signedIn.notifier()};
        d.translationWanted = [this] { return translationWanted; };
        d.isForeground = [] { return true; };
        return d;
    }

    // Each call builds a new controller over the same tables and cache, so alignments written by
    // the first one are there for the second. The returned reference is valid until the next
    // start().
    SubtitleController &start()
    {
        controller = std::make_unique<SubtitleController>(deps());
        controller->onInit();
        return *controller;
    }

    // Plays an episode whose status is ready with these lines.
    void serve(const QString &guid, const QList<Sentence> &sentences, qint64 transcriptMs = 0)
    {
        // The status goes in first because the next line reads the transcript address from it.
        // Only the tables are filled here; player.nowPlaying stays as it was.
        statuses.insert(guid, readyStatus(guid, transcriptMs));
        transcripts.insert(*statuses[guid].transcriptUrl, sentences);
    }

    // Matches the text anywhere in a line, not just at its start. The logger is shared by the
    // whole process, so lines from earlier tests can turn up as well.
    static QStringList logLines(const QString &prefix)
    {
        QStringList out;
        for (const AppLogRecord &r : AppLogger::instance().records())
            for (const QString &line : r.lines)
                if (line.contains(prefix))
                    out << line;
        return out;
    }

    FakePlayer player;
    qk::Rx<QString> nativeLang{QStringLiteral("zh-Hans")};
    qk::Rx<bool> signedIn{true};
    bool translationWanted = true;
    bool withPeaks = true;
    bool driftFails = false;
    QHash<QString, EpisodeTranscriptStatus> statuses;
    QHash<QString, QList<Sentence>> transcripts;
    QHash<QString, QString> translations; // url -> text prefix
    QList<SubtitleCorrection> corrections;
    // While unset, the matching loader answers at once with nullopt; the same goes for peaks and
    // audioBytes.
    std::optional<QByteArray> reference;
    std::optional<QByteArray> peaks;
    std::optional<qint64> audioBytes;
    std::shared_ptr<MemoryAlignmentCache> cache = std::make_shared<MemoryAlignmentCache>();

    QList<QList<TranscriptRef>> statusCalls;
    QList<LoaderCall> loaderCalls;
    QStringList correctionCalls;
    QStringList fingerprintUrls;
    QStringList peakPaths;
    QList<SubtitleDriftReport> drifts;
    QList<CorrectionSubmission> submissions;

    std::function<qk::Future<QList<EpisodeTranscriptStatus>>(const QList<TranscriptRef> &)> statusFetcher;
    std::function<qk::Future<LoadedSubtitles>(const QString &, const std::optional<QString> &,
                                              const QStringList &)>
        sentenceLoader;
    std::function<qk::Future<QList<SubtitleCorrection>>(const QString &, const QString &)> correctionsLoader;
    std::function<qk::Future<std::optional<QByteArray>>(const QString &)> fingerprintLoader;
    std::function<qk::Future<std::optional<QByteArray>>(const QString &)> peakExtractor;

    // Declared last so that it is destroyed first, while the player, the reactive values and the
    // functions its callbacks use still exist.
    std::unique_ptr<SubtitleController> controller;
};

} // namespace subtitle_test
