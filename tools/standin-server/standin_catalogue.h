// The stand-in's own small sample catalogue: a few shows with a couple of episodes each, whose
// files (feeds, audio, transcripts, covers) make-sample-data.sh writes into the data folder.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct StandinEpisode
{
    QString guid;
    QString title;
    QString publishedAt;
    qint64 durationMs = 0;
    bool hasTranscript = false;
    QStringList translationLangs;
    // Whether the server offers a reference fingerprint ("fingerprints/<guid>.qkfp") and what it
    // knows of the show's inserted ads.
    bool hasFingerprint = false;
    QString daiState = QStringLiteral("no");
};

struct StandinShow
{
    QString id;
    QString title;
    QString author;
    QString summary;
    QString cefrLevel;
    QString explicitness;
    qint64 appleCollectionId = 0;
    QString genreId;
    int reachability = 0;
    bool transcribable = true;
    QList<StandinEpisode> episodes;
};

const QList<StandinShow> &standinCatalogue();
