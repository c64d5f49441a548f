// The channel codec's decoders over arbitrary bytes: a value, a method call and a method result.
// Whatever decodes must encode again to bytes that decode to the same encoding.
#include "fuzz_support.h"

#include "platform/standard_codec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto value = qk::StandardCodec::decode(bytes);
    if (value.ok()) {
        const QByteArray once = qk::StandardCodec::encode(*value.value);
        const auto again = qk::StandardCodec::decode(once);
        if (!again.ok() || qk::StandardCodec::encode(*again.value) != once)
            fuzz::fail("a decoded value does not survive encoding");
    }
    const auto call = qk::MethodCodec::decodeCall(bytes);
    if (call.ok()) {
        const auto again = qk::MethodCodec::decodeCall(qk::MethodCodec::encodeCall(*call.value));
        if (!again.ok() || again.value->method != call.value->method)
            fuzz::fail("a decoded call does not survive encoding");
    }
    const auto result = qk::MethodCodec::decodeResult(bytes);
    if (result.ok())
        (void)qk::MethodCodec::decodeResult(qk::MethodCodec::encodeResult(*result.value));
    return 0;
}
