// Reads a transcript file and its optional translation file into timed lines.
#pragma once

#include "models/sentence.h"

#include <QByteArray>
#include <QList>

#include <optional>

// Lines sorted by start; an unreadable transcript gives no lines, an unreadable translation none.
// Never fails.
QList<Sentence> parseSentences(const QByteArray &transcriptJson,
                               const std::optional<QByteArray> &translationJson = std::nullopt);
