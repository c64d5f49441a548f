// The standard codec: channel values to bytes and back, and the method-call envelope on top of it.
#pragma once

#include "platform/channel_value.h"

#include <QByteArray>
#include <QString>

namespace qk {

// Decoding failures are reported, never thrown past the codec or crashed on.
struct DecodeError
{
    QString message;
};

template<typename T>
struct Decoded
{
    std::optional<T> value;
    DecodeError error;
    bool ok() const { return value.has_value(); }
};

namespace StandardCodec {
QByteArray encode(const ChannelValue &value);
Decoded<ChannelValue> decode(const QByteArray &bytes);
} // namespace StandardCodec

struct MethodCall
{
    QString method;
    ChannelValue arguments;
};

// Outcome of a method call as the caller sees it.
struct MethodResult
{
    enum class Kind
    {
        Success,
        Error,
        NotImplemented
    };
    Kind kind = Kind::NotImplemented;
    ChannelValue value;   // the success value
    QString errorCode;    // snake_case code for errors
    QString errorMessage; // English text for errors
    ChannelValue errorDetails;

    static MethodResult success(ChannelValue v = {}) { return {Kind::Success, std::move(v), {}, {}, {}}; }
    static MethodResult error(QString code, QString message, ChannelValue details = {})
    {
        return {Kind::Error, {}, std::move(code), std::move(message), std::move(details)};
    }
    static MethodResult notImplemented() { return {}; }

    bool isSuccess() const { return kind == Kind::Success; }
    bool isError() const { return kind == Kind::Error; }
    bool isNotImplemented() const { return kind == Kind::NotImplemented; }
};

namespace MethodCodec {
QByteArray encodeCall(const MethodCall &call);
Decoded<MethodCall> decodeCall(const QByteArray &bytes);
// An empty envelope means "not implemented", as with a missing handler.
QByteArray encodeResult(const MethodResult &result);
Decoded<MethodResult> decodeResult(const QByteArray &bytes);
} // namespace MethodCodec

} // namespace qk
