// The small pill that says whether an episode has subtitles: queued, processing or ready (the
// captions glyph outlined when the transcript has no translation into the user's language).
#pragma once

#include "models/episode_transcript_status.h"

#include <QWidget>

#include <optional>

class TranscriptBadge : public QWidget
{
    Q_OBJECT
public:
    TranscriptBadge(TranscriptStatus status, bool originalOnly, QWidget *parent = nullptr);
    void setStatus(TranscriptStatus status, bool originalOnly);
    TranscriptStatus status() const { return m_status; }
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

// Whether a ready transcript lacks a translation into the native language ("zh-Hans" while the
// language settings are not registered).
bool transcriptOriginalOnly(const QString &showId, const QString &guid);
