// What an explanation is about: a sentence of an episode, the part of it to explain, and the
// visible sentences around it.
#pragma once

#include "models/explain_records.h"

#include <QString>
#include <QStringList>

struct ExplainSubject
{
    QString episodeId;
    qint64 startMs = 0; // transcript time of the sentence
    QString sentence;
    ExplainTarget target = ExplainTarget::sentence;
    QString targetText;
    QStringList before;
    QStringList after;

    bool operator==(const ExplainSubject &) const = default;
};
