// One MDict entry as a standalone, sanitised HTML document for an embedded web view, and the
// addresses its dictionary's resources are served under. Records are third-party HTML: the entry
// is parsed leniently and written out again by our own serialiser, which escapes every text and
// attribute value, so that what is removed here cannot come back through the markup. Only the
// injected interaction script (by nonce) runs; resources load only from the MDict host.
//
// The MDict host lives on the custom scheme "mdict-resource" (the web engine here cannot answer
// https requests itself); its name ends in ".invalid", so it never resolves on a network.
#pragma once

#include "dict_reader/mdict_models.h"

#include <QString>

#include <optional>

namespace MdictDocument {

inline constexpr char kScheme[] = "mdict-resource";
inline constexpr char kHost[] = "dictionary.quokka.invalid";

// "mdict-resource://dictionary.quokka.invalid"
QString origin();
// The document of a dictionary: the origin, "/", the id, "/".
QString documentUrl(const QString &id);
// The address of a resource the entry or a style sheet names (relative to base when given);
// "data:image/" references unchanged; empty for anything outside the dictionary.
QString resourceUrl(const QString &id, const QString &reference, const QString &base = {});
// "/" for the document, the percent-encoded path below the dictionary ("/img/a.png"), or none.
std::optional<QString> resourcePath(const QString &url, const QString &id);
// Only the document itself (and about:blank) may be navigated to.
bool allowsNavigation(const QString &url, const QString &id);
// Drops @import rules and points every url() at the dictionary (or nowhere).
QString rewriteCss(const QString &css, const QString &id, const QString &base = {});
// The word an entry link of the interaction script names: percent-decoded, cut at its first "#";
// none for a broken escape or bytes that are no UTF-8.
std::optional<QString> lookupTarget(const QString &value);
// accent: "american" or "british".
QString build(const MdictEntry &entry, const QString &accent, bool dark,
              DefinitionLanguage definitionLanguage, const QString &script);

} // namespace MdictDocument
