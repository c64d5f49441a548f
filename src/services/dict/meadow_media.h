// Addresses of Word Meadow media on the content delivery network: illustrations, word recordings in
// two accents and example recordings. Pure functions; the network's base address is a build
// setting of the server environment.
#pragma once

#include "services/dict/pronunciation_accent.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace MeadowMedia {

constexpr qint64 kImageBit = 1;
constexpr qint64 kUkAudioBit = 2;
constexpr qint64 kUsAudioBit = 4;
constexpr const char *kMediaBase = "/storage/apps/quokka/meadow/v1";

// The content network's base address: the registered configuration's, else the selected
// environment's. Tests may replace it.
QString cdnBase();
void setCdnBaseForTests(const std::optional<QString> &base);

bool hasBit(const std::optional<QString> &id, qint64 media, qint64 bit);
// <base>/storage/apps/quokka/meadow/v1/<kind>/<id, one URI component>.<extension>
QString address(const QString &kind, const QString &id, const QString &extension);

std::optional<QString> thumbUrl(const std::optional<QString> &id, qint64 media);
std::optional<QString> imageUrl(const std::optional<QString> &id, qint64 media);
// The preferred accent's recording first; with bothAccents the other accent's after it.
QStringList wordAudioUrls(const std::optional<QString> &id, qint64 media, PronunciationAccent accent,
                          bool bothAccents);
// Only the slots "ex" and "ex2".
std::optional<QString> exampleAudioUrl(const std::optional<QString> &id, const std::optional<QString> &slot);

} // namespace MeadowMedia
