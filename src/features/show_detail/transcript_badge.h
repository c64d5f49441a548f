// The small pill that says whether an episode has subtitles: queued, processing or ready (the
// captions glyph outlined when the transcript has no translation into the user's language).
#pragma once

#include "models/episode_transcript_status.h"

#include <QWidget>

#include <functional>
#include <optional>

class TranscriptBadge : public QWidget
{
    Q_OBJECT
public:
    TranscriptBadge(TranscriptStatus status, bool originalOnly, QWidget *parent = nullptr);
    void setStatus(TranscriptStatus status, bool originalOnly);
    TranscriptStatus status() const { return m_status; }
    bool originalOnly() const { return m_originalOnly; }
    QString label() const;
    QSize sizeHint() const override;
    // Paints the badge into a box of its size hint at the origin (rows paint it without a widget).
    static void paint(QPainter &p, const QPointF &origin, TranscriptStatus status, bool originalOnly,
                      const QWidget *context);
    static QSize sizeFor(TranscriptStatus status);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    TranscriptStatus m_status;
    bool m_originalOnly;
};

class TranscriptStatusStore;

// Whether a ready transcript in the store lacks a translation into the learner's native language
// ("zh-Hans" while the language settings are not registered).
bool transcriptOriginalOnly(const TranscriptStatusStore *store, const QString &showId, const QString &guid);
// The same through the registered store.
bool transcriptOriginalOnly(const QString &showId, const QString &guid);
// The registered store's status of the episode, none when unknown.
TranscriptStatus transcriptStatusOf(const QString &showId, const QString &guid);
// Asks the registered store for the episode's status (batched with the turn's other requests).
void requestTranscriptStatus(const QString &showId, const QString &guid);
// Runs onChange, while owner lives, whenever a status, the translation languages or the native
// language change.
void followTranscriptStatuses(QObject *owner, std::function<void()> onChange);
