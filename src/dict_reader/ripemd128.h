// RIPEMD-128 message digest; the key-block index of scrambled MDict files is keyed with it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace mdict {

// The 16-byte digest of data.
QByteArray ripemd128(QByteArrayView data);

} // namespace mdict
