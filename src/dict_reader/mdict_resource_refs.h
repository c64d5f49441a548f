// Resource references found in MDict entry HTML: links, image sources, sound links, style sheets.
#pragma once

#include <QString>

#include <qcoro/qcorogenerator.h>

#include <optional>

// A clean relative resource path ("img/a.png") for any reference found in an entry, or none when
// the reference points outside the dictionary (absolute URLs, "..", control characters, bad escapes).
std::optional<QString> normalizeMdictResource(const QString &reference);

// The word-pronunciation sound links of an entry, in document order, produced one at a time.
// accent: "british" or "american" keeps only links of that accent (and links of no recognisable
// accent); none keeps all. Each item is the reference as written ("sound://...").
QCoro::Generator<QString> mdictWordAudioReferences(QString html,
                                                   std::optional<QString> accent = std::nullopt);

// The entry carries bilingual Oxford-style markup.
bool isOxfordEntry(const QString &html);
