// Submitted corrections, shared by the public and the moderation routes.
#pragma once

#include <QList>
#include <QString>

struct StandinCorrection
{
    QString id;
    QString showId;
    QString rssGuid;
    QString scope;
    qint64 segIdx = 0;
    QString lang;
    qint64 source = 0;
    QString k;
    QString v;
    qint64 startMs = 0;
    QString contextText;
    QString user;
    QString status = QStringLiteral("pending");
};

QList<StandinCorrection> &standinCorrections();
