// The lookup order of a dictionary's keys: indices into the key list sorted by code units, equal
// keys in file order, so that a binary search finds a key whatever order the file stores them in.
#pragma once

#include "dict_reader/mdict_format.h"

#include <QList>

namespace mdict {

QList<qint32> rebuildLookupKeyList(const DictKeyList &keys);

} // namespace mdict
