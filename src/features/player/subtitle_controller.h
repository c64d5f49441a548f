// The hub of the subtitles: follows the episode the playback service holds, loads its transcript
// status, transcript with the best translation for the learner's language and the crowd
// corrections, publishes the lines and the current line and word, and keeps transcript time aligned
// with player time (end alignment, audio fingerprint rounds as the cache fills, the alignment
// cache). Views redraw from the observable state and call the operations; they hold no copy.
//
// Every asynchronous step re-checks the generation key, the (show id, guid) pair of the episode being
// loaded, and an alive token, so a result for another episode, or one that arrives after the
// controller is gone, changes nothing.
#pragma once

#include "models/correction_records.h"
#include "models/episode_transcript_status.h"
#include "models/now_playing.h"
#include "models/sentence.h"
#include "models/transcript_ref.h"
#include "platform/clock.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/api/podcast_api.h"
#include "services/api/podcast_correction_api.h"
#include "services/subtitle/fingerprint_matcher.h"
#include "services/subtitle/subtitle_ad_breaks.h"
#include "services/subtitle/subtitle_alignment_cache.h"
#include "services/subtitle/subtitle_time_mapper.h"
#include "services/subtitle/transcript_loader.h"

#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AudioPlayerService;

// What the controller reads of the playback service and the two things it asks of it.
struct SubtitlePlayback
{
    qk::Rx<NowPlayingPtr> *nowPlaying = nullptr;
    qk::Rx<qint64> *position = nullptr; // ms
    qk::Rx<std::optional<qint64>> *engineDuration = nullptr;
    qk::Rx<std::optional<double>> *cacheProgress = nullptr;
    qk::Rx<bool> *isPlaying = nullptr;
    std::function<void(qint64 positionMs)> seekTo;
    // The local audio of the current episode: a complete file, or with requireComplete false also
    // the partial download; none when there is none.
    std::function<qk::Future<std::optional<QString>>(bool requireComplete)> cachedAudioFilePath;

    // Bound to the service; the cached audio is the caching source's own file until downloads
    // hand in theirs.
    static SubtitlePlayback of(AudioPlayerService &player);
};

// A source of an observable value whose service may not be registered: the value now, and the
// notifier to watch (none: it never changes).
template<typename T>
struct SubtitleInput
{
    std::function<T()> current;
    qk::RxNotifier *changed = nullptr;
};

enum class SubtitleAlignMethod
{
    none,
    endAlign,
    fingerprint
};

// Ordered: a later round covers more of the audio.
enum class FingerprintRound
{
    head,
    prefix,
    full
};

QString fingerprintRoundName(FingerprintRound round);

class SubtitleController : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kAutoFollowResumeMs = 3000;
    static constexpr qint64 kAligningGateMs = 90000;
    static constexpr qint64 kEdgeWaitMs = 30000;
    static constexpr qint64 kTranslationPollMs = 60000;
    static constexpr qint64 kFastTranslationPollMs = 20000;
    static constexpr qint64 kHeadRoundMs = 180000;
    static constexpr qint64 kPrefixRoundMs = 600000;
    static constexpr qint64 kEdgeMarginMs = 180000;
    static constexpr double kAcceptedCoverage = 0.35;
    static constexpr qint64 kAgreementMs = 1000;
    static constexpr qint64 kMinEndAlignMs = 2000;
    static constexpr qint64 kMaxEndAlignMs = 1200000;
    static constexpr qint64 kGateDiffMs = 5000;
    static constexpr qint64 kMaxSeekMs = qint64(1) << 62;
    static constexpr qint64 kAbMoveMs = 500;
    static inline const QString kDefaultNativeLang = QStringLiteral("zh-Hans");

    struct Deps
    {
        SubtitlePlayback player;
        std::function<qk::Future<QList<EpisodeTranscriptStatus>>(const QList<TranscriptRef> &)> statusFetcher;
        std::function<qk::Future<LoadedSubtitles>(const QString &transcriptUrl,
                                                  const std::optional<QString> &translationUrl,
                                                  const QStringList &translationFallbackUrls)>
            sentenceLoader;
        // The learner's native language; unset: the default language, never changing.
        SubtitleInput<QString> nativeLang;
        std::function<qk::Future<void>(const SubtitleDriftReport &)> driftReporter;
        // Optional: without it no fingerprint round runs.
        std::function<qk::Future<std::optional<QByteArray>>(const QString &audioPath)> peakExtractor;
        std::function<qk::Future<std::optional<QByteArray>>(const QString &url)> fingerprintLoader;
        std::shared_ptr<SubtitleAlignmentCache> alignmentCache;
        // Unset: defaultAudioFileLength.
        std::function<qk::Future<std::optional<qint64>>(const QString &path)> audioFileLength;
        std::function<qk::Future<QList<SubtitleCorrection>>(const QString &showId, const QString &rssGuid)>
            correctionsLoader;
        std::function<qk::Future<void>(const CorrectionSubmission &)> correctionSubmitter;
        // Whether a user is signed in; unset: always (a build without sign-in counts as signed in).
        SubtitleInput<bool> loggedIn;
        // Unset: the registered subtitle settings' display mode shows a translation, or true.
        std::function<bool()> translationWanted;
        // Unset: the application lifecycle is unknown or resumed.
        std::function<bool()> isForeground;
    };

    explicit SubtitleController(Deps deps, QObject *parent = nullptr);
    ~SubtitleController() override;

    // The registered instance, or null.
    static SubtitleController *maybe();

    static bool defaultTranslationWanted();
    static bool defaultIsForeground();
    static qk::Future<std::optional<qint64>> defaultAudioFileLength(const QString &path);

    // Called by the registry: starts following the player, then handles the episode held now.
    void onInit();
    void onClose();

    // --- Operations for the views
    // Reloads the episode playing now from scratch.
    void retry();
    bool hasSubtitles() const { return !sentences().isEmpty(); }
    bool canCorrect(bool isOrigin) const;
    // Fails with "correction unavailable" (sending nothing) when nothing plays or the language or
    // source of the text is unknown; the server's refusals propagate.
    qk::Future<void> submitCorrection(const QString &from, bool isOrigin, SubtitleCorrectionScope scope,
                                      const Sentence &sentence, const QString &to);
    void markTranslationRequested();

    void seekToSentence(int index);
    void prevSentence();
    void nextSentence();
    void toggleSentenceLoop();
    void cycleAbLoop();
    void pauseAutoFollow();
    void resumeAutoFollow();
    // Player time of the sentence's start, not clamped.
    qint64 displayMs(const Sentence &sentence) const;
    std::optional<qint64> loopStartMs() const;
    std::optional<qint64> loopEndMs() const;
    bool sentenceLoopOn() const { return loopSentenceIndex().has_value(); }
    bool abActive() const { return abStartMs().has_value() && abEndMs().has_value(); }
    bool abArmed() const { return abStartMs().has_value() && !abEndMs().has_value(); }

    // --- Alignment, exposed for the views' diagnostics and tests
    const SubtitleTimeMapper &mapper() const { return m_mapper; }
    SubtitleAlignMethod alignMethod() const { return m_alignMethod; }
    std::optional<FingerprintRound> roundForProgress(std::optional<double> progress) const;
    bool fingerprintRunning() const { return m_fingerprintRunning; }
    std::optional<FingerprintRound> lastRound() const { return m_lastRound; }
    bool cachedProvisional() const { return m_cachedProvisional; }

    // --- Observable state
    qk::Rx<QList<Sentence>> sentences;
    qk::Rx<std::optional<qint64>> translationSource;
    qk::Rx<std::optional<int>> currentIndex;
    qk::Rx<std::optional<int>> currentWordIndex;
    qk::Rx<bool> hasWordTimings{false};
    qk::Rx<bool> isLoading{false};
    qk::Rx<bool> loadFailed{false};
    qk::Rx<bool> hasTranslation{false};
    qk::Rx<bool> aligning{false};
    qk::Rx<QList<SubtitleAdBreak>> adBreaks;
    qk::Rx<std::optional<int>> currentAdBreak;
    qk::Rx<bool> translationRequested{false};
    qk::Rx<std::optional<QString>> episodeId;
    qk::Rx<std::optional<int>> loopSentenceIndex;
    qk::Rx<std::optional<qint64>> abStartMs;
    qk::Rx<std::optional<qint64>> abEndMs;
    qk::Rx<bool> autoFollow{true};

private:
    using Alive = std::shared_ptr<bool>;

    // Loading and state
    void onEpisodeChanged(const NowPlayingPtr &episode);
    void reset();
    QCoro::Task<> load(NowPlayingPtr episode);
    QCoro::Task<> loadCorrections(NowPlayingPtr episode);
    void reapplyCorrections();
    QList<Sentence> displaySentences() const;
    void maybePollTranslation();
    QCoro::Task<> pollTranslation();
    // Static: once the controller is gone even a member call on it is undefined (the sanitizer checks
    // the object's type), so the alive flag is read before anything of the controller.
    static bool isStale(const SubtitleController *self, const TranscriptRef &key, const Alive &alive);
    NowPlayingPtr playing() const;
    QString nativeLang() const;
    bool loggedIn() const;

    // Playback sync
    void onPosition(qint64 positionMs);
    void relocateCurrent();
    std::optional<int> locateCurrent(qint64 positionMs);
    void seekToTranscript(qint64 t);
    void seekToMs(qint64 t);
    void relockLoop();
    void clearAb();

    // Alignment
    bool fingerprintPossible() const;
    void maybeStartFingerprint(FingerprintRound round);
    QCoro::Task<> runFingerprint(FingerprintRound round);
    void maybeApplyEndAlignment();
    void prefetchReference();
    void updateAligning();
    void releaseAligningGate();
    void releaseEdgeWaits();
    void applyCachedAlignment(const CachedSubtitleAlignment &entry, bool provisional);
    void applyAdRanges(const QList<AdRange> &ranges);
    std::optional<CachedSubtitleAlignment> readCachedAlignment(const NowPlaying &episode) const;
    qk::Future<std::optional<qint64>> completeAudioBytes();
    QCoro::Task<> saveAlignment(TranscriptRef key, FingerprintAlignment alignment, qint64 playerMs);
    void reportDrift(bool applied, qint64 deltaMs, SubtitleAlignMethod method, qint64 playerDurationMs,
                     double coverage, std::optional<bool> dai);
    std::optional<bool> daiVote(const FingerprintAlignment &alignment, bool accepted,
                                std::optional<qint64> deltaMs) const;
    bool agreesWithMapper(const FingerprintAlignment &alignment) const;

    Deps m_deps;
    Alive m_alive = std::make_shared<bool>(true);
    std::vector<qk::Worker> m_subscriptions;
    qk::TimerHandle m_autoFollowTimer;
    qk::TimerHandle m_gateTimer;
    qk::TimerHandle m_edgeWaitTimer;
    bool m_pollInFlight = false;
    qint64 m_lastPollAtMs = 0;
    std::optional<TranscriptRef> m_loadedKey;
    QList<Sentence> m_rawSentences;
    QList<SubtitleCorrection> m_corrections;
    std::optional<QString> m_translationLang;
    qint64 m_transcriptMs = 0;
    std::optional<QString> m_fingerprintUrl;
    std::optional<QByteArray> m_referenceBytes;
    bool m_endAlignmentDone = false;
    std::optional<FingerprintRound> m_lastRound;
    std::optional<FingerprintRound> m_queuedRound;
    bool m_fingerprintRunning = false;
    SubtitleTimeMapper m_mapper;
    SubtitleAlignMethod m_alignMethod = SubtitleAlignMethod::none;
    std::optional<CachedSubtitleAlignment> m_pendingCached;
    bool m_cachedProvisional = false;
    bool m_aligningGate = false;
    bool m_waitStart = false;
    bool m_waitEnd = false;
    ShowDaiState m_daiState = ShowDaiState::unknown;
    bool m_fingerprintAllowed = true;
};
