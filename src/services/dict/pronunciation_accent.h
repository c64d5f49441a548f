// The accent words are spoken in; stored by its name.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

enum class PronunciationAccent
{
    american,
    british
};

namespace Accent {
QString name(PronunciationAccent accent);
// "en-US" or "en-GB".
QString localeTag(PronunciationAccent accent);
// british for exactly "british", american for anything else, absence included.
PronunciationAccent fromStorage(const std::optional<QString> &value);
// Speech languages in order of preference: the accent's own first.
QStringList languages(PronunciationAccent accent);
} // namespace Accent
